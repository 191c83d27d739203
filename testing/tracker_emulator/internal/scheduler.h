// One thread that runs work at given times on the monotonic clock: the stream ticks and the
// answers that a fault delays.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace irvos::testing {

class Scheduler {
public:
    using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

    Scheduler();
    ~Scheduler();  // stops; work not yet run is dropped
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Runs `work` on the scheduler's thread at `when` (at once when it is past); work at equal
    // times runs in the order it was given.
    void at(Clock::time_point when, std::function<void()> work);
    void stop();

private:
    struct Item {
        Clock::time_point when;
        uint64_t order;
        std::function<void()> work;
        bool operator>(const Item& other) const {
            return when != other.when ? when > other.when : order > other.order;
        }
    };

    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> items_;  // guarded by mutex_
    uint64_t next_order_ = 0;  // guarded by mutex_
    bool stopping_ = false;    // guarded by mutex_
    std::thread thread_;
};

}  // namespace irvos::testing
