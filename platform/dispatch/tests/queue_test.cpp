// Serial queues (order, sync, end of life) and the global queue.
#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/queue.h"
#include "platform/dispatch/tests/event_counter.h"

namespace irvos::dispatch {
namespace {

using testing::EventCounter;

TEST(SerialQueue, KeepsEachProducersOrderAndRunsOneItemAtATime) {
    constexpr int kProducers = 4;
    constexpr int kItems = 2000;
    Queue queue = make_serial_queue("com.irvos.test.fifo");
    std::vector<std::vector<int>> seen(kProducers);  // touched only on the queue
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kItems; ++i) {
                queue.async([&, p, i] {
                    if (running.fetch_add(1) != 0) {
                        overlapped = true;
                    }
                    seen[p].push_back(i);
                    running.fetch_sub(1);
                });
            }
        });
    }
    for (auto& producer : producers) {
        producer.join();
    }
    queue.sync([] {});  // everything submitted before this has run

    EXPECT_FALSE(overlapped);
    for (int p = 0; p < kProducers; ++p) {
        SCOPED_TRACE(p);
        ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(kItems));
        for (int i = 0; i < kItems; ++i) {
            ASSERT_EQ(seen[p][i], i);
        }
    }
}

TEST(SerialQueue, SyncRunsOnTheQueueAfterEarlierWorkAndReturnsTheResult) {
    Queue queue = make_serial_queue("com.irvos.test.sync");
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::vector<int> log;  // touched only on the queue
    queue.async([opened] { opened.wait(); });
    queue.async([&log] { log.push_back(1); });

    std::thread opener([&gate] { gate.set_value(); });
    const auto [size, on_queue] = queue.sync([&] { return std::pair(log.size(), queue.is_current()); });
    opener.join();

    EXPECT_EQ(size, 1u);
    EXPECT_TRUE(on_queue);
    EXPECT_FALSE(queue.is_current());
}

TEST(SerialQueue, SyncPassesTheWorksExceptionToTheCaller) {
    Queue queue = make_serial_queue("com.irvos.test.throw");
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("device gone"); }), std::runtime_error);
    EXPECT_EQ(queue.sync([] { return 7; }), 7);  // the queue still works
}

TEST(SerialQueue, SyncFromItsOwnThreadIsRefusedInsteadOfHanging) {
    Queue queue = make_serial_queue("com.irvos.test.self");
    const bool refused = queue.sync([queue] {
        try {
            queue.sync([] {});
        } catch (const std::logic_error&) {
            return true;
        }
        return false;
    });
    EXPECT_TRUE(refused);
}

TEST(SerialQueue, EmptyWorkIsRefused) {
    Queue queue = make_serial_queue("com.irvos.test.empty");
    EXPECT_THROW(queue.async(Work{}), std::invalid_argument);
}

// Set from the queue's thread when that thread ends.
std::atomic<bool> worker_ended{false};
struct EndOfThread {
    ~EndOfThread() { worker_ended = true; }
};

TEST(SerialQueue, DroppingTheLastHandleRunsPendingWorkAndJoinsItsThread) {
    constexpr int kPending = 100;
    std::atomic<int> ran{0};
    std::promise<void> gate;
    std::thread opener;
    {
        Queue queue = make_serial_queue("com.irvos.test.end");
        queue.async([opened = gate.get_future().share()] {
            thread_local EndOfThread marker;
            opened.wait();
        });
        for (int i = 0; i < kPending; ++i) {
            queue.async([&ran] { ++ran; });
        }
        opener = std::thread([&gate] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // lets the handle go first
            gate.set_value();
        });
    }  // waits here for the pending work and the thread
    EXPECT_EQ(ran.load(), kPending);
    EXPECT_TRUE(worker_ended);
    opener.join();
}

TEST(SerialQueue, LastHandleDroppedByItsOwnWorkLetsTheThreadFinishAlone) {
    EventCounter done;
    {
        Queue queue = make_serial_queue("com.irvos.test.self-release");
        queue.async([queue, &done] { done.add(); });  // holds a handle until it has run
        queue.async([&done] { done.add(); });
    }
    EXPECT_TRUE(done.wait_for(2));
}

TEST(GlobalQueue, BlockingWorkDoesNotStarveLaterWork) {
    // Every item waits until all of them have started, so they only finish if each got a
    // thread of its own: long-running work (a server's run call) must not hold up others.
    constexpr int kItems = 8;
    EventCounter started;
    EventCounter finished;
    for (int i = 0; i < kItems; ++i) {
        global_queue().async([&] {
            started.add();
            if (started.wait_for(kItems)) {
                finished.add();
            }
        });
    }
    EXPECT_TRUE(finished.wait_for(kItems));
}

TEST(GlobalQueue, ReportsItsThreadsAndRunsSyncWorkOnTheCaller) {
    std::promise<bool> on_pool;
    global_queue().async([&on_pool] { on_pool.set_value(global_queue().is_current()); });
    EXPECT_TRUE(on_pool.get_future().get());
    EXPECT_FALSE(global_queue().is_current());

    const auto caller = std::this_thread::get_id();
    EXPECT_EQ(global_queue().sync([] { return std::this_thread::get_id(); }), caller);
}

}  // namespace
}  // namespace irvos::dispatch
