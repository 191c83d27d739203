// A tracker that another program holds when it arrives is tried once more 0.5 s later.
#include "usb/daemon/tests/daemon_fixture.h"

namespace irvos::usbd::testing {
namespace {

TEST_F(DaemonTest, BusyTrackerIsServedByTheRetry) {
    start();
    irvos::testing::UsbTrackerSim& sim = plug("BUSY", irvos::testing::kSimNormalProduct, true);
    ASSERT_TRUE(run_until([&] { return daemon_->counters().retries_scheduled == 1; }));
    EXPECT_EQ(daemon_->slot(0).name, "");

    sim.set_busy(false);  // the timer's rescan runs on this thread, so it comes after this
    ASSERT_TRUE(run_until([&] { return daemon_->slot(0).context != nullptr; }));
    EXPECT_EQ(daemon_->counters().full_rescans, 1u);
    EXPECT_TRUE(echoes("IRVOS-BUSY"));
}

TEST_F(DaemonTest, TrackerStillBusyAtTheRetryIsLeftUntilTheNextRescan) {
    start();
    irvos::testing::UsbTrackerSim& sim = plug("HELD", irvos::testing::kSimNormalProduct, true);
    ASSERT_TRUE(run_until([&] { return daemon_->counters().full_rescans == 1; }));

    run_for(std::chrono::milliseconds(1500));  // three retry periods: no second timer comes
    EXPECT_EQ(daemon_->counters().retries_scheduled, 1u);
    EXPECT_EQ(daemon_->counters().full_rescans, 1u);
    EXPECT_EQ(daemon_->slot(0).name, "");

    sim.set_busy(false);
    daemon_->power_manager_callback(PowerMessage::kSystemHasPoweredOn, 0);
    EXPECT_EQ(daemon_->slot(0).name, "IRVOS-HELD");
}

TEST_F(DaemonTest, BusyTrackerAtStartIsRetriedOnce) {
    plug("ATSTART", irvos::testing::kSimNormalProduct, true);
    start();
    EXPECT_EQ(daemon_->counters().retries_scheduled, 1u);
    ASSERT_TRUE(run_until([&] { return daemon_->counters().full_rescans == 1; }));
    EXPECT_EQ(daemon_->counters().retries_scheduled, 1u);
}

}  // namespace
}  // namespace irvos::usbd::testing
