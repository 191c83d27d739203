#include "research/internal/tasks.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <new>

#include "research/internal/callback_threads.h"
#include "research/internal/clock.h"
#include "research/internal/threads.h"

struct irvos_tasks_task_t {
    irvos_threads_cond_t* done = nullptr;
    irvos_tasks_function_t function = nullptr;
    void* argument = nullptr;
    irvos_tasks_context_t* context = nullptr;
    std::atomic<int32_t> references{2};  // the queue's and the adder's
    // Written under the context's queue mutex; read without it only under the cancel mutex.
    std::atomic<bool> queued{true};
    // The fields below are guarded by the context's queue mutex.
    uint32_t period_ms = 0;  // 0: one-shot
    int64_t due_ms = 0;
    bool running = false;
};

struct irvos_tasks_context_t {
    std::mutex queue_mutex;
    std::list<irvos_tasks_task_t*> queue;  // guarded by queue_mutex, in adding order
    irvos_threads_cond_t* work = nullptr;
    irvos_threads_cond_t* stop = nullptr;
    irvos_threads_t* worker = nullptr;
    std::atomic<pthread_t> worker_id{};
    std::atomic<bool> worker_started{false};
    // Destroyed from its own worker: the worker frees the context when its loop ends.
    std::atomic<bool> orphaned{false};
};

namespace {

constexpr int64_t kForever = -1;

// Taken by a cancel from another thread and by a context's final unlinking: while a task is still
// queued, its context exists. Lock order: cancel mutex, then a queue mutex.
constinit std::mutex cancel_mutex;

void drop_reference(irvos_tasks_task_t* task) {
    if (task->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        irvos_threads_cond_destroy(task->done);
        const std::unique_ptr<irvos_tasks_task_t> owned(task);
    }
}

// Under the queue mutex: unlinks a queued task, wakes its waiter and drops the queue's
// reference.
void unlink_locked(irvos_tasks_context_t* context, irvos_tasks_task_t* task) {
    context->queue.remove(task);
    task->queued.store(false);
    irvos_threads_cond_signal(task->done);
    drop_reference(task);
}

// Under the queue mutex: the next task to run, with one reference more, or null; `wait_ms`
// becomes the time until the nearest periodic task that is not yet due (kForever when none).
irvos_tasks_task_t* pick_locked(irvos_tasks_context_t* context, int64_t* wait_ms) {
    const int64_t now = get_time_ms();
    irvos_tasks_task_t* picked = nullptr;
    for (irvos_tasks_task_t* task : context->queue) {
        if (!task->running && task->period_ms == 0) {
            picked = task;
            break;
        }
    }
    int64_t nearest = kForever;
    if (picked == nullptr) {
        for (irvos_tasks_task_t* task : context->queue) {
            if (task->running || task->period_ms == 0) {
                continue;
            }
            if (task->due_ms <= now) {
                picked = task;
                break;
            }
            const int64_t left = task->due_ms - now;
            if (nearest == kForever || left < nearest) {
                nearest = left;
            }
        }
    }
    *wait_ms = nearest;
    if (picked != nullptr) {
        picked->references.fetch_add(1, std::memory_order_relaxed);
        picked->due_ms = now + picked->period_ms;
        picked->running = true;
    }
    return picked;
}

// After the worker ended: tasks still queued never run, their waiters are woken.
void free_context(irvos_tasks_context_t* context) {
    const std::unique_ptr<irvos_tasks_context_t> owned(context);
    {
        const std::lock_guard cancel(cancel_mutex);
        const std::lock_guard lock(owned->queue_mutex);
        while (!owned->queue.empty()) {
            unlink_locked(owned.get(), owned->queue.front());
        }
    }
    irvos_threads_cond_destroy(owned->work);
    irvos_threads_cond_destroy(owned->stop);
}

void run_worker(void* argument) {
    auto* context = static_cast<irvos_tasks_context_t*>(argument);
    context->worker_id.store(pthread_self());
    context->worker_started.store(true);
    int64_t wait_ms = kForever;
    while (irvos_threads_cond_is_signaled(context->stop) == 0) {
        if (wait_ms == kForever) {
            irvos_threads_cond_wait_infinite(context->work);
        } else {
            irvos_threads_cond_wait(context->work, wait_ms);
        }
        for (;;) {
            irvos_tasks_task_t* task = nullptr;
            {
                const std::lock_guard lock(context->queue_mutex);
                task = pick_locked(context, &wait_ms);
            }
            if (task == nullptr) {
                break;
            }
            try {
                task->function(task->argument);
            } catch (...) {
                // A task that fails (no memory) ends its run; the worker goes on.
            }
            {
                const std::lock_guard lock(context->queue_mutex);
                task->running = false;
                if (task->period_ms == 0 && task->queued.load()) {
                    unlink_locked(context, task);
                }
            }
            drop_reference(task);
        }
    }
    if (context->orphaned.load()) {
        free_context(context);
    }
}

irvos_tasks_task_t* add(irvos_tasks_context_t* context, irvos_tasks_function_t function, void* argument,
                        uint32_t period_ms) {
    if (context == nullptr || function == nullptr) {
        return nullptr;
    }
    std::unique_ptr<irvos_tasks_task_t> task(new (std::nothrow) irvos_tasks_task_t);
    if (task == nullptr) {
        return nullptr;
    }
    task->done = irvos_threads_cond_create();
    if (task->done == nullptr) {
        return nullptr;
    }
    task->function = function;
    task->argument = argument;
    task->context = context;
    task->period_ms = period_ms;
    {
        const std::lock_guard lock(context->queue_mutex);
        task->due_ms = get_time_ms();
        context->queue.push_back(task.get());
    }
    irvos_threads_cond_signal(context->work);
    return task.release();
}

}  // namespace

