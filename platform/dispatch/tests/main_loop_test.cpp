// The main queue: work runs on the main thread only, sync from other threads, stopping the
// loop, and the notifier through which a Qt event loop drains it.
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/tests/event_counter.h"

namespace irvos::dispatch {
namespace {

using Clock = std::chrono::steady_clock;
using testing::EventCounter;
using testing::kPatience;

// The lambdas push into ran_on and seen without a lock, which holds only because the loop thread
// runs them all and this same thread reads the results. Order is compared per producer, since
// items of different producers may interleave in any way.
TEST(MainQueue, WorkFromOtherThreadsRunsOnlyOnTheLoopThreadInEachProducersOrder) {
    ASSERT_TRUE(is_main_thread());
    constexpr int kProducers = 3;
    constexpr int kItems = 200;
    std::vector<std::thread::id> ran_on;     // touched only on the main thread
    std::vector<std::vector<int>> seen(kProducers);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kItems; ++i) {
                main_queue().async([&, p, i] {
                    ran_on.push_back(std::this_thread::get_id());
                    seen[p].push_back(i);
                });
            }
        });
    }
    // The count to reach is 3 * 200 = 600. The deadline turns a lost item into a failed test
    // instead of an endless loop.
    const bool all_ran = run_main_loop_until([&] { return ran_on.size() == static_cast<std::size_t>(kProducers * kItems); },
                                             Clock::now() + kPatience);
    // Joined before the assertion: a failed ASSERT returns from the test, and destroying a
    // std::thread that is still joinable ends the process.
    for (auto& producer : producers) {
        producer.join();
    }
    ASSERT_TRUE(all_ran);
    for (const auto id : ran_on) {
        ASSERT_EQ(id, std::this_thread::get_id());
    }
    for (int p = 0; p < kProducers; ++p) {
        SCOPED_TRACE(p);
        for (int i = 0; i < kItems; ++i) {
            ASSERT_EQ(seen[p][i], i);
        }
    }
}

TEST(MainQueue, SyncFromAnotherThreadRunsOnTheMainThreadAndReturns) {
    const auto main_id = std::this_thread::get_id();
    // Atomic because the loop's condition reads it while the worker may be writing. The two plain
    // variables below are read only after join(), which makes the worker's writes visible.
    std::atomic<bool> answered{false};
    std::thread::id ran_on;
    bool worker_saw_main = true;
    std::thread worker([&] {
        worker_saw_main = is_main_thread();
        ran_on = main_queue().sync([] { return std::this_thread::get_id(); });
        answered = true;
    });
    // The loop has to run before the join: the worker blocks in sync until this thread runs its
    // lambda, so joining first would leave each waiting for the other.
    EXPECT_TRUE(run_main_loop_until([&] { return answered.load(); }, Clock::now() + kPatience));
    worker.join();
    EXPECT_EQ(ran_on, main_id);
    EXPECT_FALSE(worker_saw_main);
}

TEST(MainQueue, CallsThatWouldHangOrRunWorkOffTheMainThreadAreRefused) {
    EXPECT_THROW(main_queue().sync([] {}), std::logic_error);  // only this thread could run it
    std::vector<bool> refused;
    std::thread other([&] {
        const std::vector<std::function<void()>> calls = {
            [] { run_main_loop(); },
            [] { run_main_loop_until(Clock::now()); },
            [] { drain_main_queue(); },
        };
        // Each call has its own try block, so one refusal does not keep the next from being tried,
        // and a std::logic_error does not escape the thread, which would end the process. An
        // accepted call records false and fails the comparison below.
        for (const auto& call : calls) {
            try {
                call();
                refused.push_back(false);
            } catch (const std::logic_error&) {
                refused.push_back(true);
            }
        }
    });
    other.join();
    EXPECT_EQ(refused, std::vector<bool>(3, true));
}

TEST(MainQueue, StopFromAnotherThreadEndsTheLoopEvenWhenItCameFirst) {
    std::thread early([] { stop_main_loop(); });
    early.join();
    run_main_loop();  // returns at once: the stop was kept

    std::atomic<bool> ran{false};
    std::thread stopper([&] {
        // The sync comes before the stop, so ran is set before this loop is asked to end. It also
        // shows that the first run used up its stop: a leftover one could end this loop before the
        // lambda ran, and the join would then hang.
        main_queue().sync([&ran] { ran = true; });
        stop_main_loop();
    });
    run_main_loop();
    stopper.join();
    EXPECT_TRUE(ran);
}

TEST(MainQueue, LoopUntilADeadlineLeavesLaterWorkQueued) {
    run_main_loop_until(Clock::now() + std::chrono::milliseconds(20));  // nothing to do
    bool ran = false;
    main_queue().async([&ran] { ran = true; });
    // The item is ready, yet a deadline in the past must leave it alone; the drain below then
    // reports exactly that one item.
    run_main_loop_until(Clock::now() - std::chrono::seconds(1));  // already past
    EXPECT_FALSE(ran);
    EXPECT_EQ(drain_main_queue(), 1u);
    EXPECT_TRUE(ran);
}

TEST(MainQueue, NotifierAsksOnceForEachDrainAndWorkAddedDuringADrainWaitsForTheNext) {
    EventCounter notified;
    set_main_queue_notifier([&notified] { notified.add(); });

    std::thread producer([] {
        for (int i = 0; i < 3; ++i) {
            main_queue().async([] {});
        }
    });
    producer.join();
    ASSERT_TRUE(notified.wait_for(1));
    EXPECT_EQ(notified.count(), 1);  // one request for the whole burst

    int later_ran = 0;
    // The queue now holds the three empty items and this one, so the first drain returns 4. The
    // inner item is added while that drain runs and is left for the second, which returns 1.
    main_queue().async([&later_ran] { main_queue().async([&later_ran] { ++later_ran; }); });
    EXPECT_EQ(drain_main_queue(), 4u);
    EXPECT_EQ(later_ran, 0);
    EXPECT_EQ(notified.count(), 2);  // the item added during the drain asked again
    EXPECT_EQ(drain_main_queue(), 1u);
    EXPECT_EQ(later_ran, 1);

    // An empty function removes the notifier, which must happen before notified goes out of scope
    // because the lambda refers to it. The last drain leaves the shared main queue empty for the
    // next test.
    set_main_queue_notifier({});
    main_queue().async([] {});
    EXPECT_EQ(notified.count(), 2);
    EXPECT_EQ(drain_main_queue(), 1u);
}

TEST(MainQueue, NotifierInstalledAfterWorkArrivedIsCalledAtOnce) {
    main_queue().async([] {});
    EventCounter notified;
    set_main_queue_notifier([&notified] { notified.add(); });
    // Checked without waiting, so the call has to come from inside set_main_queue_notifier.
    EXPECT_EQ(notified.count(), 1);
    set_main_queue_notifier({});
    EXPECT_EQ(drain_main_queue(), 1u);
}

}  // namespace
}  // namespace irvos::dispatch
