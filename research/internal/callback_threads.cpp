#include "research/internal/callback_threads.h"

#include <atomic>
#include <chrono>
#include <utility>
#include <vector>

#include "research/internal/no_destructor.h"

namespace {

thread_local const CallbackThreadScope* current_scope = nullptr;

// The unsubscriptions waiting now: which thread waits for a call on which. Thread ids rather than
// records, so that a circle is followed without touching a record that may be gone.
struct CallWaits {
    std::mutex mutex;
    std::vector<std::pair<pthread_t, pthread_t>> waiting;  // {waiter, thread of the call}
};
irvos::research::NoDestructor<CallWaits> call_waits;

// Under the mutex: whether `from` waits, through the registered waits, for `to`.
bool reaches_locked(pthread_t from, pthread_t to) {
    pthread_t at = from;
    for (size_t step = 0; step <= call_waits->waiting.size(); ++step) {
        if (pthread_equal(at, to) != 0) {
            return true;
        }
        bool found = false;
        for (const auto& [waiter, waited] : call_waits->waiting) {
            if (pthread_equal(waiter, at) != 0) {
                at = waited;
                found = true;
                break;
            }
        }
        if (!found) {
            return false;
        }
    }
    return false;
}

constinit std::atomic<bool> stopping{false};
constinit std::atomic<pthread_t> stopping_thread{};

}  // namespace

pthread_t CallbackThread::id() const {
    const std::lock_guard lock(mutex_);
    return id_;
}

bool CallbackThread::started() const {
    const std::lock_guard lock(mutex_);
    return started_;
}

void CallbackThread::begin_call(irvos_tasks_task_t* task) {
    const std::lock_guard lock(mutex_);
    call_task_ = task;
    // Registered either way: whoever looks sees the call, and knows whether it was dropped.
    call_dropped_ = waiters_ > 0 && irvos_tasks_task_cancel(task);
}

bool CallbackThread::end_call() {
    const std::lock_guard lock(mutex_);
    call_task_ = nullptr;
    const bool dropped = call_dropped_;
    call_dropped_ = false;
    return dropped;
}

bool CallbackThread::waited_for() const {
    const std::lock_guard lock(mutex_);
    return waiters_ > 0;
}

bool CallbackThread::in_started_call() const {
    const std::lock_guard lock(mutex_);
    return call_task_ != nullptr && !call_dropped_;
}

CallbackThreadScope::CallbackThreadScope(CallbackThread& thread, std::shared_ptr<void> owner)
    : thread_(thread), owner_(std::move(owner)), previous_(current_scope) {
    {
        const std::lock_guard lock(thread.mutex_);
        thread.id_ = pthread_self();
        thread.started_ = true;
    }
    current_scope = this;
}

CallbackThreadScope::~CallbackThreadScope() {
    current_scope = previous_;
    {
        const std::lock_guard lock(thread_.mutex_);
        thread_.finished_ = true;
    }
    thread_.finished_changed_.notify_all();
}

std::shared_ptr<CallbackThread> current_callback_thread_record() {
    if (current_scope == nullptr) {
        return nullptr;
    }
    // Shares the owner's count; a record without owner is never freed.
    return std::shared_ptr<CallbackThread>(current_scope->owner_, &current_scope->thread_);
}

CallbackThread* current_callback_thread() {
    if (current_scope == nullptr) {
        return nullptr;
    }
    if (stopping.load() && pthread_equal(stopping_thread.load(), pthread_self()) != 0) {
        return nullptr;
    }
    return &current_scope->thread_;
}

bool caller_is_waited_for() {
    const CallbackThread* caller = current_callback_thread();
    return caller != nullptr && caller->waited_for();
}

bool CallbackThread::wait_finished() {
    // Whether the thread may be waited for changes when the library's stop starts on it: looked at
    // again now and then.
    constexpr auto kLookAgain = std::chrono::milliseconds(50);
    std::unique_lock lock(mutex_);
    while (!finished_) {
        if (started_ && must_not_wait_for(id_)) {
            return false;
        }
        finished_changed_.wait_for(lock, kLookAgain);
    }
    return true;
}

WaitingFor::WaitingFor(CallbackThread& thread) : thread_(thread) {
    const std::lock_guard lock(thread_.mutex_);
    ++thread_.waiters_;
    if (thread_.call_task_ != nullptr && !thread_.call_dropped_) {
        // Taken out of the queue only when it has not started: a call that runs finishes, since the
        // thread running it does not wait for this one.
        if (irvos_tasks_task_cancel(thread_.call_task_)) {
            thread_.call_dropped_ = true;
        }
    }
}

WaitingFor::~WaitingFor() {
    const std::lock_guard lock(thread_.mutex_);
    --thread_.waiters_;
}

CallbackCallWait::CallbackCallWait(pthread_t thread, std::shared_ptr<CallbackThread> runner, InCircle in_circle)
    : thread_(thread), runner_(std::move(runner)), in_circle_(in_circle) {
    // Looking for a circle and joining the waits is one step: of two unsubscriptions that close a
    // circle at the same time, one sees the other.
    const std::lock_guard lock(call_waits->mutex);
    if (in_circle_ == InCircle::kGivesWay && reaches_locked(thread_, pthread_self())) {
        gave_way_ = true;
        return;
    }
    call_waits->waiting.emplace_back(pthread_self(), thread_);
    registered_ = true;
}

CallbackCallWait::~CallbackCallWait() {
    holding_.reset();
    const std::lock_guard lock(call_waits->mutex);
    unregister();
}

// Under the mutex.
void CallbackCallWait::unregister() {
    if (!registered_) {
        return;
    }
    registered_ = false;
    auto& waiting = call_waits->waiting;
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
        if (pthread_equal(it->first, pthread_self()) != 0 && pthread_equal(it->second, thread_) != 0) {
            waiting.erase(it);
            return;
        }
    }
}

bool CallbackCallWait::must_stop() {
    if (gave_way_ || must_not_wait_for(thread_)) {
        return true;
    }
    if (in_circle_ == InCircle::kGivesWay) {
        // A wait that joined later (the log receiver's never gives way) may have closed the circle.
        const std::lock_guard lock(call_waits->mutex);
        if (reaches_locked(thread_, pthread_self())) {
            unregister();
            gave_way_ = true;
            return true;
        }
    }
    if (!caller_is_waited_for()) {
        return false;
    }
    if (runner_ == nullptr) {
        return true;
    }
    if (!holding_.has_value()) {
        // The call's thread now counts as waited for: its tracker call that has not started is
        // dropped, and it makes no new one, nor waits for an unsubscription, while this one waits.
        holding_.emplace(*runner_);
    }
    // A call whose work runs may itself be what waits for the caller.
    return runner_->in_started_call();
}

void library_stop_begins() {
    stopping_thread.store(pthread_self());
    stopping.store(true);
}

void library_stop_ends() { stopping.store(false); }

bool library_stop_in_progress() { return stopping.load(); }

bool must_not_wait_for(pthread_t thread) {
    if (pthread_equal(thread, pthread_self()) != 0) {
        return true;
    }
    return stopping.load() && pthread_equal(thread, stopping_thread.load()) != 0;
}

IrvosResearchStatus dropped_call_status() {
    return stopping.load() ? QALVO_STATUS_NOT_INITIALIZED : QALVO_STATUS_INVALID_OPERATION;
}
