// Tracker objects: making and ending them, their properties and status, and the work queued on
// their task threads.
#include "research/internal/eyetracker.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "research/internal/callback_threads.h"
#include "research/internal/subscriptions.h"

struct PeriodicCall {
    QalvoEyeTracker* eyetracker;
    eyetracker_function_t function;
    void* data;
    irvos_tasks_task_t* task;
};

namespace {

// A call queued on the task thread: with a device function it opens the device first.
struct CallRecord {
    QalvoEyeTracker* eyetracker;
    eyetracker_function_t function;
    eyetracker_function_no_context_t function_no_context;
    void* data;
    IrvosResearchStatus result;
    bool free_after_run;
    bool ran;  // false when the task was dropped before it ran
};

void run_call(void* argument) {
    auto* record = static_cast<CallRecord*>(argument);
    record->ran = true;
    if (record->function != nullptr) {
        record->result = ensure_connected(record->eyetracker);
        if (record->result == QALVO_STATUS_OK) {
            record->result = record->function(record->eyetracker, &record->eyetracker->device, record->data);
        }
    } else {
        record->result = record->function_no_context(record->data);
    }
    if (record->free_after_run) {
        const std::unique_ptr<CallRecord> owned(record);
    }
}

// Waits for the call on the task thread. Made on a callback thread, it never waits for a task
// thread that waits for the caller: such a call, not started yet, is dropped and answers at once.
IrvosResearchStatus queue_and_wait(QalvoEyeTracker* eyetracker, CallRecord& call) {
    CallbackThread* caller = current_callback_thread();
    if (caller != nullptr && caller->waited_for()) {
        return dropped_call_status();
    }
    // Read before the wait: once the call has run, the tracker may be gone (a callback of it that
    // the call set off ended the program, and the library's stop freed every tracker).
    irvos_tasks_context_t* const tasks = eyetracker->tasks;
    irvos_tasks_task_t* task = irvos_tasks_task_add(tasks, run_call, &call);
    if (task == nullptr) {
        return QALVO_STATUS_FATAL_ERROR;
    }
    // Taken out at once when another thread began to wait for this one meanwhile.
    if (caller != nullptr) {
        caller->begin_call(task);
    }
    irvos_tasks_task_wait(task);
    const bool dropped = caller != nullptr && caller->end_call();
    irvos_tasks_task_release(tasks, task);
    if (call.ran) {
        return call.result;
    }
    // Not run: dropped for a thread that waited for this one, or with the task thread when the
    // tracker ended (the library's stop).
    return dropped ? dropped_call_status() : QALVO_STATUS_NOT_INITIALIZED;
}

IrvosResearchStatus queue_call(QalvoEyeTracker* eyetracker, CallRecord call, bool wait) {
    if (eyetracker == nullptr || eyetracker->tasks == nullptr) {
        return QALVO_STATUS_FATAL_ERROR;
    }
    if (wait) {
        return queue_and_wait(eyetracker, call);
    }
    call.free_after_run = true;
    std::unique_ptr<CallRecord> record(new (std::nothrow) CallRecord(call));
    if (record == nullptr) {
        return QALVO_STATUS_FATAL_ERROR;
    }
    irvos_tasks_task_t* task = irvos_tasks_task_add(eyetracker->tasks, run_call, record.get());
    if (task == nullptr) {
        return QALVO_STATUS_FATAL_ERROR;
    }
    record.release();  // freed by run_call
    irvos_tasks_task_release(eyetracker->tasks, task);
    return QALVO_STATUS_OK;
}

void run_periodic(void* argument) {
    auto* call = static_cast<PeriodicCall*>(argument);
    call->function(call->eyetracker, &call->eyetracker->device, call->data);
}

// The periodic-call list's release function: stops the task (a run in progress on another
// thread ends first) and frees the record.
void release_periodic(void* data) {
    const std::unique_ptr<PeriodicCall> call(static_cast<PeriodicCall*>(data));
    irvos_tasks_context_t* tasks = call->eyetracker->tasks;
    irvos_tasks_task_remove(tasks, call->task);
    if (!irvos_tasks_context_is_current(tasks)) {
        irvos_tasks_task_wait(call->task);
    }
    irvos_tasks_task_release(tasks, call->task);
}

void add_connection_check_locked(QalvoEyeTracker* eyetracker) {
    eyetracker->connection_check =
        irvos_tasks_task_add_periodic(eyetracker->tasks, check_connection, eyetracker, kConnectionCheckPeriodMs);
}

// Stops the connection check, waiting for a run in progress on another thread.
void remove_connection_check(QalvoEyeTracker* eyetracker) {
    const std::lock_guard lock(eyetracker->check_lock);
    irvos_tasks_task_t* check = eyetracker->connection_check;
    if (check == nullptr) {
        return;
    }
    irvos_tasks_task_remove(eyetracker->tasks, check);
    if (!irvos_tasks_context_is_current(eyetracker->tasks)) {
        irvos_tasks_task_wait(check);
    }
    irvos_tasks_task_release(eyetracker->tasks, check);
    eyetracker->connection_check = nullptr;
}

// On the task thread: the check starts again, due at once.
void restart_connection_check(void* argument) {
    auto* eyetracker = static_cast<QalvoEyeTracker*>(argument);
    if (eyetracker->ending.load()) {
        return;
    }
    remove_connection_check(eyetracker);
    const std::lock_guard lock(eyetracker->check_lock);
    add_connection_check_locked(eyetracker);
}

IrvosResearchStatus close_device(void* data) {
    auto* eyetracker = static_cast<QalvoEyeTracker*>(data);
    subscription_destroy_context(eyetracker, &eyetracker->device);
    return QALVO_STATUS_OK;
}

IrvosResearchStatus nothing(void*) { return QALVO_STATUS_OK; }

void free_pieces(std::unique_ptr<QalvoEyeTracker> eyetracker) {
    irvos_tasks_context_destroy(eyetracker->tasks);
    eyetracker->tasks = nullptr;
    if (eyetracker->device != nullptr) {
        // The task thread has ended; nothing else uses the device.
        subscription_destroy_context(eyetracker.get(), &eyetracker->device);
    }
    irvos_linked_list_destroy(eyetracker->periodic_calls);
    irvos_threads_cond_destroy(eyetracker->initialized);
}

constinit std::atomic<uint64_t> connections{0};

// Under the property lock: the status changes to `status`.
void note_status_locked(QalvoEyeTracker* eyetracker, IrvosResearchStatus status) {
    if (status == QALVO_STATUS_OK && eyetracker->status != QALVO_STATUS_OK) {
        eyetracker->connected_order = connections.fetch_add(1) + 1;
    }
    eyetracker->status = status;
}

void copy_property(const std::string& text, char value[IRVOS_RESEARCH_PROPERTY_SIZE]) {
    const size_t length = text.size() < IRVOS_RESEARCH_PROPERTY_SIZE - 1 ? text.size() : IRVOS_RESEARCH_PROPERTY_SIZE - 1;
    std::memcpy(value, text.data(), length);
    value[length] = '\0';
}

}  // namespace

