// What the demo runs, as separate processes: the simulated USB tracker with the tracker
// emulator behind its channels, irvosusbd serving it, and the demo client reading device
// information and live gaze through the daemon's socket with the client runtime.
#include <signal.h>
#include <stdlib.h>

#include <filesystem>

#include "usb/daemon/tests/child_process.h"
#include "usb/daemon/tests/daemon_fixture.h"

namespace irvos::usbd::testing {
namespace {

TEST_F(DaemonTest, DemoClientReadsTheEmulatedTrackerThroughTheDaemon) {
    setenv("IRVOS_USB_BACKEND", "simulated", 1);
    setenv("IRVOS_USB_SIM_DIR", sim_dir_.path().c_str(), 1);
    ChildProcess tracker(USB_TRACKER_SIM_PATH, {"--serial", "MRV40-000000077", "--rate", "60"});
    ASSERT_EQ(tracker.read_line().rfind("usb-tracker-sim ready: " + sim_dir_.path().string() + "/", 0), 0u);
    ChildProcess daemon(IRVOSUSBD_PATH);
    const std::filesystem::path socket = socket_of("IRVOS-MRV40-000000077");
    ASSERT_TRUE(irvos::testing::UsbTrackerSim::wait_until([&] { return std::filesystem::exists(socket); }, 30000));

    ChildProcess client(USB_DEMO_CLIENT_PATH, {"IRVOS-MRV40-000000077", "1"});
    const std::string output = client.read_all();
    EXPECT_EQ(client.wait_for_exit(), 0) << output;
    EXPECT_NE(output.find("tracker " + socket.string() + "\n  serial number:    MRV40-000000077\n"
                          "  model:            MRV40\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("  t="), std::string::npos) << output;
    EXPECT_NE(output.find("gaze points through the client runtime (irvos-itp://IRVOS-MRV40-000000077)"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find(" gaze points over "), std::string::npos) << output;

    EXPECT_EQ(daemon.stop(SIGTERM), 0);
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_EQ(tracker.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace irvos::usbd::testing
