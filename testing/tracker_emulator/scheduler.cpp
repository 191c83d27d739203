// The emulator's timed work.
#include "testing/tracker_emulator/internal/scheduler.h"

namespace irvos::testing {

// Runs queued work at its due time on one thread of its own, which starts during construction.
// Callers add items under the mutex and notify; the thread sleeps until the earliest item is due
// and looks at the queue afresh after each wake, so an earlier newcomer is not missed.
Scheduler::Scheduler() : thread_([this] { run(); }) {}

Scheduler::~Scheduler() { stop(); }

void Scheduler::at(Clock::time_point when, std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        items_.push(Item{when, next_order_++, std::move(work)});
    }
    changed_.notify_one();
}

void Scheduler::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_one();
    // A work item may itself call stop(); a thread cannot join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

void Scheduler::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (items_.empty()) {
            changed_.wait(lock);
            continue;
        }
        const Clock::time_point when = items_.top().when;
        if (Clock::now() < when) {
            changed_.wait_until(lock, when);
            continue;
        }
        std::function<void()> work = std::move(const_cast<Item&>(items_.top()).work);
        items_.pop();
        // Unlocked while the work runs, so that it can call at() or stop().
        lock.unlock();
        work();
        lock.lock();
    }
    // Work that never ran is dropped outside the lock: its captures may take locks of their own.
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> dropped;
    dropped.swap(items_);
    lock.unlock();
}

}  // namespace irvos::testing
