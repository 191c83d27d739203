// Delayed and repeating work: one process-wide thread keeps the due times in a heap and
// submits each item to its queue when the monotonic clock reaches it.
#include "platform/dispatch/timer.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/dispatch/internal/coalesced_job.h"
#include "platform/dispatch/internal/no_destructor.h"
#include "platform/dispatch/internal/queue_impl.h"

namespace irvos::dispatch {

using Clock = std::chrono::steady_clock;

namespace {

using internal::CoalescedJob;

class TimerThread {
public:
    TimerThread() : thread_([this] { serve(); }) {}

    // Signals `job` at `deadline`, and then every `period` when that is above zero.
    void schedule(Clock::time_point deadline, Clock::duration period, std::shared_ptr<CoalescedJob> job) {
        bool earliest = false;
        {
            std::lock_guard lock(mutex_);
            const std::uint64_t order = next_order_++;
            heap_.push_back(Entry{deadline, order, period, std::move(job)});
            std::push_heap(heap_.begin(), heap_.end(), Later{});
            earliest = heap_.front().order == order;
        }
        if (earliest) {
            wake_.notify_one();
        }
    }

private:
    struct Entry {
        Clock::time_point deadline;
        std::uint64_t order;       // ties on the deadline keep scheduling order
        Clock::duration period;    // zero for a one-shot item
        std::shared_ptr<CoalescedJob> job;
    };
    struct Later {
        bool operator()(const Entry& a, const Entry& b) const {
            return a.deadline != b.deadline ? a.deadline > b.deadline : a.order > b.order;
        }
    };

    void serve() {
        internal::name_this_thread("irvos-timer");
        std::unique_lock lock(mutex_);
        for (;;) {
            if (heap_.empty()) {
                wake_.wait(lock);
                continue;
            }
            // A copy: the heap may grow (and move) while the wait lets go of the lock.
            const Clock::time_point earliest = heap_.front().deadline;
            if (Clock::now() < earliest) {
                wake_.wait_until(lock, earliest);
                continue;
            }
            std::pop_heap(heap_.begin(), heap_.end(), Later{});
            Entry due = std::move(heap_.back());
            heap_.pop_back();
            lock.unlock();
            fire(due);
            lock.lock();
        }
    }

    // Hands a due item to its queue and schedules the next tick of a repeating one.
    void fire(const Entry& due) {
        if (due.job->cancelled()) {
            return;
        }
        due.job->signal();
        if (due.period > Clock::duration::zero()) {
            Clock::time_point next = due.deadline + due.period;
            const Clock::time_point now = Clock::now();
            if (next <= now) {
                next += ((now - next) / due.period + 1) * due.period;  // ticks missed meanwhile are merged
            }
            schedule(next, due.period, due.job);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Entry> heap_;       // guarded by mutex_; a min-heap by (deadline, order)
    std::uint64_t next_order_ = 0;  // guarded by mutex_
    std::thread thread_;            // never joined: the timer thread lives until the process ends
};

TimerThread& timer_thread() {
    static internal::NoDestructor<TimerThread> instance;
    return instance.get();
}

void require_work(const Work& work) {
    if (!work) {
        throw std::invalid_argument("dispatch: empty work given to a timer");
    }
}

}  // namespace

void after(Clock::duration delay, const Queue& queue, Work work) {
    const Clock::time_point now = Clock::now();
    const Clock::time_point deadline =
        delay > Clock::time_point::max() - now ? Clock::time_point::max() : now + delay;
    at(deadline, queue, std::move(work));
}

void at(Clock::time_point deadline, const Queue& queue, Work work) {
    require_work(work);
    timer_thread().schedule(deadline, Clock::duration::zero(),
                            std::make_shared<CoalescedJob>(queue, std::move(work), true));
}

RepeatingTimer::RepeatingTimer(Clock::duration period, Queue queue, Work work) {
    if (period <= Clock::duration::zero()) {
        throw std::invalid_argument("dispatch: a repeating timer needs a period above zero");
    }
    require_work(work);
    job_ = std::make_shared<internal::CoalescedJob>(std::move(queue), std::move(work), true);
    timer_thread().schedule(Clock::now() + period, period, job_);
}

RepeatingTimer::~RepeatingTimer() { cancel(); }

RepeatingTimer::RepeatingTimer(RepeatingTimer&& other) noexcept : job_(std::move(other.job_)) {}

RepeatingTimer& RepeatingTimer::operator=(RepeatingTimer&& other) noexcept {
    if (this != &other) {
        cancel();
        job_ = std::move(other.job_);
    }
    return *this;
}

void RepeatingTimer::cancel() {
    if (const std::shared_ptr<internal::CoalescedJob> job = std::move(job_)) {
        job->cancel();
    }
}

}  // namespace irvos::dispatch
