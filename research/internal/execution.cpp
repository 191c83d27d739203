// The execution thread, its start and its end.
#include "research/internal/execution.h"

#include <memory>
#include <mutex>
#include <new>

#include "research/internal/callback_threads.h"
#include "research/internal/internal_notifications.h"
#include "research/internal/library.h"
#include "research/internal/logging.h"
#include "research/internal/no_destructor.h"
#include "research/internal/tasks.h"

namespace {

// Guards `execution`: loggers on any thread queue under it, the end takes the context away
// under it before draining and destroying it.
constinit std::mutex execution_mutex;
constinit irvos_tasks_context_t* execution = nullptr;

// The program's log receiver, stream-error and notification callbacks run here.
CallbackThread& execution_thread() {
    static irvos::research::NoDestructor<CallbackThread> thread;  // used by the thread up to its very end
    return *thread;
}

void run_delivery(void* argument) {
    const std::unique_ptr<std::function<void()>> delivery(static_cast<std::function<void()>*>(argument));
    const CallbackThreadScope scope(execution_thread());
    (*delivery)();
}

void nothing(void*) {}

}  // namespace

IrvosResearchStatus qalvo_internal_initialize() {
    irvos_tasks_context_t* context = irvos_tasks_context_create();
    if (context == nullptr) {
        return QALVO_STATUS_FATAL_ERROR;
    }
    const std::lock_guard lock(execution_mutex);
    execution = context;
    return QALVO_STATUS_OK;
}

void qalvo_internal_terminate() {
    irvos_tasks_context_t* context = nullptr;
    {
        const std::lock_guard lock(execution_mutex);
        context = execution;
        execution = nullptr;
    }
    if (context != nullptr) {
        // Everything queued before runs ahead of this empty task. On the execution thread itself
        // (the stop runs in one of its callbacks) nothing is waited for: the thread ends after that
        // callback, and what was queued behind it finds no receiver.
        if (!irvos_tasks_context_is_current(context)) {
            irvos_tasks_task_t* last = irvos_tasks_task_add(context, nothing, nullptr);
            irvos_tasks_task_wait(last);
            irvos_tasks_task_release(context, last);
        }
        irvos_tasks_context_destroy(context);
    }
    clear_logger();
    clear_internal_notification_callbacks();
}

bool execution_queue(std::function<void()> delivery) {
    std::unique_ptr<std::function<void()>> record(new (std::nothrow) std::function<void()>(std::move(delivery)));
    if (record == nullptr) {
        return false;
    }
    const std::lock_guard lock(execution_mutex);
    if (execution == nullptr) {
        return false;
    }
    irvos_tasks_task_t* task = irvos_tasks_task_add(execution, run_delivery, record.get());
    if (task == nullptr) {
        return false;
    }
    record.release();  // freed by run_delivery
    irvos_tasks_task_release(execution, task);
    return true;
}

int64_t get_system_time_stamp() {
    // The API context's clock, also while the start is still under way (the search thread logs
    // before the started flag is set).
    int64_t now = 0;
    return irvos_system_clock(library_api(), &now) == IRVOS_ERROR_NO_ERROR ? now : 0;
}
