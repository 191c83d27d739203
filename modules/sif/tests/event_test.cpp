#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "modules/sif/sif.h"

namespace {

constexpr uint32_t kShortUs = 20'000;       // a wait that is expected to time out
constexpr uint32_t kGenerousUs = 30'000'000;  // a wait that is expected to be released

class SifEventTest : public testing::Test {
protected:
    void SetUp() override {
        context_ = sif_context_create(0, 2, 0, nullptr, 0);
        ASSERT_NE(context_, nullptr);
        event_ = sif_event_create(context_, 3);
        ASSERT_NE(event_, nullptr);
    }
    void TearDown() override { sif_context_destroy(context_); }

    void signal(int times) {
        for (int i = 0; i < times; ++i) {
            sif_simp_event_signal(event_);
        }
    }

    sif_context* context_ = nullptr;
    sif_event* event_ = nullptr;
};

TEST_F(SifEventTest, ThresholdZeroAndExhaustedPoolGiveNull) {
    EXPECT_EQ(sif_event_create(context_, 0), nullptr);
    sif_event* second = sif_event_create(context_, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(sif_event_create(context_, 1), nullptr);
    EXPECT_EQ(sif_event_get_context(second), context_);
    sif_event_destroy(second);
    EXPECT_EQ(sif_event_create(context_, 1), second);
}

TEST_F(SifEventTest, BlockedWaiterIsReleasedByTheThirdSignal) {
    std::atomic<bool> released{false};
    std::thread waiter([&] {
        sif_simp_event_wait(event_, 0);
        released = true;
    });
    signal(2);
    // Two signals are not enough: a timed wait in between would disturb the count, so only
    // check that the waiter is still blocked after giving it a chance to run.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(released);
    signal(1);
    waiter.join();
    EXPECT_TRUE(released);
    // The count is back at 0: two more signals do not release a timed wait.
    signal(2);
    EXPECT_EQ(sif_simp_event_timedwait(event_, 0, kShortUs), -1);
}

TEST_F(SifEventTest, TwoSignalsDoNotReleaseAndTimedOutWaitForgetsThem) {
    signal(2);
    EXPECT_EQ(sif_simp_event_timedwait(event_, 0, kShortUs), -1);
    signal(1);  // had the two been kept, this would make three
    EXPECT_EQ(sif_simp_event_timedwait(event_, 0, kShortUs), -1);
}

TEST_F(SifEventTest, LeftoverSignalsCountTowardsTheNextWaitWithoutReset) {
    signal(3);
    EXPECT_EQ(sif_simp_event_wait(event_, 0), 0);
    signal(2);
    signal(1);
    EXPECT_EQ(sif_simp_event_timedwait(event_, 0, kGenerousUs), 0);
}

TEST_F(SifEventTest, WaiterArrivingAtOrAboveThresholdReturnsAtOnce) {
    signal(5);
    EXPECT_EQ(sif_simp_event_timedwait(event_, 0, kGenerousUs), 0);
}

TEST_F(SifEventTest, ResetIgnoresEarlierSignals) {
    signal(3);
    EXPECT_EQ(sif_simp_event_timedwait(event_, 1, kShortUs), -1);
    signal(3);
    EXPECT_EQ(sif_simp_event_timedwait(event_, 0, kShortUs), 0);
}

TEST_F(SifEventTest, AdvancedOperationsShareTheEventLockWithTheCaller) {
    sif_event* flag_event = sif_event_create(context_, 1);
    ASSERT_NE(flag_event, nullptr);
    int shared = 0;  // guarded by flag_event's lock
    std::thread producer([&] {
        sif_adv_event_lock(flag_event);
        shared = 42;
        sif_adv_event_unlock(flag_event, 1);
    });
    sif_adv_event_lock(flag_event);
    while (shared == 0) {
        ASSERT_EQ(sif_adv_event_timedwait(flag_event, 0, kGenerousUs), 0);
    }
    EXPECT_EQ(shared, 42);
    EXPECT_EQ(sif_adv_event_timedwait(flag_event, 1, kShortUs), -1);  // lock still held after it
    sif_adv_event_unlock(flag_event, 0);
    producer.join();

    sif_adv_event_lock(flag_event);
    sif_adv_event_unlock(flag_event, 1);
    sif_adv_event_lock(flag_event);
    sif_adv_event_wait(flag_event, 0);
    sif_adv_event_unlock(flag_event, 0);
}

// A signal counted after the waiter's deadline passed, but before the waiter had the event's lock
// back, releases it: the wait does not report a timeout and forget the signal (a thread that
// polls its exit event would otherwise never end).
TEST_F(SifEventTest, ASignalCountedWhileATimedOutWaiterRetakesTheLockReleasesIt) {
    sif_event* exit_event = sif_event_create(context_, 1);
    ASSERT_NE(exit_event, nullptr);
    // Each attempt needs the waiter still inside its wait when the lock is taken here; under load
    // the waiter may time out before that, and the attempt is made again.
    bool exercised = false;
    for (int attempt = 0; attempt < 100 && !exercised; ++attempt) {
        std::atomic<bool> waiting{false};
        bool returned = false;  // guarded by the event's lock
        int result = -2;
        std::thread waiter([&] {
            sif_adv_event_lock(exit_event);
            waiting = true;
            result = sif_adv_event_timedwait(exit_event, 0, 1'000);
            returned = true;
            sif_adv_event_unlock(exit_event, 0);
        });
        while (!waiting) std::this_thread::yield();
        // The waiter holds the lock until its wait gives it up, so this lock is had while it waits
        // or once it has returned.
        sif_adv_event_lock(exit_event);
        exercised = !returned;
        if (exercised) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // its deadline passes
        sif_adv_event_unlock(exit_event, exercised ? 1 : 0);
        waiter.join();
        if (exercised) {
            EXPECT_EQ(result, 0);
        }
    }
    EXPECT_TRUE(exercised);
}

}  // namespace
