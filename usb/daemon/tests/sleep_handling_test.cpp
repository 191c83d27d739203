// Sleep handling in process: the daemon on the simulated backend, its power messages from a
// fake logind on a private bus, and the cases in which it runs without sleep handling.
#include "usb/daemon/sleep_handling.h"

#include <stdlib.h>

#include "testing/fake_logind/fake_logind.h"
#include "testing/fake_logind/private_bus.h"
#include "usb/daemon/tests/daemon_fixture.h"

namespace irvos::usbd::testing {
namespace {

using irvos::libc::testing::RawClient;
using irvos::osal::LogStream;

class SleepHandlingTest : public DaemonTest {
protected:
    // The daemon, answering sleep through sleep handling as the program does.
    void start_with_sleep_handling() {
        daemon_ = std::make_unique<UsbDaemon>(usbhost::create_simulated_host(sim_dir_.path()),
                                              irvos::testing::kSimVendorId, sleep_.allow_power_change());
        ASSERT_TRUE(daemon_->start());
        sleep_.start(*daemon_);
    }

    // The sleep handling outlives the daemon, which TearDown ends.
    SleepHandling sleep_;
};

class SleepHandlingWithLogindTest : public SleepHandlingTest {
protected:
    void SetUp() override {
        SleepHandlingTest::SetUp();
        ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
        logind_ = std::make_unique<irvos::testing::FakeLogind>(bus_.address());
        ASSERT_TRUE(logind_->ready());
        setenv("IRVOS_POWER_BUS_ADDRESS", bus_.address().c_str(), 1);
    }

    void sleep_now() {
        ASSERT_TRUE(logind_->prepare_for_sleep(true));
        ASSERT_TRUE(run_until([&] { return logind_->locks_released() == 1; }));
    }

    // Wakes the system; returns once the rescan ran and the next lock is held.
    void wake_up() {
        const uint32_t rescans = daemon_->counters().full_rescans;
        ASSERT_TRUE(logind_->prepare_for_sleep(false));
        ASSERT_TRUE(run_until(
            [&] { return daemon_->counters().full_rescans == rescans + 1 && logind_->locks_held() == 1; }));
    }

    irvos::testing::PrivateBus bus_;
    std::unique_ptr<irvos::testing::FakeLogind> logind_;
};

TEST_F(SleepHandlingWithLogindTest, TrackerHeldElsewhereWhileAsleepIsServedAfterWakeUp) {
    start_with_sleep_handling();
    ASSERT_TRUE(sleep_.active());
    sleep_now();

    // Its arrival finds it held and so does the one retry: only the wake-up finds it again.
    irvos::testing::UsbTrackerSim& held = plug("HELD", irvos::testing::kSimNormalProduct, true);
    ASSERT_TRUE(run_until([&] { return daemon_->counters().full_rescans == 1; }));
    EXPECT_EQ(daemon_->slot(0).name, "");
    held.set_busy(false);

    wake_up();
    EXPECT_EQ(daemon_->slot(0).name, "IRVOS-HELD");
    EXPECT_TRUE(echoes("IRVOS-HELD"));
}

TEST_F(SleepHandlingWithLogindTest, RescanAfterWakeUpLeavesATrackerStillServed) {
    start_with_sleep_handling();
    sleep_now();
    plug("KEPT");
    ASSERT_TRUE(run_until([&] { return daemon_->slot(0).context != nullptr; }));
    const ilc_t* context = daemon_->slot(0).context;
    RawClient client = RawClient::connect(socket_of("IRVOS-KEPT"), 1);

    wake_up();
    EXPECT_EQ(daemon_->slot(0).context, context);
    EXPECT_EQ(slot_names()[1], "");
    // The connection made before the rescan still reaches the tracker.
    client.send({'s', 't', 'a', 'y'});
    EXPECT_EQ(client.read(4), (std::vector<uint8_t>{'s', 't', 'a', 'y'}));
}

struct WithoutSleepHandling {
    const char* name;
    bool bus_without_logind;  // else the address below
    const char* address;
    const char* line;  // the info line's beginning
};

class SleepHandlingOffTest : public SleepHandlingTest, public ::testing::WithParamInterface<WithoutSleepHandling> {};

TEST_P(SleepHandlingOffTest, IsLoggedOnceAndTheDaemonServesTrackers) {
    irvos::testing::PrivateBus bus;
    setenv("IRVOS_POWER_BUS_ADDRESS", GetParam().bus_without_logind ? bus.address().c_str() : GetParam().address, 1);
    plug("ALONE");
    start_with_sleep_handling();

    EXPECT_FALSE(sleep_.active());
    // One line about sleep handling among the info lines (the served tracker has its own).
    std::vector<std::string> lines;
    for (const std::string& line : log_.lines(LogStream::kSystemLogInfo)) {
        if (line.find("sleep handling") != std::string::npos) {
            lines.push_back(line);
        }
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(GetParam().line, 0), 0u) << lines[0];
    EXPECT_TRUE(log_.system_log().empty());
    EXPECT_TRUE(echoes("IRVOS-ALONE"));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, SleepHandlingOffTest,
    ::testing::Values(
        WithoutSleepHandling{"SettingEmpty", false, "", "main INFO: sleep handling is off: power_bus_address is empty"},
        WithoutSleepHandling{"NoBus", false, "unix:path=/nonexistent/irvos-bus",
                             "main INFO: sleep handling is off: no message bus at unix:path=/nonexistent/irvos-bus "
                             "(No such file or directory)"},
        WithoutSleepHandling{"NoLogind", true, "",
                             "main INFO: sleep handling is off: logind gave no sleep lock "
                             "(org.freedesktop.DBus.Error.ServiceUnknown: "}),
    [](const ::testing::TestParamInfo<WithoutSleepHandling>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace irvos::usbd::testing
