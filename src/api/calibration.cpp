// Calibration of one device: start, collect and discard points, clear, compute and apply, stop,
// and the calibration blob (retrieve, apply). The device remembers whether it started a
// calibration (the calibration-started flag, API lock): every step but start, retrieve and apply
// needs one and is refused without asking the tracker otherwise; the tracker's answer that no
// calibration runs ends the device's as well.
#include "src/api/irvos_config.h"

#include "src/api/internal/family_entry.h"
#include "src/api/internal/source.h"
#include "src/core/callback_flag.h"

using irvos::api::fail;
using irvos::api::Here;
using irvos::api::kConfigSource;
using irvos::api::locked;
using irvos::api::refusal;
using irvos::core::SifLock;

namespace {

// What a calibration operation answers for each refusal of the tracker; a lost or unanswering
// tracker is always a connection failure and every other answer an internal error.
struct AnswerTable {
    // Kept as an internal error by each table but kApply, which turns it into a failed operation.
    irvos_error_t internal;           // TRACKER_ERROR_INTERNAL
    // Passed on only by the three per-eye tables; elsewhere the caller sees an internal error.
    irvos_error_t not_supported;      // TRACKER_ERROR_NOT_SUPPORTED
    irvos_error_t invalid_parameter;  // TRACKER_ERROR_INVALID_PARAMETER
    irvos_error_t operation_failed;   // TRACKER_ERROR_OPERATION_FAILED
    // Either busy or not started, and the choice has a side effect: answer() clears the device's
    // flag for a table that holds kNotStarted here.
    irvos_error_t bad_state;          // TRACKER_ERROR_BAD_STATE
};

// Short names for the tables below, whose values are positional in the field order of AnswerTable.
// All fields have the same type, so two swapped values would still compile.
constexpr irvos_error_t kInternal = IRVOS_ERROR_INTERNAL;
constexpr irvos_error_t kNotSupported = IRVOS_ERROR_NOT_SUPPORTED;
constexpr irvos_error_t kInvalid = IRVOS_ERROR_INVALID_PARAMETER;
constexpr irvos_error_t kFailed = IRVOS_ERROR_OPERATION_FAILED;
constexpr irvos_error_t kBusy = IRVOS_ERROR_CALIBRATION_BUSY;
// Also ends the device's calibration.
constexpr irvos_error_t kNotStarted = IRVOS_ERROR_CALIBRATION_NOT_STARTED;

// A bad state at the start means a calibration is already running on the tracker, though not one
// this device started; the device's flag stays 0.
constexpr AnswerTable kStart{kInternal, kInternal, kInternal, kInternal, kBusy};
constexpr AnswerTable kStopOrClear{kInternal, kInternal, kInternal, kInternal, kNotStarted};
constexpr AnswerTable kCollect{kInternal, kInternal, kInvalid, kFailed, kNotStarted};
constexpr AnswerTable kCollectPerEye{kInternal, kNotSupported, kInvalid, kFailed, kNotStarted};
// Differs from kCollect in one place: a failed operation becomes an internal error instead of
// being passed on.
constexpr AnswerTable kDiscard{kInternal, kInternal, kInvalid, kInternal, kNotStarted};
constexpr AnswerTable kDiscardPerEye{kInternal, kNotSupported, kInvalid, kInternal, kNotStarted};
constexpr AnswerTable kCompute{kInternal, kInternal, kInternal, kFailed, kNotStarted};
constexpr AnswerTable kComputePerEye{kInternal, kNotSupported, kInternal, kFailed, kNotStarted};
// Data the tracker finds invalid comes back as a failed operation. IRVOS_ERROR_INVALID_PARAMETER
// is therefore left to the checks in irvos_calibration_apply itself.
constexpr AnswerTable kApply{kFailed, kInternal, kFailed, kFailed, kBusy};

// The tracker's answer through `table`; its "no calibration runs" ends the device's calibration
// (API lock held). The calibration-active state stays as it was.
irvos_error_t answer(irvos_device_t* device, const AnswerTable& table, tracker_error_t error) {
    switch (error) {
        case TRACKER_ERROR_NO_ERROR: return IRVOS_ERROR_NO_ERROR;
        case TRACKER_ERROR_INTERNAL: return table.internal;
        case TRACKER_ERROR_NOT_SUPPORTED: return table.not_supported;
        case TRACKER_ERROR_INVALID_PARAMETER: return table.invalid_parameter;
        case TRACKER_ERROR_CONNECTION_FAILED:
        case TRACKER_ERROR_FIRMWARE_NO_RESPONSE: return IRVOS_ERROR_CONNECTION_FAILED;
        case TRACKER_ERROR_OPERATION_FAILED: return table.operation_failed;
        case TRACKER_ERROR_BAD_STATE:
            // With kCollect, a bad state sets the flag to 0 and answers "not started", so the next
            // step is refused by calibration_step() without reaching the tracker. With kStart or
            // kApply the same answer gives "busy" and leaves the flag alone.
            if (table.bad_state == kNotStarted) device->calibration_started = 0;
            return table.bad_state;
        default: return IRVOS_ERROR_INTERNAL;
    }
}

// The calibration-active state (state 7) as the device reports it.
void set_calibration_active(irvos_device_t* device, tracker_active_state_t active) {
    // The status has its own lock, taken here while the API lock is held. Code that took the two
    // in the opposite order could deadlock with this.
    SifLock status(device->status_lock);  // API lock -> status lock
    device->status.state_key_8 = active;
}

// A step of a started calibration: `operation` gets the tracker and answers a tracker_error_t.
template <typename Operation>
irvos_error_t calibration_step(irvos_device_t* device, const Here& here, const AnswerTable& table,
                               Operation operation) {
    return locked(device, here, [&] {
        // Checked with the API lock held, so the flag cannot be changed by another locked call
        // between this test and the tracker's answer.
        if (device->calibration_started == 0) return IRVOS_ERROR_CALIBRATION_NOT_STARTED;
        // The operation runs before answer() looks at its result, so anything the operation
        // changes in the device is already in place when the error is translated.
        return answer(device, table, operation(device->tracker));
    });
}

// A per-eye selection beyond both eyes is refused without a log line.
bool eye_selection_valid(irvos_enabled_eye_t eyes) { return static_cast<uint32_t>(eyes) <= IRVOS_ENABLED_EYE_BOTH; }

// Tracker values lie one above the public ones, so public 0 becomes 1. The caller must have passed
// the value through eye_selection_valid() first, as no range is checked here.
tracker_enabled_eye_t tracker_eyes(irvos_enabled_eye_t eyes) { return static_cast<tracker_enabled_eye_t>(eyes) + 1; }

// Not a plain subtraction of 1: a value other than left or right, even an unknown one, reads as
// both eyes.
irvos_enabled_eye_t public_eyes(tracker_enabled_eye_t eyes) {
    switch (eyes) {
        case TRACKER_ENABLED_EYE_LEFT: return IRVOS_ENABLED_EYE_LEFT;
        case TRACKER_ENABLED_EYE_RIGHT: return IRVOS_ENABLED_EYE_RIGHT;
        default: return IRVOS_ENABLED_EYE_BOTH;
    }
}

}  // namespace

