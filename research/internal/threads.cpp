// Threads on pthreads; events and recursive mutexes on the standard library, whose timed waits
// use the steady (monotonic) clock.
#include "research/internal/threads.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

// Wraps pthreads and standard library primitives in opaque handles with a C interface. A new
// thread receives its function and argument in a heap record that it frees itself, while the
// caller keeps the handle for joining or releasing. The handle remembers whether it was joined, so
// a later release detaches only a thread that is still unjoined. Events keep one flag under a
// mutex, and a successful wait or a poll uses the signal up.
struct irvos_threads_t {
    pthread_t id{};
    bool joined = false;
};

struct irvos_threads_cond_t {
    std::mutex mutex;
    std::condition_variable wake;
    bool signaled = false;  // guarded by mutex
};

struct irvos_threads_mutex_t {
    std::recursive_mutex mutex;
};

namespace {

struct StartRecord {
    irvos_threads_function_t function;
    void* argument;
};

void* run_thread(void* record_pointer) {
    // The record belongs to the thread from here on.
    const std::unique_ptr<StartRecord> record(static_cast<StartRecord*>(record_pointer));
    try {
        record->function(record->argument);
    } catch (...) {
        // Nothing a thread of the library runs may end the program.
    }
    return nullptr;
}

}  // namespace

extern "C" {

// Both allocations are made before the thread starts, so running out of memory leaves nothing to
// undo. Until pthread_create succeeds, the two smart pointers own the objects and free them on
// each early return.
irvos_threads_t* irvos_threads_create(irvos_threads_function_t function, void* argument) {
    if (function == nullptr) {
        return nullptr;
    }
    std::unique_ptr<irvos_threads_t> thread(new (std::nothrow) irvos_threads_t);
    std::unique_ptr<StartRecord> record(new (std::nothrow) StartRecord{function, argument});
    if (thread == nullptr || record == nullptr) {
        return nullptr;
    }
    if (pthread_create(&thread->id, nullptr, run_thread, record.get()) != 0) {
        return nullptr;
    }
    record.release();  // freed by run_thread
    return thread.release();
}

void irvos_threads_join(irvos_threads_t* thread) {
    if (thread == nullptr || thread->joined) {
        return;
    }
    // A pthread may be joined only once, so the flag set afterwards turns a second join into a
    // no-op and keeps release from detaching an id that is no longer valid.
    pthread_join(thread->id, nullptr);
    thread->joined = true;
}

void irvos_threads_release(irvos_threads_t* thread) {
    if (thread == nullptr) {
        return;
    }
    const std::unique_ptr<irvos_threads_t> owned(thread);
    if (!owned->joined) {
        pthread_detach(owned->id);
    }
}

void irvos_threads_terminate(irvos_threads_t* thread) {
    if (thread != nullptr && !thread->joined) {
        pthread_cancel(thread->id);
    }
}

irvos_threads_cond_t* irvos_threads_cond_create(void) { return new (std::nothrow) irvos_threads_cond_t; }

void irvos_threads_cond_destroy(irvos_threads_cond_t* event) { const std::unique_ptr<irvos_threads_cond_t> owned(event); }

void irvos_threads_cond_signal(irvos_threads_cond_t* event) {
    if (event == nullptr) {
        return;
    }
    {
        // The flag changes under the mutex so that a waiter cannot check it, find it clear and
        // then fall asleep just after the notification went out.
        const std::lock_guard lock(event->mutex);
        event->signaled = true;
    }
    event->wake.notify_one();
}

int irvos_threads_cond_is_signaled(irvos_threads_cond_t* event) {
    if (event == nullptr) {
        return 0;
    }
    // Reading and clearing happen under one lock, so a signal seen here is consumed and no waiter
    // gets it as well.
    const std::lock_guard lock(event->mutex);
    const bool was = event->signaled;
    event->signaled = false;
    return was ? 1 : 0;
}

void irvos_threads_cond_wait_infinite(irvos_threads_cond_t* event) {
    if (event == nullptr) {
        return;
    }
    std::unique_lock lock(event->mutex);
    // A wake-up without the flag (spurious, or a signal another waiter took) waits again.
    event->wake.wait(lock, [event] { return event->signaled; });
    event->signaled = false;
}

int irvos_threads_cond_wait(irvos_threads_cond_t* event, int64_t milliseconds) {
    if (event == nullptr) {
        return 0;
    }
    std::unique_lock lock(event->mutex);
    // The deadline is fixed once, so spurious wake-ups do not lengthen the wait. Zero or a
    // negative time gives a deadline of now, which makes the call a poll of the flag.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0);
    const bool signaled = event->wake.wait_until(lock, deadline, [event] { return event->signaled; });
    event->signaled = false;
    return signaled ? 1 : 0;
}

irvos_threads_mutex_t* irvos_threads_mutex_create(void) { return new (std::nothrow) irvos_threads_mutex_t; }

void irvos_threads_mutex_destroy(irvos_threads_mutex_t* mutex) { const std::unique_ptr<irvos_threads_mutex_t> owned(mutex); }

// The owning thread may lock again without blocking; it must unlock as many times as it locked
// before another thread can enter.
void irvos_threads_mutex_lock(irvos_threads_mutex_t* mutex) {
    if (mutex != nullptr) {
        mutex->mutex.lock();
    }
}

void irvos_threads_mutex_unlock(irvos_threads_mutex_t* mutex) {
    if (mutex != nullptr) {
        mutex->mutex.unlock();
    }
}

}  // extern "C"
