// Creating and destroying the device manager, its queries, and the callbacks every module gets.
#include <cstring>
#include <memory>
#include <new>

#include "src/core/sif_lock.h"
#include "vys/modules/platmod_spec/module_scan.h"
#include "vys/src/devmgr/internal/device_manager_types.h"
#include "vys/src/engine_log/engine_log.h"

using irvos::core::SifLock;

namespace irvos::vys {
namespace {

// Builds the manager, tears it down and answers questions about the device list. Creation runs in
// stages: the manager's own locks, events and tables, then the platform modules, then the
// processing thread. A failure at any stage goes through the same release function that ends a
// healthy manager. The callbacks handed to the modules receive the manager as their context, or
// its sif context for the clock; device changes are queued under event_lock and announced by
// data_event. The queries take the list head under list_lock and then read each record under its
// own device_lock.
constexpr const char* kThreadName = "devmgr processing_thread";

// Releases whatever of the manager was made, in an order that keeps every callback target alive
// while something may still call it: the thread first, then the modules (whose threads deliver
// into the device records), then the records, then the manager's own parts.
void release(devmgr_t* devmgr) {
    // Owns the manager until the end of the function, so its memory goes last, after every step
    // below has used it. The null tests let this run on a half-built manager too.
    std::unique_ptr<devmgr_t> owned(devmgr);
    if (devmgr->thread != nullptr) {
        // The exit event has to come before the join, which waits until the thread has returned.
        sif_simp_event_signal(devmgr->exit_event);
        sif_thread_join(devmgr->thread);
    }
    for (platform_module_t* module : devmgr->modules) platmod_destroy(module);
    devmgr->modules.clear();
    for (devmgr_device_t* device = devmgr->devices; device != nullptr;) {
        // The link is read first because destroy_device frees the record that holds it.
        devmgr_device_t* next = device->next;
        destroy_device(device);
        device = next;
    }
    // Locks and events outlive the modules because device_callback and platmod_log_callback use
    // them until platmod_destroy has run. They go before the context they were created from.
    for (sif_mutex* mutex : {devmgr->list_lock, devmgr->event_lock, devmgr->list_subscriber_lock, devmgr->log_lock}) {
        if (mutex != nullptr) sif_mutex_destroy(mutex);
    }
    for (sif_event* event : {devmgr->data_event, devmgr->exit_event}) {
        if (event != nullptr) sif_event_destroy(event);
    }
    if (devmgr->sif != nullptr) sif_context_destroy(devmgr->sif);
}

// The manager's own locks, events and tables; false after a logged failure.
bool make_parts(devmgr_t* devmgr) {
    const vys_custom_log_t& log = devmgr->log;
    // The counts match what is made from this context: four mutexes, two events and one thread.
    // Adding another lock or event to the loops below means raising them too.
    devmgr->sif = sif_context_create(4, 2, 1, nullptr, 0);
    if (devmgr->sif == nullptr) {
        VYS_LOG_IN(log, VYS_LOG_LEVEL_ERROR, "devmgr_create", "Failed to create sif context");
        return false;
    }
    // The loop stops at the first failure. Pointers already stored stay in the manager, and
    // release destroys exactly those that are not null.
    for (sif_mutex** mutex : {&devmgr->list_lock, &devmgr->event_lock, &devmgr->list_subscriber_lock, &devmgr->log_lock}) {
        *mutex = sif_mutex_create(devmgr->sif);
        if (*mutex == nullptr) {
            VYS_LOG_IN(log, VYS_LOG_LEVEL_ERROR, "devmgr_create", "Failed to create sif mutex");
            return false;
        }
    }
    for (sif_event** event : {&devmgr->data_event, &devmgr->exit_event}) {
        *event = sif_event_create(devmgr->sif, 1);
        if (*event == nullptr) {
            VYS_LOG_IN(log, VYS_LOG_LEVEL_ERROR, "devmgr_create", "Failed to create sif event");
            return false;
        }
    }
    if (!devmgr->list_subscribers.init() || !devmgr->list_subscriber_copy.init()) {
        VYS_LOG_IN(log, VYS_LOG_LEVEL_ERROR, "devmgr_create",
                   "Allocation failed on device_list_changes_subscribers! Size : %zu",
                   kInitialSubscriberCapacity * sizeof(Subscriber<devmgr_device_list_change_callback_t>));
        return false;
    }
    try {
        // Only room is reserved here; the vector stays empty until the scan fills it.
        devmgr->modules.reserve(kInitialModuleCapacity);
    } catch (const std::bad_alloc&) {
        VYS_LOG_IN(log, VYS_LOG_LEVEL_ERROR, "devmgr_create", "Allocation failed on platmods! Size : %zu",
                   kInitialModuleCapacity * sizeof(platform_module_t*));
        return false;
    }
    return true;
}

}  // namespace

// Entry point for device changes, called by a module. It touches no device record: the change is
// queued and the processing thread applies it later.
void device_callback(platform_module_t* module, platform_module_device_t* device, const platmod_device_change_t* change,
                     void* context) {
    auto* devmgr = static_cast<devmgr_t*>(context);
    if (devmgr == nullptr || change == nullptr) return;
    {
        SifLock lock(devmgr->event_lock);
        // The change is copied whole, so the queued event does not depend on the module's record
        // after the call returns.
        devmgr_device_event_t event{module, device, *change};
        // The texts are used as C strings from here on; a module that filled a field to its end
        // does not make the manager read past it.
        event.change.url[sizeof event.change.url - 1] = '\0';
        devmgr->events.put(event);
    }
    // Signalled after the lock is released, so the woken thread does not have to wait for this one
    // to let go of event_lock.
    sif_simp_event_signal(devmgr->data_event);
}

// Passes a module's text on to the engine's log function. The function and its context are copied
// as a pair under log_lock and called after it is released, so a log function that takes its time,
// or causes another log line, does not hold the lock.
void platmod_log_callback(platmod_log_level_t level, const char* text, void* context) {
    auto* devmgr = static_cast<devmgr_t*>(context);
    if (devmgr == nullptr || text == nullptr) return;
    vys_custom_log_t log;
    {
        SifLock lock(devmgr->log_lock);
        log = devmgr->log;
    }
    if (log.log_func == nullptr) return;
    // Error is the starting value, so a level not listed in the switch is reported as an error
    // instead of being lost.
    vys_log_level_t converted = VYS_LOG_LEVEL_ERROR;
    switch (level) {
        case PLATMOD_LOG_LEVEL_WARNING: converted = VYS_LOG_LEVEL_WARNING; break;
        case PLATMOD_LOG_LEVEL_INFO: converted = VYS_LOG_LEVEL_INFO; break;
        case PLATMOD_LOG_LEVEL_DEBUG:
        // Trace has no case of its own in the result: it is folded into debug.
        case PLATMOD_LOG_LEVEL_TRACE: converted = VYS_LOG_LEVEL_DEBUG; break;
        default: break;
    }
    log.log_func(log.log_context, converted, text);
}

// Clock given to the modules. The context is the manager's sif context, not the manager itself;
// without one the time is 0.
int64_t devmgr_system_clock(void* context) {
    return context != nullptr ? sif_get_timestamp_us(static_cast<const sif_context*>(context)) : 0;
}

}  // namespace irvos::vys

