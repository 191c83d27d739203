// The sleep watch against a fake logind on a private bus: the delay lock's life, the handlers
// on the main queue, and what it refuses.
#include "platform/power/sleep_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

#include "platform/dispatch/main_loop.h"
#include "testing/fake_logind/fake_logind.h"
#include "testing/fake_logind/private_bus.h"

namespace irvos::power {
namespace {

using irvos::testing::FakeLogind;
using irvos::testing::PrivateBus;

bool run_until(const std::function<bool()>& done) {
    return dispatch::run_main_loop_until(done, std::chrono::steady_clock::now() + std::chrono::seconds(30));
}

class SleepWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
        logind_ = std::make_unique<FakeLogind>(bus_.address());
        ASSERT_TRUE(logind_->ready());
    }

    std::unique_ptr<SleepWatch> start() {
        SleepHandlers handlers;
        handlers.will_sleep = [this](uint64_t cycle) {
            on_main_thread_ = on_main_thread_ && dispatch::is_main_thread();
            sleeps_.push_back(cycle);
        };
        handlers.has_powered_on = [this] {
            on_main_thread_ = on_main_thread_ && dispatch::is_main_thread();
            locks_taken_at_wake_.push_back(logind_->inhibit_calls().size());
        };
        handlers.stopped = [this](const std::string& reason) { stopped_ = reason; };
        std::string reason;
        auto watch = SleepWatch::start(bus_.address(), "irvos-test", "testing", std::move(handlers),
                                       dispatch::main_queue(), &reason);
        EXPECT_NE(watch, nullptr) << reason;
        return watch;
    }

    // Lets the watch's lock go for this sleep and records, through the fake's release probe,
    // whether the lock was still held until then.
    void allow(SleepWatch& watch, uint64_t cycle) {
        allowed_ = true;
        watch.allow_sleep(cycle);
    }

    PrivateBus bus_;
    std::unique_ptr<FakeLogind> logind_;
    std::vector<uint64_t> sleeps_;
    std::vector<size_t> locks_taken_at_wake_;  // Inhibit calls seen when has_powered_on ran
    bool on_main_thread_ = true;
    std::optional<std::string> stopped_;
    std::atomic<bool> allowed_{false};
};

TEST_F(SleepWatchTest, TakesADelayLockForSleepAndDropsItWhenItGoes) {
    auto watch = start();
    ASSERT_EQ(logind_->inhibit_calls().size(), 1u);
    const auto call = logind_->inhibit_calls()[0];
    EXPECT_EQ(call.what, "sleep");
    EXPECT_EQ(call.who, "irvos-test");
    EXPECT_EQ(call.why, "testing");
    EXPECT_EQ(call.mode, "delay");
    EXPECT_EQ(logind_->locks_held(), 1u);

    watch.reset();
    EXPECT_TRUE(run_until([&] { return logind_->locks_released() == 1; }));
    EXPECT_FALSE(stopped_.has_value());
}

TEST_F(SleepWatchTest, HoldsTheLockUntilAllowedAndTakesANewOneAfterWakeUp) {
    std::atomic<int> released_before_allowed{0};
    logind_->set_release_probe([&] { released_before_allowed += allowed_ ? 0 : 1; });
    auto watch = start();

    ASSERT_TRUE(logind_->prepare_for_sleep(true));
    ASSERT_TRUE(run_until([&] { return sleeps_.size() == 1; }));
    const uint64_t first = sleeps_[0];
    watch->allow_sleep(first + 1);  // not this sleep's: nothing happens
    allow(*watch, first);
    ASSERT_TRUE(run_until([&] { return logind_->locks_released() == 1; }));

    ASSERT_TRUE(logind_->prepare_for_sleep(false));
    ASSERT_TRUE(run_until([&] { return logind_->locks_held() == 1; }));
    // The handler ran before the new lock was asked for.
    EXPECT_EQ(locks_taken_at_wake_, std::vector<size_t>{1});
    EXPECT_EQ(logind_->inhibit_calls().size(), 2u);

    // A late answer for the first sleep leaves the new lock alone; the next sleep gets its own.
    allowed_ = false;
    watch->allow_sleep(first);
    ASSERT_TRUE(logind_->prepare_for_sleep(true));
    ASSERT_TRUE(run_until([&] { return sleeps_.size() == 2; }));
    EXPECT_NE(sleeps_[1], first);
    allow(*watch, sleeps_[1]);
    ASSERT_TRUE(run_until([&] { return logind_->locks_released() == 2; }));

    EXPECT_EQ(released_before_allowed, 0);
    EXPECT_TRUE(on_main_thread_);
}

TEST_F(SleepWatchTest, IgnoresPrepareForSleepFromAnotherSender) {
    auto watch = start();
    ASSERT_TRUE(irvos::testing::emit_prepare_for_sleep_as_other_sender(bus_.address(), true));
    // logind's own signal comes after the other one on every route, so once its handler ran,
    // the other one would have run first.
    ASSERT_TRUE(logind_->prepare_for_sleep(false));
    ASSERT_TRUE(run_until([&] { return locks_taken_at_wake_.size() == 1; }));
    EXPECT_TRUE(sleeps_.empty());
    EXPECT_EQ(logind_->locks_released(), 0u);
}

TEST_F(SleepWatchTest, LosingTheBusStopsTheWatchAndDropsTheLock) {
    auto watch = start();
    bus_.stop();
    ASSERT_TRUE(run_until([&] { return stopped_.has_value() && logind_->locks_released() == 1; }));
    EXPECT_EQ(stopped_->rfind("the bus connection was lost (", 0), 0u) << *stopped_;
}

TEST(SleepWatchStartTest, FailsWithAReasonWithoutABus) {
    std::string reason;
    auto watch = SleepWatch::start("unix:path=/nonexistent/irvos-bus", "irvos-test", "testing", {},
                                   dispatch::main_queue(), &reason);
    EXPECT_EQ(watch, nullptr);
    EXPECT_EQ(reason, "no message bus at unix:path=/nonexistent/irvos-bus (No such file or directory)");
}

TEST(SleepWatchStartTest, FailsWithAReasonWithoutLogind) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    std::string reason;
    auto watch = SleepWatch::start(bus.address(), "irvos-test", "testing", {}, dispatch::main_queue(), &reason);
    EXPECT_EQ(watch, nullptr);
    EXPECT_EQ(reason.rfind("logind gave no sleep lock (org.freedesktop.DBus.Error.ServiceUnknown: ", 0), 0u) << reason;
}

}  // namespace
}  // namespace irvos::power
