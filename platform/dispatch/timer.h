// Delayed and repeating work on the monotonic clock (std::chrono::steady_clock, that is
// CLOCK_MONOTONIC): a change of the system time neither advances nor delays it. One
// process-wide timer thread hands each item to its queue when it is due.
#pragma once

#include <chrono>
#include <memory>

#include "platform/dispatch/queue.h"

namespace irvos::dispatch {

namespace internal {
class CoalescedJob;
}

// Submits `work` to `queue` once `delay` has passed (at once for a delay of zero or less).
// Items due at the same moment reach the queue in the order they were scheduled. The
// pending item keeps the queue alive.
void after(std::chrono::steady_clock::duration delay, const Queue& queue, Work work);

// Submits `work` to `queue` at `deadline` (at once when it has passed).
void at(std::chrono::steady_clock::time_point deadline, const Queue& queue, Work work);

// Runs `work` on `queue` every `period`, the first time one period after creation, until
// cancelled or destroyed. Ticks stay on the grid start + n·period and never pile up on a busy
// queue: ticks that come while a run waits are merged into it, and ticks that come while it
// runs lead to one more run afterwards; runs never overlap.
class RepeatingTimer {
public:
    // A period of zero or less is refused with std::invalid_argument.
    RepeatingTimer(std::chrono::steady_clock::duration period, Queue queue, Work work);
    ~RepeatingTimer();  // cancels
    RepeatingTimer(RepeatingTimer&&) noexcept;
    RepeatingTimer& operator=(RepeatingTimer&&) noexcept;  // cancels the timer it replaces
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    // After cancel() returns no run starts, and a run that was under way on another thread
    // has finished (so the work must not wait for the thread that cancels). Releases the work
    // and the queue. Safe from inside the work itself, and more than once.
    void cancel();

private:
    std::shared_ptr<internal::CoalescedJob> job_;
};

}  // namespace irvos::dispatch
