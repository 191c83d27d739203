// The library's threads that run program callbacks (stream pumps, time-synchronisation delivery,
// the execution thread), and the two rules that keep them from waiting in a circle:
//
// 1. A callback may make a call that waits for a tracker's task thread, while that task thread may
//    itself have to wait for the callback's thread to finish (a stream ending, a device closing, the
//    library stopping). Whoever is about to wait for a callback thread says so first (WaitingFor):
//    that thread's waiting call, when its work has not started yet, is dropped and answers at once,
//    and it makes no new one while the other side waits.
// 2. The stop may run on a callback thread (a program that calls exit() from a callback). Nothing
//    then waits for that thread: its records are left to the thread, which ends on its own.
// 3. An unsubscription waits for a call of its callback that runs on another thread (CallbackCallWait).
//    Such waits may close a circle (two callbacks that unsubscribe each other): a stream or
//    stream-error unsubscription then gives way and returns, the log receiver's never does. An
//    unsubscription made on a thread that rule 1 waits for does not give way either: it holds the
//    callback's thread as waited for (rule 1 applied to that thread), and returns without waiting
//    only when that thread is inside a tracker call whose work has already started.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "research/internal/tasks.h"
#include "research/irvos_research.h"

class CallbackThread {
public:
    CallbackThread() = default;
    CallbackThread(const CallbackThread&) = delete;
    CallbackThread& operator=(const CallbackThread&) = delete;

    // The thread running as this one (set by CallbackThreadScope); meaningful once it started.
    pthread_t id() const;
    bool started() const;

    // Waits until the thread has left its scope: true; false, at once or later, when it may not be
    // waited for (it is the caller, or it runs the library's stop), and then it ends on its own.
    bool wait_finished();

    // Called by a waiting call made on this thread before it waits for `task`; while another
    // thread waits for this one, the task is taken out at once (when it has not started).
    void begin_call(irvos_tasks_task_t* task);
    // After the wait; true when the call was dropped because another thread waited for this one.
    bool end_call();
    // Whether another thread waits for this one now.
    bool waited_for() const;
    // Whether this thread waits for a tracker call that was not dropped (its work has started).
    bool in_started_call() const;

private:
    friend class CallbackThreadScope;
    friend class WaitingFor;

    mutable std::mutex mutex_;
    std::condition_variable finished_changed_;
    pthread_t id_{};
    bool started_ = false;
    bool finished_ = false;
    int waiters_ = 0;                              // threads waiting for this one
    irvos_tasks_task_t* call_task_ = nullptr;  // the call this thread waits for, if any
    bool call_dropped_ = false;
};

// Marks the calling thread as `thread` while the scope lives; `owner` keeps the record of `thread`
// for whoever looks at it from another thread (empty for a record that is never freed).
class CallbackThreadScope {
public:
    explicit CallbackThreadScope(CallbackThread& thread, std::shared_ptr<void> owner = {});
    ~CallbackThreadScope();
    CallbackThreadScope(const CallbackThreadScope&) = delete;
    CallbackThreadScope& operator=(const CallbackThreadScope&) = delete;

private:
    friend CallbackThread* current_callback_thread();
    friend std::shared_ptr<CallbackThread> current_callback_thread_record();

    CallbackThread& thread_;
    std::shared_ptr<void> owner_;
    const CallbackThreadScope* previous_;
};

// The callback thread the caller runs on, or null. The thread running the library's stop counts as
// none: nothing may wait for it, so its own waits are safe.
CallbackThread* current_callback_thread();
// The callback thread the caller runs on (the stop's thread too), kept for as long as the pointer
// is held; null on other threads.
std::shared_ptr<CallbackThread> current_callback_thread_record();

// Held while the caller waits for `thread` to finish what it does (join it, or wait for a
// subscription lock its delivery holds): the thread's waiting call that has not started yet is
// dropped, and it makes no new one meanwhile.
class WaitingFor {
public:
    explicit WaitingFor(CallbackThread& thread);
    ~WaitingFor();
    WaitingFor(const WaitingFor&) = delete;
    WaitingFor& operator=(const WaitingFor&) = delete;

private:
    CallbackThread& thread_;
};

// Whether the caller runs on a callback thread that another thread waits for now: such a thread
// waits for nothing that may in turn wait for that other thread.
bool caller_is_waited_for();

// Held by an unsubscription while it waits for a call of its callback on `thread` (`runner`: that
// thread's record, null when it is no callback thread of the library) to end. must_stop() tells,
// each time the caller looks again, whether it has to stop waiting although the call still runs:
// the call is on the caller's own thread or on the thread running the library's stop; the call's
// thread waits, directly or through other unsubscriptions, for the caller (with kGivesWay only;
// the wait that closed the circle gives way); or the caller is a thread another one waits for
// (rule 1) and the call's thread is inside a tracker call that has already started. Until then,
// while the caller is waited for, the call's thread is waited for too (WaitingFor).
class CallbackCallWait {
public:
    enum class InCircle { kGivesWay, kWaitsOn };
    CallbackCallWait(pthread_t thread, std::shared_ptr<CallbackThread> runner, InCircle in_circle);
    ~CallbackCallWait();
    CallbackCallWait(const CallbackCallWait&) = delete;
    CallbackCallWait& operator=(const CallbackCallWait&) = delete;

    pthread_t thread() const { return thread_; }
    bool must_stop();

private:
    void unregister();

    pthread_t thread_;
    std::shared_ptr<CallbackThread> runner_;
    InCircle in_circle_;
    bool registered_ = false;
    bool gave_way_ = false;
    std::optional<WaitingFor> holding_;  // destroyed before runner_
};

// The library's stop marks the thread it runs on for its duration.
void library_stop_begins();
void library_stop_ends();
bool library_stop_in_progress();
// True for the calling thread and for the thread running the library's stop: neither may be
// waited for (the caller would wait for itself).
bool must_not_wait_for(pthread_t thread);

// What a waiting call made from a callback answers when the thread it waited for had to wait for
// the callback: the library's stop (16) while it stops, else 11.
IrvosResearchStatus dropped_call_status();