extern "C" {

irvos_tasks_context_t* irvos_tasks_context_create(void) {
    std::unique_ptr<irvos_tasks_context_t> context(new (std::nothrow) irvos_tasks_context_t);
    if (context == nullptr) {
        return nullptr;
    }
    context->work = irvos_threads_cond_create();
    context->stop = irvos_threads_cond_create();
    if (context->work != nullptr && context->stop != nullptr) {
        context->worker = irvos_threads_create(run_worker, context.get());
    }
    if (context->worker == nullptr) {
        irvos_threads_cond_destroy(context->work);
        irvos_threads_cond_destroy(context->stop);
        return nullptr;
    }
    return context.release();
}

void irvos_tasks_context_destroy(irvos_tasks_context_t* context) {
    if (context == nullptr) {
        return;
    }
    if (context->worker_started.load() && must_not_wait_for(context->worker_id.load())) {
        // Destroyed from a task it runs (the library stopping from a callback): the worker ends
        // after this task and frees the context itself.
        context->orphaned.store(true);
        irvos_threads_cond_signal(context->stop);
        irvos_threads_cond_signal(context->work);
        irvos_threads_release(context->worker);
        return;
    }
    irvos_threads_cond_signal(context->stop);
    irvos_threads_cond_signal(context->work);
    irvos_threads_join(context->worker);
    irvos_threads_release(context->worker);
    free_context(context);
}

irvos_tasks_task_t* irvos_tasks_task_add(irvos_tasks_context_t* context, irvos_tasks_function_t function,
                                         void* argument) {
    return add(context, function, argument, 0);
}

irvos_tasks_task_t* irvos_tasks_task_add_periodic(irvos_tasks_context_t* context, irvos_tasks_function_t function,
                                                  void* argument, uint32_t period_ms) {
    return add(context, function, argument, period_ms);
}

void irvos_tasks_task_remove(irvos_tasks_context_t* context, irvos_tasks_task_t* task) {
    if (context == nullptr || task == nullptr) {
        return;
    }
    const std::lock_guard lock(context->queue_mutex);
    if (!task->queued.load()) {
        return;
    }
    if (task->running) {
        task->period_ms = 0;  // the worker drops it when this run ends
        return;
    }
    unlink_locked(context, task);
}

void irvos_tasks_task_release(irvos_tasks_context_t*, irvos_tasks_task_t* task) {
    if (task != nullptr) {
        drop_reference(task);
    }
}

void irvos_tasks_task_wait(irvos_tasks_task_t* task) {
    if (task != nullptr) {
        irvos_threads_cond_wait_infinite(task->done);
    }
}

}  // extern "C"

bool irvos_tasks_context_is_current(const irvos_tasks_context_t* context) {
    return context != nullptr && context->worker_started.load() && pthread_equal(context->worker_id.load(), pthread_self()) != 0;
}

bool irvos_tasks_task_cancel(irvos_tasks_task_t* task) {
    if (task == nullptr) {
        return false;
    }
    const std::lock_guard cancel(cancel_mutex);
    if (!task->queued.load()) {
        return false;  // run, or dropped with its context
    }
    irvos_tasks_context_t* context = task->context;
    const std::lock_guard lock(context->queue_mutex);
    if (!task->queued.load() || task->running) {
        return false;
    }
    unlink_locked(context, task);
    return true;
}
