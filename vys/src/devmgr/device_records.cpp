// The device records: look-up, creation, and the changes a module reports.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "src/core/sif_lock.h"
#include "vys/src/devmgr/internal/device_manager_types.h"
#include "vys/src/engine_log/engine_log.h"

using irvos::core::SifLock;

namespace irvos::vys {
namespace {

// Keeps the linked list of device records and applies to it the changes that modules report. A new
// record is fully built in private and then put at the head of the list; later changes find it by
// URL and update it in place. A removal only clears the module's device pointer and the queued
// samples, so subscribers stay registered and their streams can start again when the device
// returns. list_lock guards the head and device_lock the fields of one record; where both are
// held, list_lock is taken first. Text fields are copied at full width with a forced terminator.
template <size_t N>
void copy_text(char (&to)[N], const char (&from)[N]) {
    std::memcpy(to, from, N - 1);
    to[N - 1] = '\0';
}

// The record's own context, locks and tables; false after a logged failure.
bool make_parts(devmgr_t* devmgr, devmgr_device_t* device) {
    const vys_custom_log_t& log = devmgr->log;
    // One message serves all three streams. A plain function pointer takes the place of the three
    // callback types when the table's size is worked out for the log.
    const auto table_failed = [&](const char* name) {
        VYS_LOG_IN(log, VYS_LOG_LEVEL_ERROR, "add_device", "Allocation failed while creating %s! Size : %zu", name,
                   kInitialSubscriberCapacity * sizeof(Subscriber<void (*)()>));
        return false;
    };
    // Each stream needs two tables: the live one that subscribers join and leave, and the copy
    // that dispatch_device_data walks without a lock.
    if (!device->gaze_subscribers.init() || !device->gaze_copy.init()) return table_failed("gaze_point_subscribers");
    if (!device->presence_subscribers.init() || !device->presence_copy.init()) {
        return table_failed("user_presence_subscribers");
    }
    if (!device->head_pose_subscribers.init() || !device->head_pose_copy.init()) {
        return table_failed("head_pose_subscribers");
    }
    // The record has its own context, with a count of three for the three mutexes below. A fourth
    // lock would need a higher count.
    device->sif = sif_context_create(3, 0, 0, nullptr, 0);
    if (device->sif == nullptr) {
        VYS_LOG_IN(log, VYS_LOG_LEVEL_ERROR, "add_device", "Failed to create sif_context!");
        return false;
    }
    for (sif_mutex** mutex : {&device->device_lock, &device->data_lock, &device->subscriber_lock}) {
        *mutex = sif_mutex_create(device->sif);
        if (*mutex == nullptr) {
            VYS_LOG_IN(log, VYS_LOG_LEVEL_ERROR, "add_device", "Failed to create sif_mutex!");
            return false;
        }
    }
    return true;
}

// A module stream to start: under the device lock, when its table has subscribers and no module
// subscription runs. True when the module refused it.
template <typename Start>
bool start_if_waiting(StreamState& stream, Start start) {
    // False covers two cases, nothing to do and started well; only a refusal gives true. With
    // wanted set, running clear and a start that returns an error, running stays clear and the
    // next suitable change tries again.
    if (!stream.wanted || stream.running) return false;
    stream.running = start() == PLATMOD_ERROR_NO_ERROR;
    return !stream.running;
}

// A change that tells of a tracker the module serves again: not one whose upload starts, nor one
// that failed.
bool usable(uint32_t readiness) {
    // The same clamping as in update_device_data, so this decision agrees with the readiness
    // stored in the record.
    const uint32_t clamped = clamped_readiness(readiness);
    return clamped != PLATMOD_DEVICE_READINESS_UPGRADING_FIRMWARE && clamped != PLATMOD_DEVICE_READINESS_FAILED;
}

}  // namespace

// Walks the list from the newest record and compares URLs exactly, case included. The result is
// returned with no lock held; that works because records stay in place until the manager is
// destroyed. Callers must take device_lock again before they read fields that change.
devmgr_device_t* find_device(devmgr_t* devmgr, const char* url) {
    if (url == nullptr) {
        VYS_LOG(devmgr->log, VYS_LOG_LEVEL_ERROR, "[FATAL] Url is null!");
        return nullptr;
    }
    devmgr_device_t* device;
    {
        // Released before the walk, so list_lock is not held while waiting for a record's own
        // lock.
        SifLock lock(devmgr->list_lock);
        device = devmgr->devices;
    }
    while (device != nullptr) {
        SifLock lock(device->device_lock);
        if (std::strcmp(device->url, url) == 0) return device;
        device = device->next;
    }
    return nullptr;
}

// A null module_device is the one sign of a disconnected device. The lock is taken here, so the
// caller must not hold it already.
bool device_connected(devmgr_device_t* device) {
    SifLock lock(device->device_lock);
    return device->module_device != nullptr;
}

// Copies the reported state into the record under one hold of device_lock, so a reader sees the
// change whole or not at all. Information and streams are judged apart: a change may renew one and
// invalidate the other.
void update_device_data(devmgr_t* devmgr, devmgr_device_t* device, const platmod_device_change_t& change) {
    SifLock lock(device->device_lock);
    device->readiness = clamped_readiness(change.readiness);
    // Only exactly 1 counts as valid; 0, 2 or any other value clears the flag.
    if (change.info_valid == 1) {
        device->info_valid = 1;
        copy_text(device->info.serial_number, change.info.serial_number);
        copy_text(device->info.model, change.info.model);
        copy_text(device->info.generation, change.info.generation);
        copy_text(device->info.firmware_version, change.info.firmware_version);
        copy_text(device->info.extra_info, change.info.extra_info);
    } else {
        device->info_valid = 0;  // the old texts stay in place
    }
    if (change.streams_valid == 1) {
        device->streams_valid = 1;
        uint32_t count = change.stream_count;
        // The count comes from the module and bounds the loop below, so it is cut to the size of
        // the array first. A report of one stream too many is logged and its last entry dropped.
        if (count > PLATMOD_MAX_STREAMS) {
            VYS_LOG(devmgr->log, VYS_LOG_LEVEL_ERROR,
                    "A stream supported count of %u was reported, but we can only store %u streams", count,
                    PLATMOD_MAX_STREAMS);
            count = PLATMOD_MAX_STREAMS;
        }
        for (uint32_t i = 0; i < count; ++i) {
            // An unknown id is replaced, not skipped, so the stored positions and count still
            // match the module's list.
            device->streams[i] = change.streams[i] < kFirstUnknownStream ? change.streams[i] : kUnsupportedStream;
        }
        device->stream_count = count;
    } else {
        device->streams_valid = 0;
    }
}

// Builds the record for a device not in the list yet; it does not look for an older record with
// the same URL. No stream is started because a new record has no subscribers.
void add_device(devmgr_t* devmgr, const devmgr_device_event_t& event) {
    std::unique_ptr<devmgr_device_t> device;
    try {
        device = std::make_unique<devmgr_device_t>();
    } catch (const std::bad_alloc&) {
        VYS_LOG(devmgr->log, VYS_LOG_LEVEL_ERROR, "Allocation failed on devmgr_device_t! Size : %zu",
                sizeof(devmgr_device_t));
        return;
    }
    device->module = event.module;
    device->module_device = event.device;
    // Always leaves a terminator and cuts a URL that does not fit.
    std::snprintf(device->url, sizeof device->url, "%s", event.change.url);
    // The module streams get the address of this member and reach the record through it, so the
    // record must stay where it was allocated. Releasing the unique_ptr later does not move it.
    device->callback_context = {devmgr, device.get()};
    if (!make_parts(devmgr, device.get())) {
        // destroy_device also handles a partly built record: it destroys the locks and the
        // context, which deleting the record alone would not show to do.
        destroy_device(device.release());
        return;
    }
    // Needs device_lock, so it can run only after make_parts. It still comes before the record is
    // in the list, so nobody finds a record without its data.
    update_device_data(devmgr, device.get(), event.change);
    devmgr_device_t* record = device.release();
    SifLock list_lock(devmgr->list_lock);
    SifLock device_lock(record->device_lock);
    // The link is set before the head is moved, so a walk that starts at the new head reaches the
    // older records.
    record->next = devmgr->devices;
    devmgr->devices = record;
}

// Applies a removal. The record, its subscriber tables and the wanted flags stay, which is what
// lets restart_after_reconnect resume the streams.
void reset_device(devmgr_t* devmgr, const devmgr_device_event_t& event) {
    devmgr_device_t* device = find_device(devmgr, event.change.url);
    if (device == nullptr) {
        VYS_LOG(devmgr->log, VYS_LOG_LEVEL_WARNING, "Device %s could not be found.", event.change.url);
        return;
    }
    update_device_data(devmgr, device, event.change);
    {
        // Samples still queued belong to the connection that ended and are dropped here, before
        // they can be delivered. data_lock is released before device_lock is taken.
        SifLock lock(device->data_lock);
        device->gaze_ring.clear();
        device->presence_ring.clear();
        device->head_pose_ring.clear();
    }
    SifLock lock(device->device_lock);
    device->module_device = nullptr;
    // A removal ends every subscription in the module.
    device->gaze_stream.running = device->presence_stream.running = device->head_pose_stream.running = false;
}

// Applies a change to a known device without touching its module_device. A change to the upgrading
// or failed state updates the data and starts no stream.
void update_device_readiness(devmgr_t* devmgr, const devmgr_device_event_t& event) {
    devmgr_device_t* device = find_device(devmgr, event.change.url);
    if (device == nullptr) {
        VYS_LOG(devmgr->log, VYS_LOG_LEVEL_WARNING, "Device %s could not be found.", event.change.url);
        return;
    }
    update_device_data(devmgr, device, event.change);
    // A module that reconnects a tracker reports it as a change: streams it refused meanwhile
    // start now.
    if (usable(event.change.readiness)) start_waiting_streams(devmgr, device, "update_device_readiness");
}

void restart_after_reconnect(devmgr_t* devmgr, devmgr_device_t* device, const devmgr_device_event_t& event) {
    {
        // Both steps must precede start_waiting_streams, which gives up on a null device and skips
        // a stream marked as running. A gaze stream still marked from the old connection would
        // otherwise stay silent.
        SifLock lock(device->device_lock);
        device->module_device = event.device;
        // A device added again holds no subscription in the module.
        device->gaze_stream.running = device->presence_stream.running = device->head_pose_stream.running = false;
    }
    update_device_data(devmgr, device, event.change);
    start_waiting_streams(devmgr, device, "restart_after_reconnect");
}

void start_waiting_streams(devmgr_t* devmgr, devmgr_device_t* device, const char* function) {
    const char* failed[3];
    size_t failures = 0;
    {
        // Held across all three module calls, so a subscribe on another thread sees each stream
        // either not yet tried or settled, and the same stream is not started twice.
        SifLock lock(device->device_lock);
        platform_module_device_t* module_device = device->module_device;
        if (module_device == nullptr) return;
        callback_context_t* context = &device->callback_context;
        if (start_if_waiting(device->gaze_stream, [&] {
                return platmod_gaze_point_subscribe(module_device, gaze_point_callback, context);
            })) {
            failed[failures++] = "gaze";
        }
        if (start_if_waiting(device->presence_stream, [&] {
                return platmod_user_presence_subscribe(module_device, user_presence_callback, context);
            })) {
            failed[failures++] = "user presence";
        }
        if (start_if_waiting(device->head_pose_stream, [&] {
                return platmod_head_pose_subscribe(module_device, head_pose_callback, context);
            })) {
            failed[failures++] = "head pose";
        }
    }
    // Failures are collected above and logged here, after device_lock is released. The array has
    // three places, one per stream; a fourth stream needs a fourth place.
    for (size_t i = 0; i < failures; ++i) {
        VYS_LOG_IN(devmgr->log, VYS_LOG_LEVEL_ERROR, function, "Failed to start %s stream on device %s.", failed[i],
                   device->url);
    }
}

// Expects a record that no module can still call into and no list still leads to. The null tests
// serve records whose creation stopped halfway; the mutexes go before their context, and the
// memory last.
void destroy_device(devmgr_device_t* device) {
    std::unique_ptr<devmgr_device_t> owned(device);
    for (sif_mutex* mutex : {device->device_lock, device->data_lock, device->subscriber_lock}) {
        if (mutex != nullptr) sif_mutex_destroy(mutex);
    }
    if (device->sif != nullptr) sif_context_destroy(device->sif);
}

}  // namespace irvos::vys