QalvoEyeTracker* eyetracker_create_from_browser(const char* address, const char* found_by) {
    std::unique_ptr<QalvoEyeTracker> eyetracker(new (std::nothrow) QalvoEyeTracker);
    if (eyetracker == nullptr) {
        return nullptr;
    }
    eyetracker->address = address != nullptr ? address : "";
    eyetracker->found_by = found_by != nullptr ? found_by : "";
    eyetracker->initialized = irvos_threads_cond_create();
    eyetracker->periodic_calls = irvos_linked_list_create();
    eyetracker->tasks = irvos_tasks_context_create();
    if (eyetracker->initialized == nullptr || eyetracker->periodic_calls == nullptr || eyetracker->tasks == nullptr) {
        free_pieces(std::move(eyetracker));
        return nullptr;
    }
    {
        const std::lock_guard lock(eyetracker->check_lock);
        add_connection_check_locked(eyetracker.get());
    }
    return eyetracker.release();
}

QalvoEyeTracker* eyetracker_create(const char* address) { return eyetracker_create_from_browser(address, ""); }

void eyetracker_retire(QalvoEyeTracker* eyetracker) {
    eyetracker->ending.store(true);
    remove_connection_check(eyetracker);
    eyetracker_queue_device_closing(eyetracker, true);
    subscription_destroy(eyetracker);
    while (void* call = irvos_linked_list_get_first(eyetracker->periodic_calls)) {
        irvos_linked_list_remove(eyetracker->periodic_calls, call);
    }
}

