// An application's path through the USB device service: the client runtime in this process
// opens "irvos-itp://IRVOS-<serial>", which the irvosusbd program (a child process on the
// simulated backend) serves for a simulated USB tracker whose channels the tracker emulator
// answers (both in this process, so the test can read the tracker's clock).
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "modules/discovery/tests/run_dir.h"
#include "src/api/tests/emulated_device.h"
#include "src/core/device.h"
#include "testing/tracker_emulator/tracker_emulator.h"
#include "testing/usb_tracker_sim/usb_tracker_sim.h"
#include "usb/daemon/tests/child_process.h"

namespace irvos::usbd::testing {
namespace {

using irvos::testing::drive_until;
using irvos::testing::kPatience;
using irvos::testing::Recorded;
using irvos::testing::subscribe_gaze_point;

constexpr const char* kSerial = "MRV40-000000042";
constexpr const char* kDeviceName = "IRVOS-MRV40-000000042";
constexpr const char* kUrl = "irvos-itp://IRVOS-MRV40-000000042";
// A kept time-synchronisation sample has a round trip of at most 6 ms, so the offset it gives
// is off by at most half of that.
constexpr int64_t kOffsetToleranceUs = 4'000;

class ClientThroughDaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The run folder of the test (IRVOS_RUN_DIR) holds the simulated-device folder too.
        const std::filesystem::path sim_dir = run_dir_.path() / "irvos-usb-sim";
        std::filesystem::create_directory(sim_dir);
        irvos::testing::TrackerEmulatorConfig config;
        config.unix_socket = false;  // reachable only through the daemon
        config.serial = kSerial;
        config.firmware_version = "2.9.1";
        config.clock_offset_us = -3'000'000;  // a tracker clock far from the host's
        emulator_ = std::make_unique<irvos::testing::TrackerEmulator>(config);
        std::string error;
        ASSERT_TRUE(emulator_->start(&error)) << error;
        irvos::testing::UsbTrackerSimConfig sim_config;
        sim_config.folder = sim_dir;
        sim_config.serial = kSerial;
        sim_ = std::make_unique<irvos::testing::UsbTrackerSim>(sim_config, emulator_->usb_peer());
        sim_->set_clock(emulator_->clock_source());
        ASSERT_TRUE(sim_->plug());

        setenv("IRVOS_USB_BACKEND", "simulated", 1);
        setenv("IRVOS_USB_SIM_DIR", sim_dir.c_str(), 1);
        unsetenv("IRVOS_USB_VENDOR_ID");
        setenv("IRVOS_POWER_BUS_ADDRESS", "", 1);  // never the machine's system bus
        daemon_process_ = std::make_unique<ChildProcess>(IRVOSUSBD_PATH);
        ASSERT_TRUE(daemon_process_->started());
        ASSERT_TRUE(socket_appears());

        const irvos_custom_log_t sink = client_log_.sink();
        ASSERT_EQ(irvos_api_create(&api_, nullptr, &sink), IRVOS_ERROR_NO_ERROR);
    }

    void TearDown() override {
        if (device_ != nullptr) irvos_device_destroy(device_);
        if (api_ != nullptr) irvos_api_destroy(api_);
        if (daemon_process_ != nullptr) {
            EXPECT_EQ(daemon_process_->stop(SIGTERM), 0);
        }
        sim_.reset();
        emulator_.reset();
    }

