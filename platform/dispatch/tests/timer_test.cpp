// Delayed work and repeating timers on the monotonic clock.
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/tests/event_counter.h"
#include "platform/dispatch/timer.h"

namespace irvos::dispatch {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::EventCounter;
using testing::kPatience;

TEST(After, RunsOnTheQueueNoEarlierThanItsDelay) {
    Queue queue = make_serial_queue("com.irvos.test.after");
    std::promise<std::pair<Clock::time_point, bool>> ran;
    // Taken before after() reads the clock itself, so the deadline is at least scheduled + 80 ms.
    // Taken afterwards, a correct run could measure slightly less than 80.
    const Clock::time_point scheduled = Clock::now();
    after(milliseconds(80), queue, [&ran, queue] { ran.set_value({Clock::now(), queue.is_current()}); });
    auto result = ran.get_future();
    ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready);
    const auto [when, on_queue] = result.get();
    EXPECT_GE(when - scheduled, milliseconds(80));
    EXPECT_TRUE(on_queue);
}

TEST(After, ItemsRunInDeadlineOrderAndTiesInSchedulingOrder) {
    Queue queue = make_serial_queue("com.irvos.test.order");
    std::vector<int> order;  // touched only on the queue
    EventCounter done;
    // The 50 ms lead gives the loop below time to schedule everything before label 1 falls due;
    // label 0 is added last but must still run first.
    const Clock::time_point base = Clock::now() + milliseconds(50);
    // Labels give the expected position. Label 0 is due about 950 ms in the past and so goes out
    // at once; 4 and 5 share offset 120, and 4 wins because it was scheduled earlier.
    const std::vector<std::pair<int, int>> cases = {
        // {label, milliseconds after base}
        {4, 120}, {1, 0}, {3, 60}, {2, 30}, {5, 120}, {0, -1000},
    };
    for (const auto& [label, offset] : cases) {
        at(base + milliseconds(offset), queue, [&order, &done, label = label] {
            order.push_back(label);
            done.add();
        });
    }
    ASSERT_TRUE(done.wait_for(static_cast<int>(cases.size())));
    // Reading through sync puts the copy on the queue, where the vector is written, so no lock is
    // needed.
    EXPECT_EQ(queue.sync([&order] { return order; }), (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(After, EmptyWorkIsRefused) {
    EXPECT_THROW(after(milliseconds(1), main_queue(), Work{}), std::invalid_argument);
    // The period is checked before the work. Zero cannot be let through, because the timer thread
    // takes a zero period for a one-shot item.
    EXPECT_THROW(RepeatingTimer(milliseconds(0), main_queue(), [] {}), std::invalid_argument);
}

TEST(RepeatingTimer, FiresRepeatedlyAndNotAfterCancel) {
    Queue queue = make_serial_queue("com.irvos.test.repeat");
    EventCounter ticks;
    RepeatingTimer timer(milliseconds(10), queue, [&ticks] { ticks.add(); });
    ASSERT_TRUE(ticks.wait_for(3));
    timer.cancel();
    const int at_cancel = ticks.count();  // cancel waited for a run under way
    EXPECT_EQ(ticks.settled_count(queue), at_cancel);
    // The first cancel moved the job pointer out, so this one finds it null and does nothing.
    timer.cancel();  // a second cancel is harmless
}

TEST(RepeatingTimer, CancelFromInsideItsWorkStopsIt) {
    Queue queue = make_serial_queue("com.irvos.test.self-cancel");
    EventCounter ticks;
    std::optional<RepeatingTimer> timer;  // touched only on the queue after creation
    // Created on the serial queue so that no tick can run before emplace has returned; the work
    // uses timer and must not see it half built.
    queue.sync([&] {
        timer.emplace(milliseconds(10), queue, [&] {
            ticks.add();
            if (ticks.count() == 2) {
                timer->cancel();
            }
        });
    });
    ASSERT_TRUE(ticks.wait_for(2));
    EXPECT_EQ(ticks.settled_count(queue), 2);
    // Destroyed on the queue as well, keeping every access to the optional there. Its destructor
    // cancels again, which does nothing by now.
    queue.sync([&timer] { timer.reset(); });
}

TEST(RepeatingTimer, DestroyingTheTimerCancelsIt) {
    Queue queue = make_serial_queue("com.irvos.test.destroy");
    EventCounter ticks;
    {
        // Leaving the scope is the only cancel here: the destructor calls it, so the count read
        // just after must already be final.
        RepeatingTimer timer(milliseconds(10), queue, [&ticks] { ticks.add(); });
        ASSERT_TRUE(ticks.wait_for(1));
    }
    const int at_end = ticks.count();
    EXPECT_EQ(ticks.settled_count(queue), at_end);
}

TEST(RepeatingTimer, OnTheMainQueueFiresOnTheMainThread) {
    int ticks = 0;
    bool off_main = false;
    RepeatingTimer timer(milliseconds(10), main_queue(), [&] {
        ++ticks;
        // Keeps its value once true, so a single tick off the main thread fails the test even if
        // later ones are right.
        off_main = off_main || !is_main_thread();
    });
    EXPECT_TRUE(run_main_loop_until([&ticks] { return ticks >= 3; }, Clock::now() + kPatience));
    timer.cancel();
    EXPECT_FALSE(off_main);
    drain_main_queue();  // a tick submitted just before the cancel finds it cancelled
}

}  // namespace
}  // namespace irvos::dispatch
