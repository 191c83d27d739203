// A client runtime's transport reads the tracker through the daemon's socket: the tracker
// emulator answers behind a simulated USB tracker that the daemon serves.
#include <filesystem>

#include "testing/tracker_emulator/tracker_emulator.h"
#include "usb/daemon/tests/daemon_fixture.h"
#include "usb/daemon/tools/itp_client.h"

namespace irvos::usbd::testing {
namespace {

using tools::ItpClient;

// Replaces the fixture's echo peer with a tracker emulator, so that requests sent through the
// daemon's socket get real answers. SetUp builds the chain from the far end: emulator, simulated
// tracker, daemon, client.
class EndToEndTest : public DaemonTest {
protected:
    void SetUp() override {
        DaemonTest::SetUp();
        irvos::testing::TrackerEmulatorConfig config;
        config.unix_socket = false;
        config.serial = "MRV40-000000042";
        config.firmware_version = "2.9.1";
        emulator_ = std::make_unique<irvos::testing::TrackerEmulator>(config);
        std::string error;
        ASSERT_TRUE(emulator_->start(&error)) << error;
        irvos::testing::UsbTrackerSimConfig sim_config;
        sim_config.folder = sim_dir_.path();
        // The device name is built from this serial, which is why the slot, the socket and the
        // client all use IRVOS-MRV40-000000042.
        sim_config.serial = config.serial;
        sims_.push_back(std::make_unique<irvos::testing::UsbTrackerSim>(sim_config, emulator_->usb_peer()));
        sims_.back()->set_clock(emulator_->clock_source());
        // Plugged before start(), so the daemon finds it while starting and slot 0 can be checked
        // without running the main loop.
        ASSERT_TRUE(sims_.back()->plug());
        start();
        ASSERT_EQ(daemon_->slot(0).name, "IRVOS-MRV40-000000042");
        // The client connects only after the socket file exists; the main loop runs during this
        // wait.
        ASSERT_TRUE(run_until([&] { return std::filesystem::exists(socket_of("IRVOS-MRV40-000000042")); }));
        ASSERT_TRUE(client_.connect("IRVOS-MRV40-000000042", 10000, &error)) << error;
    }
    void TearDown() override {
        // Releases the daemon and the simulated tracker before the emulator, whose peer and clock
        // source the tracker was given.
        DaemonTest::TearDown();
        emulator_.reset();
    }

    std::unique_ptr<irvos::testing::TrackerEmulator> emulator_;
    ItpClient client_;
};

TEST_F(EndToEndTest, TransportReadsDeviceInformationThroughTheServiceSocket) {
    tools::DeviceInformation info;
    std::string error;
    ASSERT_TRUE(client_.device_information(&info, &error)) << error;
    EXPECT_EQ(info.serial_number, "MRV40-000000042");
    EXPECT_EQ(info.model, "MRV40");
    EXPECT_EQ(info.generation, "MRV4");
    EXPECT_EQ(info.firmware_version, "2.9.1");
    // Exactly one logged request shows that the answer came from the emulator and that the client
    // asked only once.
    EXPECT_EQ(emulator_->log().count(1420), 1u);
}

TEST_F(EndToEndTest, GazeRowsArriveThroughTheServiceSocket) {
    std::string error;
    ASSERT_TRUE(client_.subscribe_gaze(&error)) << error;
    // The first row serves only as the starting point for the comparison, so the test reads eleven
    // rows to make ten checks.
    tools::GazeRow previous;
    ASSERT_TRUE(client_.next_gaze(&previous, 10000, &error)) << error;
    for (int i = 0; i < 10; ++i) {
        tools::GazeRow row;
        ASSERT_TRUE(client_.next_gaze(&row, 10000, &error)) << error;
        // Strictly greater, so a row delivered twice fails just as one out of order does.
        EXPECT_GT(row.device_time_us, previous.device_time_us);
        EXPECT_EQ(row.left.validity, 0u);
        EXPECT_GE(row.left.x, 0.0f);
        EXPECT_LE(row.left.x, 1.0f);
        previous = row;
    }
    ASSERT_TRUE(client_.unsubscribe_gaze(&error)) << error;
    // Checks the emulator's side too: the unsubscribe has to travel through the daemon and not
    // merely succeed in the client.
    EXPECT_EQ(emulator_->subscribers(1280), 0u);
}

}  // namespace
}  // namespace irvos::usbd::testing
