// The readiness rule and the device-change record.
#include "vys/src/platform_module_morv/readiness.h"

#include <cstring>

#include "vys/src/platform_module_morv/callback_scope.h"
#include "vys/src/platform_module_morv/module_context.h"

namespace irvos::platmod {

// Derives a device's readiness from a copy of its flags and tells the engine of device changes.
// readiness_locked copies the flags while the state lock is held, and readiness_of returns at the
// first test that matches, so a failed device that is also calibrating reads as failed. A report
// takes its readiness from the caller; the information and streams are copied from the record
// under the lock, which is released before the engine's callback runs.
platmod_device_readiness_t readiness_of(const ReadinessFlags& f) {
    if (f.failed != 0) return PLATMOD_DEVICE_READINESS_FAILED;
    if (f.upgrading != 0) return PLATMOD_DEVICE_READINESS_UPGRADING_FIRMWARE;
    // Only the value 1 counts here, while any non-zero hold pauses: paused 2 with hold 0 falls
    // through to the later tests.
    if (f.paused == 1) return PLATMOD_DEVICE_READINESS_PAUSED;
    if (f.hold != 0) return PLATMOD_DEVICE_READINESS_PAUSED;
    // The tracker's own "not set" corner; compared exactly, as the tracker reports it.
    if (f.display_top_left[0] == -2.0f && f.display_top_left[1] == 2.0f && f.display_top_left[2] == 0.0f) {
        return PLATMOD_DEVICE_READINESS_DISPLAY_AREA_NOT_SET;
    }
    if (f.calibrating == 1) return PLATMOD_DEVICE_READINESS_CALIBRATING;
    if (f.state_code != 0) return PLATMOD_DEVICE_READINESS_TRACKER_CODE;
    return PLATMOD_DEVICE_READINESS_READY;
}

platmod_device_readiness_t compute_readiness(platmod_device_t* record) {
    scoped_lock_t lock(record->state_mutex);
    return readiness_locked(record);
}

platmod_device_readiness_t readiness_locked(const platmod_device_t* record) {
    ReadinessFlags flags{};
    flags.failed = record->failed;
    flags.upgrading = record->upgrading;
    flags.paused = record->paused;
    flags.hold = record->hold;
    std::memcpy(flags.display_top_left, record->display_area.top_left, sizeof flags.display_top_left);
    flags.calibrating = record->calibrating;
    flags.state_code = record->state_code;
    return readiness_of(flags);
}

int64_t module_clock_us(const platmod_t* module) {
    return module->clock.clock_func != nullptr ? module->clock.clock_func(module->clock.clock_context) : 0;
}

void report_change(platmod_t* module, platmod_device_t* record, platmod_device_change_kind_t kind,
                   platmod_device_readiness_t readiness) {
    // The clock is read before the record is copied, so the information can be newer than the time
    // stamped on it.
    report_change_at(module, record, kind, readiness, module_clock_us(module));
}

void report_change_at(platmod_t* module, platmod_device_t* record, platmod_device_change_kind_t kind,
                      platmod_device_readiness_t readiness, int64_t timestamp_us) {
    platmod_device_change_t change{};
    change.kind = kind;
    change.readiness = readiness;
    change.timestamp_us = timestamp_us;
    std::memcpy(change.url, record->url, sizeof change.url);
    change.streams_valid = 1;
    {
        // One lock covers the count and the list, so that they belong together.
        scoped_lock_t lock(record->state_mutex);
        change.info_valid = record->info_valid;
        change.info = record->info;
        change.stream_count = record->stream_count;
        std::memcpy(change.streams, record->streams, sizeof change.streams);
    }
    if (module->device_callback != nullptr) {
        const CallbackScope inside(module);
        // The change lives on this stack frame, so its pointer is good only until the callback
        // returns.
        module->device_callback(module, record, &change, module->device_callback_context);
    }
}

}  // namespace irvos::platmod
