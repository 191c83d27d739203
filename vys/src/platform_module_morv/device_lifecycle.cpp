// Reconnection (its connection made on the record's connector, connection_attempt.cpp), the end of
// a connection, removal and the firmware states of the upgrade handler.
#include "vys/src/platform_module_morv/module_context.h"
#include "vys/src/platform_module_morv/module_log.h"
#include "vys/src/platform_module_morv/readiness.h"

namespace irvos::platmod {
namespace {

// Takes a device's connection down and brings it back. A lost connection is first only marked;
// reconnect_device then stops the record's threads and starts an attempt, and finish_reconnect
// acts on its outcome by scheduling a retry, removing the device or reporting it connected.
// Removal also ends the subscriptions, which a reconnection keeps. Connection state is guarded by
// state_mutex, subscriptions by callback_mutex and the image slots by image_mutex, taken here one
// after another and not nested.
void stop_thread(sif_event* exit_event, sif_thread*& thread) {
    if (thread == nullptr) return;
    // Signalled before the join, which would otherwise wait for a thread that was not told to
    // leave.
    if (exit_event != nullptr) sif_simp_event_signal(exit_event);
    sif_thread_join(thread);
    // A null thread makes a second stop do nothing, as when a device is removed after its
    // reconnection already stopped the threads.
    thread = nullptr;
}

void release_event(sif_event*& event) {
    if (event != nullptr) sif_event_destroy(event);
    event = nullptr;
}

}  // namespace

void stop_device_threads(platmod_device_t* record) {
    stop_thread(record->processing_exit_event, record->processing_thread);
    stop_thread(record->head_pose_exit_event, record->head_pose_thread);
    {
        scoped_lock_t lock(record->image_mutex);
        // Done after both joins, so neither thread can still be working on a slot when it is
        // marked.
        for (ImageSlot& slot : record->image_slots) slot.processed = 1;
    }
    // The subscriptions stay: a reconnection starts their streams again (on_connected).
    scoped_lock_t lock(record->state_mutex);
    record->info_valid = 0;
}

void mark_disconnected(platmod_device_t* record) {
    {
        scoped_lock_t lock(record->state_mutex);
        record->connected = 0;
    }
    scoped_lock_t lock(record->callback_mutex);
    // With both marks at 0, an unsubscribe clears its callback and succeeds without calling the
    // tracker.
    record->streams_settled = 0;
}

// Takes the request under the lock but acts on it after release: start_attempt runs the whole
// attempt on this thread when it cannot create a connector, and that can take seconds.
void reconnect_device(platmod_t* module, platmod_device_t* record) {
    tracker_t* tracker = nullptr;
    bool needs_tracker = false;
    {
        scoped_lock_t lock(record->state_mutex);
        needs_tracker = record->needs_tracker != 0;
        record->needs_tracker = 0;
        tracker = record->tracker;
        // The tracker answered only in bootloader mode and has been upgraded: it gets its tracker now.
        if (needs_tracker) record->tracker = nullptr;
    }
    if (needs_tracker) {
        // Destroyed before the attempt starts, because the attempt builds the new tracker in the
        // record's own tracker_storage.
        if (tracker != nullptr) tracker_destroy(tracker);
        start_attempt(module, record, AttemptKind::kCreate, nullptr);
        return;
    }
    // A tracker in use keeps its place among the trackers the module serves while it reconnects:
    // its events stay, so a tracker plugged meanwhile is refused as any sixth is.
    stop_device_threads(record);
    if (tracker != nullptr) start_attempt(module, record, AttemptKind::kReconnect, tracker);
}

void finish_reconnect(platmod_t* module, platmod_device_t* record, const Attempt& attempt) {
    if (attempt.kind == AttemptKind::kCreate) {
        if (attempt.created != TRACKER_ERROR_NO_ERROR) {
            device_unplugged(module, record);
            return;
        }
        scoped_lock_t lock(record->state_mutex);
        // Stored before the reconnect result is looked at: if only that step failed, the record
        // keeps its new tracker and a later pass reconnects it instead of creating another.
        record->tracker = attempt.tracker;
    }
    if (attempt.reconnected != TRACKER_ERROR_NO_ERROR) {
        // Tried again after a pause; a tracker that keeps failing alike is logged once.
        retry_later(record);
        // Three failures in a row with the same error give one line; a different error, or the
        // first failure after a success, gives a new one.
        if (record->logged_failure != attempt.reconnected) {
            record->logged_failure = attempt.reconnected;
            PLATMOD_LOG_IN(module->logging, PLATMOD_LOG_LEVEL_WARNING, "reconnect_device",
                           "Failed to reconnect to device %s (%s); retrying", record->url,
                           tracker_string_from_error(attempt.reconnected));
        }
        return;
    }
    forget_failures(record);
    stop_streams_left_behind(record);
    if (!start_threads(module, record)) {
        device_unplugged(module, record);
        return;
    }
    {
        scoped_lock_t lock(record->state_mutex);
        // Set only once the threads run, since from here the entry points hand out the tracker,
        // and before the report, so that a reader of the display area is not turned away.
        record->connected = 1;
    }
    report_change(module, record, PLATMOD_DEVICE_CHANGED, compute_readiness(record));
}

void device_cleanup_connection(platmod_device_t* record) {
    stop_device_threads(record);
    // The events go after the joins, because stopping a thread signals its exit event.
    release_event(record->processing_exit_event);
    release_event(record->head_pose_exit_event);
    scoped_lock_t lock(record->image_mutex);
    release_event(record->image_event);
}

void device_unplugged_internal(platmod_device_t* record) {
    device_cleanup_connection(record);
    {
        scoped_lock_t lock(record->state_mutex);
        record->firmware_state = 0;
        record->failed = 0;
        record->upgrading = 0;
        record->connected = 0;
        record->taken_up = 0;
        record->hold = 0;
        record->needs_tracker = 0;
    }
    scoped_lock_t lock(record->callback_mutex);
    record->streams_settled = 0;
    record->gaze_point_callback = nullptr;
    record->gaze_point_context = nullptr;
    record->user_presence_callback = nullptr;
    record->user_presence_context = nullptr;
    record->head_pose_callback = nullptr;
    record->head_pose_context = nullptr;
}

void device_unplugged(platmod_t* module, platmod_device_t* record) {
    // Time and readiness are taken before the teardown, so the report describes the device as it
    // was and its time leaves out the wait for the threads.
    const int64_t now = module_clock_us(module);
    const platmod_device_readiness_t readiness = compute_readiness(record);
    device_unplugged_internal(record);
    forget_failures(record);
    module->slots_freed.fetch_add(1);
    report_change_at(module, record, PLATMOD_DEVICE_REMOVED, readiness, now);
}

// Stores each state and reports only the change into uploading or failed: uploading, uploading,
// failed gives two reports. The old state is read and replaced under one lock, and the reports are
// made after its release.
void fwstate_callback(const char* url, fwupg_state_t state, void* context) {
    auto* module = static_cast<platmod_t*>(context);
    if (url == nullptr) {
        PLATMOD_LOG(module->logging, PLATMOD_LOG_LEVEL_ERROR, "[FATAL] Null URL!");
        return;
    }
    platmod_device_t* record = find_device(module, url);
    if (record == nullptr) {
        PLATMOD_LOG(module->logging, PLATMOD_LOG_LEVEL_WARNING, "Device %s removed during firmware upgrade", url);
        return;
    }
    uint32_t old_state;
    {
        scoped_lock_t lock(record->state_mutex);
        old_state = record->firmware_state;
        record->firmware_state = state;
        record->upgrading = 1;
    }
    if (state == FWUPG_STATE_UPLOADING && old_state != FWUPG_STATE_UPLOADING) {
        report_change(module, record, PLATMOD_DEVICE_CHANGED, PLATMOD_DEVICE_READINESS_UPGRADING_FIRMWARE);
        PLATMOD_LOG(module->logging, PLATMOD_LOG_LEVEL_INFO, "Uploading new firmware to device %s", url);
    } else if (state == FWUPG_STATE_FAILED && old_state != FWUPG_STATE_FAILED) {
        report_change(module, record, PLATMOD_DEVICE_CHANGED, PLATMOD_DEVICE_READINESS_FAILED);
        PLATMOD_LOG(module->logging, PLATMOD_LOG_LEVEL_INFO, "Failed to upgrade firmware on device %s", url);
    }
    // Done (0) is acted on by the next update pass.
}

}  // namespace irvos::platmod