void eyetracker_destroy(QalvoEyeTracker* eyetracker) {
    if (eyetracker == nullptr) {
        return;
    }
    eyetracker_retire(eyetracker);
    free_pieces(std::unique_ptr<QalvoEyeTracker>(eyetracker));
}

void eyetracker_get_property(QalvoEyeTracker* eyetracker, int32_t id, char value[IRVOS_RESEARCH_PROPERTY_SIZE]) {
    const std::lock_guard lock(eyetracker->property_lock);
    switch (id) {
        case IRVOS_RESEARCH_PROPERTY_ADDRESS: copy_property(eyetracker->address, value); break;
        case IRVOS_RESEARCH_PROPERTY_DEVICE_NAME: copy_property(eyetracker->device_name, value); break;
        case IRVOS_RESEARCH_PROPERTY_SERIAL_NUMBER: copy_property(eyetracker->serial_number, value); break;
        case IRVOS_RESEARCH_PROPERTY_MODEL: copy_property(eyetracker->model, value); break;
        case IRVOS_RESEARCH_PROPERTY_FIRMWARE_VERSION: copy_property(eyetracker->firmware_version, value); break;
        default: value[0] = '\0'; break;
    }
}

std::string eyetracker_get_address(QalvoEyeTracker* eyetracker) {
    const std::lock_guard lock(eyetracker->property_lock);
    return eyetracker->address;
}

std::string eyetracker_get_serial_number(QalvoEyeTracker* eyetracker) {
    const std::lock_guard lock(eyetracker->property_lock);
    return eyetracker->serial_number;
}

IrvosResearchCapabilities eyetracker_get_capabilities(QalvoEyeTracker* eyetracker) {
    const std::lock_guard lock(eyetracker->property_lock);
    return eyetracker->capabilities;
}

IrvosResearchStatus eyetracker_get_status(QalvoEyeTracker* eyetracker) {
    const std::lock_guard lock(eyetracker->property_lock);
    return eyetracker->status;
}

void eyetracker_set_device_name(QalvoEyeTracker* eyetracker, const char* name) {
    const std::lock_guard lock(eyetracker->property_lock);
    if (name != eyetracker->device_name.c_str()) {
        eyetracker->device_name = name != nullptr ? name : "";
    }
}

void eyetracker_set_data(QalvoEyeTracker* eyetracker, const char* name, const char* serial_number, const char* model,
                         const char* firmware_version, const char* found_by, IrvosResearchCapabilities capabilities,
                         IrvosResearchStatus status) {
    const std::lock_guard lock(eyetracker->property_lock);
    eyetracker_set_device_name(eyetracker, name);
    eyetracker->serial_number = serial_number;
    eyetracker->model = model;
    eyetracker->firmware_version = firmware_version;
    if (found_by != eyetracker->found_by.c_str()) {
        eyetracker->found_by = found_by;
    }
    eyetracker->capabilities = capabilities;
    note_status_locked(eyetracker, status);
    if (status != QALVO_STATUS_UNINITIALIZED) {
        irvos_threads_cond_signal(eyetracker->initialized);
    }
}

void eyetracker_set_status(QalvoEyeTracker* eyetracker, IrvosResearchStatus status) {
    const std::lock_guard lock(eyetracker->property_lock);
    const IrvosResearchStatus old = eyetracker->status;
    note_status_locked(eyetracker, status);
    if (status != QALVO_STATUS_UNINITIALIZED) {
        irvos_threads_cond_signal(eyetracker->initialized);
    } else if (old != QALVO_STATUS_UNINITIALIZED) {
        irvos_threads_cond_is_signaled(eyetracker->initialized);  // clears a signal of the old status
        irvos_tasks_task_t* restart = irvos_tasks_task_add(eyetracker->tasks, restart_connection_check, eyetracker);
        irvos_tasks_task_release(eyetracker->tasks, restart);
    }
}

