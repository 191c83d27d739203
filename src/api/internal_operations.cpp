// The internal family's plain tracker operations: custom commands, diagnostics, power save,
// remote wake, pause and resume. The answers of custom commands and diagnostics reach their
// receivers while the device is locked, without the callback flag.
#include "src/api/internal/family_entry.h"
#include "src/api/internal/source.h"
#include "src/api/irvos_internal.h"

using irvos::api::fail;
using irvos::api::from_tracker;
using irvos::api::Here;
using irvos::api::kInternalSource;
using irvos::api::tracker_call;

// The command and the receiver are required and are tested by tracker_call, which gets them as its
// last arguments; user_data may be null. The bytes are read while the device is locked and must
// stay valid until this returns.
extern "C" irvos_error_t irvos_send_custom_command(irvos_device_t* device, const void* command, size_t size,
                                                   irvos_data_receiver_t receiver, void* user_data) {
    const Here here = IRVOS_HERE(kInternalSource);
    // An empty command is refused ahead of the shared checks, so even from inside a callback it
    // answers IRVOS_ERROR_INVALID_PARAMETER. The null tests come first because fail() reads the
    // device's context; a null device or command is left to tracker_call, which returns without a
    // log line for the former.
    if (device != nullptr && command != nullptr && size == 0) return fail(device, here, IRVOS_ERROR_INVALID_PARAMETER);
    return tracker_call(
        device, here,
        [=](tracker_t* tracker) {
            // The tracker only sends the bytes.
            return tracker_send_custom_command(tracker, const_cast<void*>(command), size, receiver, user_data);
        },
        from_tracker, command, receiver);
}

// Both numbers go to the tracker unchecked; what can be refused here is a null device or a call
// from inside a callback.
extern "C" irvos_error_t irvos_diagnostics_dump_images(irvos_device_t* device, int32_t first, int32_t second) {
    return tracker_call(
        device, IRVOS_HERE(kInternalSource),
        [=](tracker_t* tracker) { return tracker_diagnostics_dump_images(tracker, first, second); }, from_tracker);
}

// The receiver is required, while the selector is passed on as it is and a bad one is for the
// tracker to refuse.
extern "C" irvos_error_t irvos_diagnostics_get_data(irvos_device_t* device, int32_t selector,
                                                    irvos_data_receiver_t receiver, void* user_data) {
    return tracker_call(
        device, IRVOS_HERE(kInternalSource),
        [=](tracker_t* tracker) { return tracker_diagnostics_get_data(tracker, selector, receiver, user_data); },
        from_tracker, receiver);
}

// The tracker function itself serves as the operation, as it needs no argument but the tracker.
// Nothing is noted in the device, so a repeated call goes to the tracker again.
extern "C" irvos_error_t irvos_power_save_activate(irvos_device_t* device) {
    return tracker_call(device, IRVOS_HERE(kInternalSource), tracker_power_save_activate, from_tracker);
}

extern "C" irvos_error_t irvos_power_save_deactivate(irvos_device_t* device) {
    return tracker_call(device, IRVOS_HERE(kInternalSource), tracker_power_save_deactivate, from_tracker);
}

extern "C" irvos_error_t irvos_remote_wake_activate(irvos_device_t* device) {
    return tracker_call(device, IRVOS_HERE(kInternalSource), tracker_remote_wake_activate, from_tracker);
}

extern "C" irvos_error_t irvos_remote_wake_deactivate(irvos_device_t* device) {
    return tracker_call(device, IRVOS_HERE(kInternalSource), tracker_remote_wake_deactivate, from_tracker);
}

// The callback slots are not touched, so subscriptions stay registered across a pause and a
// resume.
extern "C" irvos_error_t irvos_pause_device(irvos_device_t* device) {
    return tracker_call(device, IRVOS_HERE(kInternalSource), tracker_pause_device, from_tracker);
}

extern "C" irvos_error_t irvos_resume_device(irvos_device_t* device) {
    return tracker_call(device, IRVOS_HERE(kInternalSource), tracker_resume_device, from_tracker);
}
