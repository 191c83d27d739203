// QalvoEyeTracker: one object per tracker address, with its identity, capabilities and status,
// a task thread on which all work with the tracker runs in order, the client runtime device it
// opens on demand, and a connection check every 2,000 ms.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "research/internal/linked_list.h"
#include "research/internal/tasks.h"
#include "research/internal/threads.h"
#include "research/irvos_research.h"
#include "src/api/irvos.h"

inline constexpr uint32_t kConnectionCheckPeriodMs = 2000;
inline constexpr int64_t kCreateRetryDelayMs = 200;

struct QalvoEyeTracker {
    // Guarded by property_lock: the strings, capabilities and status.
    std::recursive_mutex property_lock;
    std::string address;  // property 0
    std::string device_name;
    std::string serial_number;  // empty until the first connection
    std::string model;
    std::string firmware_version;
    std::string found_by;  // the search that reported it, or empty
    IrvosResearchCapabilities capabilities = 0;
    IrvosResearchStatus status = QALVO_STATUS_UNINITIALIZED;

    irvos_threads_cond_t* initialized = nullptr;  // signalled whenever the status is set to anything but 12
    irvos_tasks_context_t* tasks = nullptr;

    // Touched only on the task thread.
    irvos_device_t* device = nullptr;
    IrvosResearchStatus last_check_result = QALVO_STATUS_OK;
    // Trackers tried again by the check after a failure: the pause before the next attempt (0 while
    // none is due) and when it is due.
    int64_t retry_pause_ms = 0;
    int64_t next_retry_ms = 0;

    // Set when the tracker list names the tracker or the program was given its handle: the check
    // tries it again after a loss, since no search reports it again.
    std::atomic<bool> keep_trying{false};
    // Set once the program may hold the handle (a search list or qalvo_get_eyetracker gave it).
    std::atomic<bool> handed_out{false};
    // Program calls that work with the object without holding its handle yet (qalvo_get_eyetracker).
    std::atomic<int32_t> users{0};
    // Rises each time the status becomes 0 from another one: the connected list comes in this order.
    uint64_t connected_order = 0;  // guarded by property_lock

    std::recursive_mutex check_lock;
    irvos_tasks_task_t* connection_check = nullptr;  // guarded by check_lock

    irvos_linked_list_t* periodic_calls = nullptr;

    // When the tracker cache found this object to be another one's duplicate: that object, which
    // calls on this one's handle act on. Set once, under the cache mutex.
    std::atomic<QalvoEyeTracker*> merged_into{nullptr};
    // Set when the object starts to end: no connection check starts again.
    std::atomic<bool> ending{false};
};

// Work run on a tracker's task thread: with the device field (opened first) or with its data only.
typedef IrvosResearchStatus (*eyetracker_function_t)(QalvoEyeTracker* eyetracker, irvos_device_t** device, void* data);
typedef IrvosResearchStatus (*eyetracker_function_no_context_t)(void* data);

// A new object: strings empty but the address and found-by name, status 12, its task thread
// running and its connection check due at once. Null when any piece cannot be made.
QalvoEyeTracker* eyetracker_create_from_browser(const char* address, const char* found_by);
QalvoEyeTracker* eyetracker_create(const char* address);
// Ends the object: its connection check, device, subscriptions, periodic calls and task thread.
// Never called on the object's own task thread.
void eyetracker_destroy(QalvoEyeTracker* eyetracker);
// The first half of eyetracker_destroy, for a duplicate that stays allocated for the handles
// programs hold: its connection check, device, subscriptions and periodic calls end; its task
// thread stays.
void eyetracker_retire(QalvoEyeTracker* eyetracker);

// Property `id` (0 to 4) as at most 127 characters and a terminator; an unknown id gives "".
void eyetracker_get_property(QalvoEyeTracker* eyetracker, int32_t id, char value[IRVOS_RESEARCH_PROPERTY_SIZE]);
std::string eyetracker_get_address(QalvoEyeTracker* eyetracker);
std::string eyetracker_get_serial_number(QalvoEyeTracker* eyetracker);
IrvosResearchCapabilities eyetracker_get_capabilities(QalvoEyeTracker* eyetracker);
IrvosResearchStatus eyetracker_get_status(QalvoEyeTracker* eyetracker);
void eyetracker_set_device_name(QalvoEyeTracker* eyetracker, const char* name);
void eyetracker_set_data(QalvoEyeTracker* eyetracker, const char* name, const char* serial_number, const char* model,
                         const char* firmware_version, const char* found_by, IrvosResearchCapabilities capabilities,
                         IrvosResearchStatus status);
// Any status but 12 signals the initialised event; moving into 12 from another status clears it
// and restarts the connection check at once.
void eyetracker_set_status(QalvoEyeTracker* eyetracker, IrvosResearchStatus status);
// On the task thread inside the connection check: status 12 for the attempt the check is about to
// make (the check is not restarted).
void eyetracker_begin_attempt(QalvoEyeTracker* eyetracker);
// When the status last became 0 (0 while never connected), under the property lock.
uint64_t eyetracker_get_connected_order(QalvoEyeTracker* eyetracker);
// Waits while the status is 12, then answers the status.
IrvosResearchStatus eyetracker_ensure_initialized(QalvoEyeTracker* eyetracker);
// Replaces the address and closes the device (the next call opens it at the new address); 1 when
// that cannot be queued.
IrvosResearchStatus eyetracker_set_address(QalvoEyeTracker* eyetracker, const char* address);

// Runs `function` on the task thread after making sure the device is open; with `wait` the
// caller blocks and gets its result, without it the answer is 0. 1 when it cannot be queued.
IrvosResearchStatus eyetracker_call(QalvoEyeTracker* eyetracker, eyetracker_function_t function, void* data, bool wait);
IrvosResearchStatus eyetracker_call_no_context(QalvoEyeTracker* eyetracker, eyetracker_function_no_context_t function,
                                               void* data, bool wait);

struct PeriodicCall;
// function(tracker, &device, data) every `period_ms` on the task thread, the first run due now.
IrvosResearchStatus eyetracker_periodic_call_add(QalvoEyeTracker* eyetracker, eyetracker_function_t function, void* data,
                                                 uint32_t period_ms, PeriodicCall** handle);
// Stops it; a run in progress on another thread ends first.
void eyetracker_periodic_call_remove(QalvoEyeTracker* eyetracker, PeriodicCall* handle);

// Connection supervision, on the task thread (eyetracker_connection.cpp).
IrvosResearchStatus ensure_connected(QalvoEyeTracker* eyetracker);
void update_device_info(QalvoEyeTracker* eyetracker);
void check_connection(void* eyetracker);
// Closes the device on the task thread without waiting; 1 when that cannot be queued.
IrvosResearchStatus eyetracker_queue_device_closing(QalvoEyeTracker* eyetracker, bool wait);