extern "C" irvos_error_t irvos_calibration_start(irvos_device_t* device, irvos_enabled_eye_t eyes) {
    const Here here = IRVOS_HERE(kConfigSource);
    if (const irvos_error_t refused = refusal(device, here); refused != IRVOS_ERROR_NO_ERROR) return refused;
    return locked(device, here, [&] {
        // Tested before the eye selection, so a second start for a single eye answers "already
        // started", not "not supported".
        if (device->calibration_started != 0) return IRVOS_ERROR_CALIBRATION_ALREADY_STARTED;
        // This call calibrates both eyes; single eyes are calibrated with the per-eye steps.
        if (eyes != IRVOS_ENABLED_EYE_BOTH) return IRVOS_ERROR_NOT_SUPPORTED;
        const irvos_error_t started = answer(device, kStart, tracker_calibration_start(device->tracker));
        if (started != IRVOS_ERROR_NO_ERROR) return started;
        // Set only once the tracker has agreed. After a failed start the flag stays 0 and the
        // later steps keep being refused.
        device->calibration_started = 1;
        set_calibration_active(device, TRACKER_ACTIVE_STATE_ACTIVE);
        return IRVOS_ERROR_NO_ERROR;
    });
}

extern "C" irvos_error_t irvos_calibration_stop(irvos_device_t* device) {
    const Here here = IRVOS_HERE(kConfigSource);
    if (const irvos_error_t refused = refusal(device, here); refused != IRVOS_ERROR_NO_ERROR) return refused;
    return calibration_step(device, here, kStopOrClear, [device](tracker_t* tracker) {
        const tracker_error_t stopped = tracker_calibration_stop(tracker);
        // Flag and active state change only on success. After a lost connection, for example, the
        // flag stays 1 and the stop can be tried again; a bad state clears the flag in answer()
        // but leaves the active state.
        if (stopped == TRACKER_ERROR_NO_ERROR) {
            device->calibration_started = 0;
            set_calibration_active(device, TRACKER_ACTIVE_STATE_INACTIVE);
        }
        return stopped;
    });
}

