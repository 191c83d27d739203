#include "research/internal/callback_threads.h"

#include <atomic>
#include <chrono>

namespace {

thread_local CallbackThread* current = nullptr;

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

bool CallbackThread::begin_call(irvos_tasks_task_t* task) {
    const std::lock_guard lock(mutex_);
    if (waiters_ > 0) {
        return false;
    }
    call_task_ = task;
    call_dropped_ = false;
    return true;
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

CallbackThreadScope::CallbackThreadScope(CallbackThread& thread) : previous_(current) {
    {
        const std::lock_guard lock(thread.mutex_);
        thread.id_ = pthread_self();
        thread.started_ = true;
    }
    current = &thread;
}

CallbackThreadScope::~CallbackThreadScope() {
    CallbackThread* thread = current;
    current = previous_;
    {
        const std::lock_guard lock(thread->mutex_);
        thread->finished_ = true;
    }
    thread->finished_changed_.notify_all();
}

CallbackThread* current_callback_thread() {
    if (current != nullptr && stopping.load() && pthread_equal(stopping_thread.load(), pthread_self()) != 0) {
        return nullptr;
    }
    return current;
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
