// Counts events from any thread and lets a test wait for a number of them, with a limit
// generous enough for a loaded CI machine.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/dispatch/queue.h"

namespace irvos::dispatch::testing {

inline constexpr std::chrono::seconds kPatience{30};

class EventCounter {
public:
    // Notifies under the lock, so a waiter cannot return and destroy the counter while this
    // call still touches it.
    void add() {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }

    [[nodiscard]] bool wait_for(int at_least) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return count_ >= at_least; });
    }

    int count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }

    // The count once a stray run would have happened: a quiet spell for late events or ticks,
    // then everything `queue` holds by then.
    int settled_count(const Queue& queue) const {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        queue.sync([] {});
        return count();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

}  // namespace irvos::dispatch::testing