extern "C" irvos_error_t irvos_calibration_collect_data_2d(irvos_device_t* device, float x, float y) {
    const Here here = IRVOS_HERE(kConfigSource);
    if (const irvos_error_t refused = refusal(device, here); refused != IRVOS_ERROR_NO_ERROR) return refused;
    // The coordinates are not checked here; the tracker judges them, and kCollect passes its
    // "invalid parameter" on to the caller.
    return calibration_step(device, here, kCollect,
                            [=](tracker_t* tracker) { return tracker_calibration_add_point(tracker, x, y); });
}

extern "C" irvos_error_t irvos_calibration_collect_data_3d(irvos_device_t* device, float x, float y, float z) {
    const Here here = IRVOS_HERE(kConfigSource);
    if (const irvos_error_t refused = refusal(device, here); refused != IRVOS_ERROR_NO_ERROR) return refused;
    return calibration_step(device, here, kCollect,
                            [=](tracker_t* tracker) { return tracker_calibration_add_point_3d(tracker, x, y, z); });
}

extern "C" irvos_error_t irvos_calibration_collect_data_per_eye_2d(irvos_device_t* device, float x, float y,
                                                                   irvos_enabled_eye_t requested,
                                                                   irvos_enabled_eye_t* collected) {
    const Here here = IRVOS_HERE(kConfigSource);
    if (const irvos_error_t refused = refusal(device, here, collected); refused != IRVOS_ERROR_NO_ERROR) return refused;
    // Checked before the lock and the started flag, so a selection out of range is an invalid
    // parameter even when no calibration runs.
    if (!eye_selection_valid(requested)) return IRVOS_ERROR_INVALID_PARAMETER;
    // The tracker writes to a local, and the caller's variable is set only on success; after an
    // error it keeps its old value.
    tracker_enabled_eye_t answered = TRACKER_ENABLED_EYE_BOTH;
    const irvos_error_t result = calibration_step(device, here, kCollectPerEye, [&](tracker_t* tracker) {
        // The eyes the tracker reports may differ from those requested, which is why they are
        // handed back separately.
        return tracker_calibration_add_point_per_eye(tracker, x, y, tracker_eyes(requested), &answered);
    });
    if (result == IRVOS_ERROR_NO_ERROR) *collected = public_eyes(answered);
    return result;
}

extern "C" irvos_error_t irvos_calibration_discard_data_2d(irvos_device_t* device, float x, float y) {
    const Here here = IRVOS_HERE(kConfigSource);
    if (const irvos_error_t refused = refusal(device, here); refused != IRVOS_ERROR_NO_ERROR) return refused;
    return calibration_step(device, here, kDiscard,
                            [=](tracker_t* tracker) { return tracker_calibration_remove_point(tracker, x, y); });
}

extern "C" irvos_error_t irvos_calibration_discard_data_3d(irvos_device_t* device, float x, float y, float z) {
    const Here here = IRVOS_HERE(kConfigSource);
    if (const irvos_error_t refused = refusal(device, here); refused != IRVOS_ERROR_NO_ERROR) return refused;
    return calibration_step(device, here, kDiscard, [=](tracker_t* tracker) {
        return tracker_calibration_remove_point_3d(tracker, x, y, z);
    });
}

