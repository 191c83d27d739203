/*
 * Covers how subscriptions start and end, first on a clock ticked by hand, where the exact order
 * of calls can be compared, then on the display's clock, where only counts over time can. A
 * subscription lives as long as its handle: cancelling or destroying the handle ends it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/qt_support/frame_clock.h"
#include "apps/qt_support/testing/event_wait.h"
#include "apps/qt_support/testing/manual_frame_clock.h"

namespace irvos::qt {
namespace {

TEST(FrameClockTest, TicksHeldSubscriptionsUntilTheyEnd) {
    testing::ManualFrameClock clock;
    std::vector<std::string> calls;
    FrameClock::Subscription a = clock.subscribe([&] { calls.push_back("a"); });
    FrameClock::Subscription b;
    {
        // The handle dies at the closing brace, before the first tick, so its callback never runs.
        FrameClock::Subscription dropped = clock.subscribe([&] { calls.push_back("dropped"); });
    }
    b = clock.subscribe([&] { calls.push_back("b"); });
    clock.tick();
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
    a.cancel();
    clock.tick();
    // The second tick adds only "b" to the earlier "a", "b".
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "b"}));
    EXPECT_EQ(clock.subscribers(), 1u);
}

TEST(FrameClockTest, ATickMayEndItselfAndSubscribeAnotherForTheNextTick) {
    testing::ManualFrameClock clock;
    std::vector<std::string> calls;
    FrameClock::Subscription first;
    FrameClock::Subscription second;
    // The callback cancels the subscription it is running from. The new handle is kept outside the
    // lambda, since a local one would end on return; its first call comes with the following tick.
    first = clock.subscribe([&] {
        calls.push_back("first");
        first.cancel();
        second = clock.subscribe([&] { calls.push_back("second"); });
    });
    clock.tick();
    EXPECT_EQ(calls, std::vector<std::string>{"first"});
    clock.tick();
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
}

TEST(DisplayFrameClockTest, TicksOnTheGuiThreadWhileSubscribed) {
    DisplayFrameClock clock;
    int ticks = 0;
    FrameClock::Subscription subscription = clock.subscribe([&ticks] { ++ticks; });
    EXPECT_TRUE(testing::processEventsUntil([&ticks] { return ticks >= 3; }));
    subscription.cancel();
    // Leaves up to 100 ms for a tick already under way at the cancel, so that it counts in the
    // baseline.
    testing::processEventsUntil([&ticks] { return ticks >= 4; }, std::chrono::milliseconds(100));
    const int afterCancel = ticks;
    // The condition is never true, so this waits out the full 100 ms.
    testing::processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(ticks, afterCancel);
    EXPECT_EQ(clock.subscribers(), 0u);
}

}  // namespace
}  // namespace irvos::qt