    bool socket_appears() {
        return irvos::testing::UsbTrackerSim::wait_until([&] { return std::filesystem::exists(run_dir_.path() / kDeviceName); },
                                                         30'000);
    }

    // The device's clock offset comes only from time-synchronisation round trips short enough
    // to trust; on a loaded machine all of a connection's may be too slow, so ask again until
    // one is kept.
    bool clock_sampled() {
        for (int attempt = 0; attempt < 100 && device_->timesync.empty(); ++attempt) irvos_update_timesync(device_);
        return !device_->timesync.empty();
    }

    // The device's offset against the true one (system clock minus the emulator's clock), and
    // every gaze point from `first` on: stamped on the system clock when the emulator built the
    // row, so before its callback and not long before.
    void expect_system_clock_time_stamps(size_t first) {
        int64_t system_now = 0;
        ASSERT_EQ(irvos_system_clock(api_, &system_now), IRVOS_ERROR_NO_ERROR);
        const int64_t true_offset = system_now - emulator_->clock().now_us();
        EXPECT_LT(std::llabs(device_->clock_offset_us - true_offset), kOffsetToleranceUs);

        std::lock_guard lock(recorded_.mutex);
        ASSERT_GT(recorded_.gaze_points.size(), first);
        for (size_t i = first; i < recorded_.gaze_points.size(); ++i) {
            const irvos_gaze_point_t& point = recorded_.gaze_points[i];
            EXPECT_LE(point.time_us, recorded_.arrival_us[i] + kOffsetToleranceUs) << "point " << i;
            EXPECT_GT(point.time_us, recorded_.arrival_us[i] - 2'000'000) << "point " << i;
            EXPECT_EQ(point.validity, IRVOS_VALIDITY_VALID) << "point " << i;
            if (i > first) {
                EXPECT_GT(point.time_us, recorded_.gaze_points[i - 1].time_us) << "point " << i;
            }
        }
    }

    size_t gaze_points() const { return recorded_.count(&Recorded::gaze_points); }

    irvos::testing::TempRunDir run_dir_;
    std::unique_ptr<irvos::testing::TrackerEmulator> emulator_;
    std::unique_ptr<irvos::testing::UsbTrackerSim> sim_;
    std::unique_ptr<ChildProcess> daemon_process_;
    irvos::testing::SharedLog client_log_;
    irvos_api_t* api_ = nullptr;
    irvos_device_t* device_ = nullptr;
    Recorded recorded_;
};

TEST_F(ClientThroughDaemonTest, DeviceInformationAndGazeOnTheSystemClock) {
    ASSERT_EQ(irvos_device_create(api_, kUrl, &device_), IRVOS_ERROR_NO_ERROR) << client_log_.all();
    irvos_device_info_t info{};
    ASSERT_EQ(irvos_get_device_info(device_, &info), IRVOS_ERROR_NO_ERROR) << client_log_.all();
    EXPECT_STREQ(info.serial_number, kSerial);
    EXPECT_STREQ(info.model, "MRV40");
    EXPECT_STREQ(info.generation, "MRV4");
    EXPECT_STREQ(info.firmware_version, "2.9.1");
    ASSERT_TRUE(clock_sampled()) << client_log_.all();

    ASSERT_EQ(subscribe_gaze_point(device_, &recorded_), IRVOS_ERROR_NO_ERROR) << client_log_.all();
    ASSERT_TRUE(drive_until(device_, [&] { return gaze_points() >= 60; })) << client_log_.all();
    EXPECT_EQ(emulator_->log().count(1220), 1u);
    expect_system_clock_time_stamps(0);
}

TEST_F(ClientThroughDaemonTest, UnpluggedTrackerReconnectsWhenPluggedBackAndGazeResumes) {
    ASSERT_EQ(irvos_device_create(api_, kUrl, &device_), IRVOS_ERROR_NO_ERROR) << client_log_.all();
    ASSERT_EQ(subscribe_gaze_point(device_, &recorded_), IRVOS_ERROR_NO_ERROR) << client_log_.all();
    ASSERT_TRUE(drive_until(device_, [&] { return gaze_points() >= 25; })) << client_log_.all();

    sim_->unplug();
    std::vector<irvos_error_t> results;
    ASSERT_TRUE(drive_until(device_, [&] { return !results.empty() && results.back() == IRVOS_ERROR_CONNECTION_FAILED; },
                            &results))
        << client_log_.all();
    ASSERT_TRUE(irvos::testing::UsbTrackerSim::wait_until(
        [&] { return !std::filesystem::exists(run_dir_.path() / kDeviceName); }, 30'000));
    EXPECT_EQ(irvos_device_reconnect(device_), IRVOS_ERROR_CONNECTION_FAILED);

    // Plugged back, it comes under a new USB key; the daemon offers it under the same name.
    ASSERT_TRUE(sim_->plug());
    ASSERT_TRUE(socket_appears());
    // As an application does: try again until the tracker answers.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    irvos_error_t reconnected = irvos_device_reconnect(device_);
    while (reconnected != IRVOS_ERROR_NO_ERROR && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        reconnected = irvos_device_reconnect(device_);
    }
    ASSERT_EQ(reconnected, IRVOS_ERROR_NO_ERROR) << client_log_.all();
    // The subscription outlived the connection: the reconnection started the stream again.
    EXPECT_EQ(emulator_->log().count(1220), 2u);
    ASSERT_TRUE(clock_sampled()) << client_log_.all();

    const size_t before = gaze_points();
    ASSERT_TRUE(drive_until(device_, [&] { return gaze_points() >= before + 25; })) << client_log_.all();
    expect_system_clock_time_stamps(before);
}

}  // namespace
}  // namespace irvos::usbd::testing