extern "C" irvos_error_t irvos_calibration_discard_data_per_eye_2d(irvos_device_t* device, float x, float y,
                                                                   irvos_enabled_eye_t eyes) {
    const Here here = IRVOS_HERE(kConfigSource);
    if (const irvos_error_t refused = refusal(device, here); refused != IRVOS_ERROR_NO_ERROR) return refused;
    if (!eye_selection_valid(eyes)) return IRVOS_ERROR_INVALID_PARAMETER;
    // Like the collecting step, this converts the eyes to the tracker's numbers, but nothing is
    // reported back about which eyes were affected.
    return calibration_step(device, here, kDiscardPerEye, [=](tracker_t* tracker) {
        return tracker_calibration_remove_point_per_eye(tracker, x, y, tracker_eyes(eyes));
    });
}

extern "C" irvos_error_t irvos_calibration_clear(irvos_device_t* device) {
    const Here here = IRVOS_HERE(kConfigSource);
    if (const irvos_error_t refused = refusal(device, here); refused != IRVOS_ERROR_NO_ERROR) return refused;
    // The tracker function already has the signature of an operation, so it is passed directly.
    // Success leaves the flag at 1: the calibration goes on and new points can be collected.
    return calibration_step(device, here, kStopOrClear, tracker_calibration_clear);
}

extern "C" irvos_error_t irvos_calibration_compute_and_apply(irvos_device_t* device) {
    const Here here = IRVOS_HERE(kConfigSource);
    if (const irvos_error_t refused = refusal(device, here); refused != IRVOS_ERROR_NO_ERROR) return refused;
    // Computing does not end the calibration. The flag stays 1 after success as well as after a
    // failure, so the caller can collect more points and still has to call irvos_calibration_stop.
    return calibration_step(device, here, kCompute, tracker_calibration_compute_and_apply);
}

extern "C" irvos_error_t irvos_calibration_compute_and_apply_per_eye(irvos_device_t* device,
                                                                     irvos_enabled_eye_t* calibrated) {
    const Here here = IRVOS_HERE(kConfigSource);
    if (const irvos_error_t refused = refusal(device, here, calibrated); refused != IRVOS_ERROR_NO_ERROR) {
        return refused;
    }
    tracker_enabled_eye_t answered = TRACKER_ENABLED_EYE_BOTH;
    const irvos_error_t result = calibration_step(device, here, kComputePerEye, [&](tracker_t* tracker) {
        return tracker_calibration_compute_and_apply_per_eye(tracker, &answered);
    });
    // As with the collected eyes, the result is written only on success, and a tracker value other
    // than left or right becomes both.
    if (result == IRVOS_ERROR_NO_ERROR) *calibrated = public_eyes(answered);
    return result;
}

extern "C" irvos_error_t irvos_calibration_retrieve(irvos_device_t* device, irvos_calibration_data_receiver_t receiver,
                                                    void* user_data) {
    const Here here = IRVOS_HERE(kConfigSource);
    if (const irvos_error_t refused = refusal(device, here, receiver); refused != IRVOS_ERROR_NO_ERROR) return refused;
    // Goes past calibration_step(), so no started calibration is needed.
    return locked(device, here, [&] {
        // The receiver runs inside the call with the device locked: it must not re-enter.
        CallbackInProgressScope in_callback(device->api);
        // Translated by the general conversion and not through a table, so no answer of the
        // tracker touches the calibration flag here.
        return irvos_error_from_tracker_error(tracker_calibration_retrieve(device->tracker, receiver, user_data));
    });
}

extern "C" irvos_error_t irvos_calibration_apply(irvos_device_t* device, const void* data, size_t size) {
    const Here here = IRVOS_HERE(kConfigSource);
    // Null arguments are left to refusal(), so fail() gets a real device here. Null data with size
    // 0 is thus handled as a null argument, while real data with size 0 is refused by this line.
    if (device != nullptr && data != nullptr && size == 0) return fail(device, here, IRVOS_ERROR_INVALID_PARAMETER);
    if (const irvos_error_t refused = refusal(device, here, data); refused != IRVOS_ERROR_NO_ERROR) return refused;
    return locked(device, here, [&] {
        // Works without a started calibration. If one is running and the tracker answers with a
        // bad state, the caller gets "busy" and the flag stays set, so the running calibration can
        // be continued.
        return answer(device, kApply, tracker_calibration_apply(device->tracker, data, size));
    });
}
