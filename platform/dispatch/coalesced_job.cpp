// Signalled work with merged signals, at most one run at a time, and a cancel that waits for
// a run under way: the core of timers and file-system sources.
#include "platform/dispatch/internal/coalesced_job.h"

namespace irvos::dispatch::internal {

CoalescedJob::CoalescedJob(Queue queue, Work work, bool started)
    : queue_(std::move(queue)), started_(started) {
    if (work) {
        work_ = std::make_shared<Work>(std::move(work));
    }
}

template <class Change>
void CoalescedJob::update(Change change) {
    std::optional<Queue> target;
    {
        std::lock_guard lock(mutex_);
        if (!change()) {
            return;
        }
        target = claim_run_locked();
    }
    submit(target);
}

void CoalescedJob::set_work(Work work) {
    update([&] {
        if (cancelled_) {
            return false;
        }
        work_ = std::make_shared<Work>(std::move(work));
        return true;
    });
}

void CoalescedJob::start() {
    update([&] {
        started_ = true;
        return true;
    });
}

void CoalescedJob::signal() {
    update([&] {
        pending_ = true;
        return true;
    });
}

void CoalescedJob::cancel() {
    std::optional<Queue> queue;
    std::shared_ptr<Work> work;
    {
        std::unique_lock lock(mutex_);
        cancelled_ = true;
        idle_.wait(lock, [&] { return !running_ || runner_ == std::this_thread::get_id(); });
        queue = queue_;
        queue_.reset();
        work = std::move(work_);
    }
    // Released outside the lock: dropping a serial queue's last handle waits for its work.
}

bool CoalescedJob::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

std::optional<Queue> CoalescedJob::claim_run_locked() {
    if (cancelled_ || !started_ || !pending_ || scheduled_ || !work_) {
        return std::nullopt;
    }
    scheduled_ = true;
    return queue_;
}

void CoalescedJob::submit(const std::optional<Queue>& target) {
    if (target) {
        // The run carries its own queue handle, so the queue's last handle is never dropped by
        // the signalling thread (a timer or reader thread), where it would wait for the work.
        target->async([self = shared_from_this(), keep = *target] { self->run(); });
    }
}

void CoalescedJob::run() {
    std::shared_ptr<Work> work;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) {
            scheduled_ = false;
            return;
        }
        pending_ = false;
        running_ = true;
        runner_ = std::this_thread::get_id();
        work = work_;
    }
    (*work)();
    std::optional<Queue> again;
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        scheduled_ = false;
        again = claim_run_locked();  // signals that came in while the work ran
    }
    idle_.notify_all();
    submit(again);
}

}  // namespace irvos::dispatch::internal