void eyetracker_begin_attempt(QalvoEyeTracker* eyetracker) {
    const std::lock_guard lock(eyetracker->property_lock);
    note_status_locked(eyetracker, QALVO_STATUS_UNINITIALIZED);
    irvos_threads_cond_is_signaled(eyetracker->initialized);  // clears a signal of the old status
}

uint64_t eyetracker_get_connected_order(QalvoEyeTracker* eyetracker) {
    const std::lock_guard lock(eyetracker->property_lock);
    return eyetracker->connected_order;
}

IrvosResearchStatus eyetracker_ensure_initialized(QalvoEyeTracker* eyetracker) {
    // Woken by the event, and looking again now and then: with several waiters, one signal
    // wakes only one of them.
    constexpr int64_t kLookAgainMs = 250;
    CallbackThread* caller = current_callback_thread();
    for (;;) {
        const IrvosResearchStatus status = eyetracker_get_status(eyetracker);
        if (status != QALVO_STATUS_UNINITIALIZED) {
            return status;
        }
        // The check that would end the wait may itself wait for this thread, or never come.
        if (caller != nullptr && caller->waited_for()) {
            return dropped_call_status();
        }
        if (eyetracker->ending.load()) {
            return QALVO_STATUS_NOT_INITIALIZED;
        }
        irvos_threads_cond_wait(eyetracker->initialized, kLookAgainMs);
    }
}

IrvosResearchStatus eyetracker_set_address(QalvoEyeTracker* eyetracker, const char* address) {
    {
        const std::lock_guard lock(eyetracker->property_lock);
        if (address != eyetracker->address.c_str()) {
            eyetracker->address = address != nullptr ? address : "";
        }
    }
    return eyetracker_queue_device_closing(eyetracker, false);
}

IrvosResearchStatus eyetracker_queue_device_closing(QalvoEyeTracker* eyetracker, bool wait) {
    return eyetracker_call_no_context(eyetracker, close_device, eyetracker, wait);
}

IrvosResearchStatus eyetracker_call(QalvoEyeTracker* eyetracker, eyetracker_function_t function, void* data, bool wait) {
    return queue_call(eyetracker, CallRecord{eyetracker, function, nullptr, data, QALVO_STATUS_OK, false, false}, wait);
}

IrvosResearchStatus eyetracker_call_no_context(QalvoEyeTracker* eyetracker, eyetracker_function_no_context_t function,
                                               void* data, bool wait) {
    return queue_call(eyetracker, CallRecord{eyetracker, nullptr, function != nullptr ? function : nothing, data,
                                             QALVO_STATUS_OK, false, false},
                      wait);
}

IrvosResearchStatus eyetracker_periodic_call_add(QalvoEyeTracker* eyetracker, eyetracker_function_t function, void* data,
                                                 uint32_t period_ms, PeriodicCall** handle) {
    std::unique_ptr<PeriodicCall> call(new (std::nothrow) PeriodicCall{eyetracker, function, data, nullptr});
    if (call == nullptr || function == nullptr) {
        return QALVO_STATUS_FATAL_ERROR;
    }
    call->task = irvos_tasks_task_add_periodic(eyetracker->tasks, run_periodic, call.get(), period_ms);
    if (call->task == nullptr) {
        return QALVO_STATUS_FATAL_ERROR;
    }
    if (handle != nullptr) {
        *handle = call.get();
    }
    irvos_linked_list_add(eyetracker->periodic_calls, call.release(), release_periodic);
    return QALVO_STATUS_OK;
}

void eyetracker_periodic_call_remove(QalvoEyeTracker* eyetracker, PeriodicCall* handle) {
    irvos_linked_list_remove(eyetracker->periodic_calls, handle);
}
