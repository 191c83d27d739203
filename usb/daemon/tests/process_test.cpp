// The real irvosusbd program as a child process on the simulated backend: termination
// signals release every tracker and end it with status 0; start-up failures end it with 1.
#include <signal.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>

#include "platform/usbhost/usbhost.h"
#include "usb/daemon/run_daemon.h"
#include "usb/daemon/tests/child_process.h"
#include "usb/daemon/tests/daemon_fixture.h"

namespace irvos::usbd::testing {
namespace {

// Runs the daemon as a separate program, so the tests see only what another process could: its
// sockets, its devices and its exit status.
class DaemonProcessTest : public DaemonTest {
protected:
    // The daemon on the simulated backend in the test's folders.
    std::unique_ptr<ChildProcess> spawn() {
        // The child reads its settings from the environment, so these must be set before
        // ChildProcess is made. A test that needs another variable sets it before calling spawn().
        setenv("IRVOS_USB_BACKEND", "simulated", 1);
        setenv("IRVOS_USB_SIM_DIR", sim_dir_.path().c_str(), 1);
        auto daemon = std::make_unique<ChildProcess>(IRVOSUSBD_PATH);
        EXPECT_TRUE(daemon->started());
        return daemon;
    }
};

class TerminationSignalTest : public DaemonProcessTest, public ::testing::WithParamInterface<int> {};

TEST_P(TerminationSignalTest, ReleasesEveryTrackerAndExitsZero) {
    const std::vector<std::string> names = {"IRVOS-P1", "IRVOS-P2", "IRVOS-P3"};
    plug("P1", 0x0103);
    plug("P2", 0x0104);
    plug("P3", 0x0105);
    auto daemon = spawn();
    for (const std::string& name : names) {
        // An echo from each tracker proves that the daemon has finished starting and holds all
        // three. Without it the signal could arrive during start-up, and the checks after it would
        // prove little.
        EXPECT_TRUE(echoes(name)) << name;
    }

    EXPECT_EQ(daemon->stop(GetParam()), 0);

    for (const std::string& name : names) {
        EXPECT_FALSE(std::filesystem::exists(socket_of(name))) << name;
    }
    // The devices were closed: another program may open each of them now.
    auto host = usbhost::create_simulated_host(sim_dir_.path());
    // The list must hold three devices before the loop runs, because an empty list would let it
    // pass without opening anything.
    std::vector<usbhost::DeviceInfo> devices;
    ASSERT_EQ(host->list(irvos::testing::kSimVendorId, &devices), usbhost::Status::kSuccess);
    ASSERT_EQ(devices.size(), 3u);
    for (const usbhost::DeviceInfo& device : devices) {
        std::unique_ptr<usbhost::Device> opened;
        EXPECT_EQ(host->open(device, &opened), usbhost::Status::kSuccess) << device.key;
    }
}

// The generator names each case after its signal, for example TERM for SIGTERM, so a failure shows
// which signal caused it.
INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

TEST_F(DaemonProcessTest, StartUpFailureExitsOne) {
    setenv("IRVOS_USB_VENDOR_ID", "not-a-number", 1);
    EXPECT_EQ(spawn()->wait_for_exit(), 1);
}

struct StartUpFailure {
    const char* variable;
    const char* value;
    const char* line;
};

// Calls run_daemon() inside the test process instead of spawning the program, because log_ can
// then compare the logged lines.
class StartUpFailureTest : public DaemonTest, public ::testing::WithParamInterface<StartUpFailure> {};

TEST_P(StartUpFailureTest, IsLoggedAndAnswersOne) {
    setenv("IRVOS_USB_BACKEND", "simulated", 1);
    setenv("IRVOS_USB_SIM_DIR", sim_dir_.path().c_str(), 1);
    // Set last so that it wins over the two defaults above: the "serial" case replaces
    // "simulated".
    setenv(GetParam().variable, GetParam().value, 1);
    EXPECT_EQ(run_daemon(), 1);
    // Comparing the whole vector also fails when a second line is logged for the same cause.
    EXPECT_EQ(log_.system_log(), std::vector<std::string>{GetParam().line});
}

// 0x10000 is 65536, one more than 16 bits can hold. "12ab" starts with decimal digits, so it also
// checks that a number followed by other characters is refused. The last case has valid settings
// and fails only once the daemon starts watching.
INSTANTIATE_TEST_SUITE_P(
    Causes, StartUpFailureTest,
    ::testing::Values(
        StartUpFailure{"IRVOS_USB_VENDOR_ID", "0x10000", "main ERROR: invalid usb_vendor_id \"0x10000\""},
        StartUpFailure{"IRVOS_USB_VENDOR_ID", "12ab", "main ERROR: invalid usb_vendor_id \"12ab\""},
        StartUpFailure{"IRVOS_USB_BACKEND", "serial", "main ERROR: USB host backend \"serial\" not available (invalid argument)"},
        StartUpFailure{"IRVOS_USB_SIM_DIR", "/nonexistent/irvos-usb-sim",
                       "start ERROR: failed watching for USB devices (not found)"}));

}  // namespace
}  // namespace irvos::usbd::testing