using namespace irvos::vys;

extern "C" bool devmgr_create(devmgr_t** out, uint8_t fw_upgrade_allowed, vys_custom_log_t log,
                              const char* platform_modules_path) {
    // Tested before everything else because each later failure is reported through this function.
    if (log.log_func == nullptr) return false;
    if (out == nullptr) {
        VYS_LOG(log, VYS_LOG_LEVEL_ERROR, "[FATAL] DevMgr container is null!");
        return false;
    }
    *out = nullptr;
    devmgr_t* devmgr = nullptr;
    try {
        // Kept as a raw pointer from here on: a failed creation must go through release, which
        // also ends the modules and destroys the locks, and not through a plain delete.
        devmgr = std::make_unique<devmgr_t>().release();
    } catch (const std::bad_alloc&) {
        VYS_LOG(log, VYS_LOG_LEVEL_ERROR, "Allocation failed on devmgr_t! Size : %zu", sizeof(devmgr_t));
        return false;
    }
    devmgr->log = log;
    devmgr->platform_modules_path = platform_modules_path;
    devmgr->fw_upgrade_allowed = fw_upgrade_allowed;
    if (!make_parts(devmgr)) {
        release(devmgr);
        return false;
    }

    // The callbacks in this record use event_lock, log_lock, data_event and the sif context, so
    // make_parts must have succeeded before the record is handed out. Any non-zero upgrade flag
    // becomes 1, so 5 is passed on as 1.
    const ModuleScan scan{platform_modules_path,
                          fw_upgrade_allowed != 0 ? 1u : 0u,
                          devmgr->log,
                          &device_callback,
                          devmgr,
                          {&platmod_log_callback, devmgr},
                          {&devmgr_system_clock, devmgr->sif}};
    // No result is tested: a manager with no module at all is still created. The scan comes before
    // the thread starts, so the module vector is filled while no processing thread exists.
    platform_file_enum(scan, devmgr->modules);

    // A manager without its thread would accept subscribers and never serve them: that is a
    // failed creation, not a successful one.
    devmgr->thread = sif_thread_create(devmgr->sif, &devmgr_processing_thread_proc, nullptr, kThreadName, devmgr);
    // The modules may be loaded by now, so release destroys them as well. The caller's pointer is
    // still null at this point and is set only on full success.
    if (devmgr->thread == nullptr) {
        VYS_LOG(log, VYS_LOG_LEVEL_ERROR, "Failed to create sif thread");
        release(devmgr);
        return false;
    }
    *out = devmgr;
    return true;
}

