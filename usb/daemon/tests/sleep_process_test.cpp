// The irvosusbd program with its sleep handling pointed at a fake logind on a private bus:
// every tracker is released before the daemon lets the system sleep, and served again after
// wake-up; without logind the program serves trackers as before.
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>

#include "platform/usbhost/usbhost.h"
#include "testing/fake_logind/fake_logind.h"
#include "testing/fake_logind/private_bus.h"
#include "usb/daemon/tests/child_process.h"
#include "usb/daemon/tests/daemon_fixture.h"

namespace irvos::usbd::testing {
namespace {

using irvos::testing::UsbTrackerSim;

class SleepProcessTest : public DaemonTest {
protected:
    void SetUp() override {
        DaemonTest::SetUp();
        ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
        setenv("IRVOS_USB_BACKEND", "simulated", 1);
        setenv("IRVOS_USB_SIM_DIR", sim_dir_.path().c_str(), 1);
    }

    std::unique_ptr<ChildProcess> spawn(const std::string& bus_address) {
        setenv("IRVOS_POWER_BUS_ADDRESS", bus_address.c_str(), 1);
        auto daemon = std::make_unique<ChildProcess>(IRVOSUSBD_PATH);
        EXPECT_TRUE(daemon->started());
        return daemon;
    }

    // How many of the plugged trackers another program could open now (each is closed again).
    int openable_devices() {
        auto host = usbhost::create_simulated_host(sim_dir_.path());
        std::vector<usbhost::DeviceInfo> devices;
        if (host->list(irvos::testing::kSimVendorId, &devices) != usbhost::Status::kSuccess) {
            return -1;
        }
        int openable = 0;
        for (const usbhost::DeviceInfo& device : devices) {
            std::unique_ptr<usbhost::Device> opened;
            openable += host->open(device, &opened) == usbhost::Status::kSuccess ? 1 : 0;
        }
        return openable;
    }

    irvos::testing::PrivateBus bus_;
};

TEST_F(SleepProcessTest, TrackersAreReleasedBeforeTheSystemMaySleepAndServedAfterWakeUp) {
    irvos::testing::FakeLogind logind(bus_.address());
    ASSERT_TRUE(logind.ready());
    // What the moment of release looks like: the sockets still there, the devices still open.
    std::atomic<int> sockets_left{-1};
    std::atomic<int> devices_openable{-1};
    logind.set_release_probe([&] {
        sockets_left = std::filesystem::exists(socket_of("IRVOS-ONE")) + std::filesystem::exists(socket_of("IRVOS-TWO"));
        devices_openable = openable_devices();
    });
    plug("ONE", 0x0103);
    plug("TWO", 0x0104);
    auto daemon = spawn(bus_.address());
    ASSERT_TRUE(echoes("IRVOS-ONE"));
    ASSERT_TRUE(echoes("IRVOS-TWO"));
    ASSERT_TRUE(UsbTrackerSim::wait_until([&] { return logind.locks_held() == 1; }, 30000));
    ASSERT_EQ(logind.inhibit_calls()[0].who, "irvosusbd");

    ASSERT_TRUE(logind.prepare_for_sleep(true));
    ASSERT_TRUE(UsbTrackerSim::wait_until([&] { return logind.locks_released() == 1; }, 30000));
    EXPECT_EQ(sockets_left, 0);
    EXPECT_EQ(devices_openable, 2);

    ASSERT_TRUE(logind.prepare_for_sleep(false));
    ASSERT_TRUE(UsbTrackerSim::wait_until([&] { return logind.locks_held() == 1; }, 30000));
    EXPECT_EQ(logind.inhibit_calls().size(), 2u);
    EXPECT_TRUE(echoes("IRVOS-ONE"));
    EXPECT_TRUE(echoes("IRVOS-TWO"));

    EXPECT_EQ(daemon->stop(SIGTERM), 0);
    EXPECT_TRUE(UsbTrackerSim::wait_until([&] { return logind.locks_released() == 2; }, 30000));
}

// The daemon in a container or on CI: no system bus, or a bus without logind.
TEST_F(SleepProcessTest, WithoutLogindTheProgramServesTrackers) {
    plug("ALONE");
    for (const std::string& address : {std::string("unix:path=/nonexistent/irvos-bus"), bus_.address()}) {
        SCOPED_TRACE(address);
        auto daemon = spawn(address);
        EXPECT_TRUE(echoes("IRVOS-ALONE"));
        EXPECT_EQ(daemon->stop(SIGTERM), 0);
    }
}

}  // namespace
}  // namespace irvos::usbd::testing
