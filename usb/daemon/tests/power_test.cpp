// System power messages: every tracker is released before sleep and served again after.
#include <filesystem>

#include "usb/daemon/tests/daemon_fixture.h"

namespace irvos::usbd::testing {
namespace {

TEST_F(DaemonTest, SleepReleasesEveryTrackerAndWakeServesThemAgain) {
    plug("ONE", 0x0103);
    plug("TWO", 0x0104);
    start();
    ASSERT_TRUE(echoes("IRVOS-ONE"));
    ASSERT_TRUE(echoes("IRVOS-TWO"));

    // The call does its work before it returns: the checks below look at slots and sockets
    // straight away, with no run_until to wait. The 42 is the argument that must come back in
    // allowed_, exactly once.
    daemon_->power_manager_callback(PowerMessage::kSystemWillSleep, 42);
    EXPECT_EQ(allowed_, std::vector<intptr_t>{42});
    for (size_t i = 0; i < kSlotCount; ++i) {
        EXPECT_EQ(daemon_->slot(i).name, "");
        EXPECT_EQ(daemon_->slot(i).context, nullptr);
        EXPECT_EQ(daemon_->slot(i).device, nullptr);
    }
    EXPECT_FALSE(std::filesystem::exists(socket_of("IRVOS-ONE")));
    EXPECT_FALSE(std::filesystem::exists(socket_of("IRVOS-TWO")));

    // The trackers were never unplugged, so this message's rescan finds both again. Product 0x0103
    // comes before 0x0104 in the product list, which puts ONE back in slot 0 and TWO in slot 1.
    daemon_->power_manager_callback(PowerMessage::kSystemHasPoweredOn, 0);
    EXPECT_EQ(daemon_->slot(0).name, "IRVOS-ONE");
    EXPECT_EQ(daemon_->slot(1).name, "IRVOS-TWO");
    EXPECT_TRUE(echoes("IRVOS-ONE"));
}

TEST_F(DaemonTest, SleepQuestionIsAllowedWithoutReleasingTrackers) {
    plug("STAYS");
    start();
    daemon_->power_manager_callback(PowerMessage::kCanSystemSleep, 7);
    daemon_->power_manager_callback(PowerMessage::kOther, 8);
    // One entry means that kOther was not answered, since its 8 is absent.
    EXPECT_EQ(allowed_, std::vector<intptr_t>{7});
    EXPECT_EQ(daemon_->slot(0).name, "IRVOS-STAYS");
    EXPECT_TRUE(echoes("IRVOS-STAYS"));
}

}  // namespace
}  // namespace irvos::usbd::testing