// The pointer is dead after this call, and so is every device record reached through it.
extern "C" void devmgr_destroy(devmgr_t* devmgr) {
    if (devmgr != nullptr) release(devmgr);
}

extern "C" bool devmgr_device_exists(devmgr_t* devmgr, const char* url) {
    if (devmgr == nullptr) return false;
    devmgr_device_t* device = find_device(devmgr, url);
    if (device == nullptr) {
        // find_device has already logged a null URL, so only a real one is reported here, which
        // also keeps a null out of the %s.
        if (url != nullptr) VYS_LOG(devmgr->log, VYS_LOG_LEVEL_WARNING, "Device %s could not be found!", url);
        return false;
    }
    // A record outlives its connection, so finding one is not enough. The answer holds for the
    // moment of the call; the device may come or go right after.
    return device_connected(device);
}

extern "C" void devmgr_enumerate_devices(devmgr_t* devmgr, devmgr_device_list_change_callback_t receiver,
                                         void* receiver_context, uint64_t handle) {
    if (devmgr == nullptr || receiver == nullptr) return;
    // Read once, so all devices of one enumeration carry the same time.
    const int64_t timestamp_us = sif_get_timestamp_us(devmgr->sif);
    devmgr_device_t* device;
    {
        // Only the head needs this lock. New records are put in front of it, so a device added
        // during the walk is not visited.
        SifLock lock(devmgr->list_lock);
        device = devmgr->devices;
    }
    while (device != nullptr) {
        char url[PLATMOD_URL_SIZE];
        uint32_t readiness;
        bool connected;
        devmgr_device_t* next;
        {
            // Everything the receiver needs, and the link to the next record, is copied under the
            // lock. The receiver then runs with no lock held and may call back into the manager.
            SifLock lock(device->device_lock);
            std::memcpy(url, device->url, sizeof url);
            readiness = device->readiness;
            connected = device->module_device != nullptr;
            next = device->next;
        }
        if (connected) receiver(url, timestamp_us, DEVMGR_DEVICE_ADDED, readiness, receiver_context, handle);
        device = next;
    }
}

extern "C" bool devmgr_get_device_info(devmgr_t* devmgr, const char* url, platmod_device_info_t* device_info) {
    if (devmgr == nullptr) return false;
    if (url == nullptr || device_info == nullptr) {
        VYS_LOG(devmgr->log, VYS_LOG_LEVEL_ERROR, "[FATAL] Invalid parameter url : %p device info : %p",
                static_cast<const void*>(url), static_cast<void*>(device_info));
        return false;
    }
    devmgr_device_t* device = find_device(devmgr, url);
    if (device == nullptr) {
        VYS_LOG(devmgr->log, VYS_LOG_LEVEL_WARNING, "Device %s could not be found!", url);
        return false;
    }
    SifLock lock(device->device_lock);
    // The caller's record is left untouched when there is no valid information.
    if (device->info_valid == 0) return false;
    *device_info = device->info;
    return true;
}

extern "C" bool devmgr_stream_supported(devmgr_t* devmgr, const char* url, uint32_t stream_id) {
    if (devmgr == nullptr) return false;
    if (url == nullptr) {
        VYS_LOG(devmgr->log, VYS_LOG_LEVEL_ERROR, "[FATAL] Url is null!");
        return false;
    }
    devmgr_device_t* device = find_device(devmgr, url);
    if (device == nullptr) {
        VYS_LOG(devmgr->log, VYS_LOG_LEVEL_WARNING, "Device %s could not be found!", url);
        return false;
    }
    // update_device_data stores this mark in place of each unknown id, so without the test a query
    // for the mark itself would match such an entry.
    if (stream_id == kUnsupportedStream) return false;  // the mark of ids the manager does not know
    SifLock lock(device->device_lock);
    // The list keeps its old entries after a change without valid streams, so the flag must be
    // tested before the loop.
    if (device->streams_valid == 0) return false;
    for (uint32_t i = 0; i < device->stream_count; ++i) {
        if (device->streams[i] == stream_id) return true;
    }
    return false;
}
