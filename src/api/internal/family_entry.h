// The frame that the entry points of the calibration, configuration, advanced, wearable and
// internal families share: where a failure is reported from, the first checks (a null device,
// the required pointers, a call from inside a callback) and a tracker operation run under the
// device's API lock with its answer translated and a failure logged once.
#pragma once

#include "src/api/irvos_api.h"
#include "src/core/callback_flag.h"
#include "src/core/conversions.h"
#include "src/core/device.h"
#include "src/core/logging.h"
#include "src/core/sif_lock.h"

namespace irvos::api {

// A failure line names the family's source base name, the entry point and the line of the
// statement that reports it.
struct Here {
    const char* source;
    const char* function;
    int line;
};

#define IRVOS_HERE(source) (::irvos::api::Here{(source), __func__, __LINE__})

// Logs `error` as a failure of the entry point and hands it back.
inline irvos_error_t fail(const irvos_api_t* api, const Here& here, irvos_error_t error) {
    internal_log_failure(api, here.source, here.line, string_from_irvos_error(error), static_cast<uint32_t>(error),
                         here.function);
    return error;
}

inline irvos_error_t fail(const irvos_device_t* device, const Here& here, irvos_error_t error) {
    return fail(device->api, here, error);
}

// The first steps of an entry point that takes a device: a null device (no log line: there is no
// context to log to), each required pointer (logged IRVOS_ERROR_INVALID_PARAMETER), a call from
// inside one of the context's callbacks (logged). IRVOS_ERROR_NO_ERROR lets the call go on.
template <typename... Required>
irvos_error_t refusal(const irvos_device_t* device, const Here& here, Required... required) {
    if (device == nullptr) return IRVOS_ERROR_INVALID_PARAMETER;
    if (((required == nullptr) || ...)) return fail(device, here, IRVOS_ERROR_INVALID_PARAMETER);
    if (is_callback_in_progress(device->api)) return fail(device, here, IRVOS_ERROR_CALLBACK_IN_PROGRESS);
    return IRVOS_ERROR_NO_ERROR;
}

// How a family reads a tracker answer.
using Translation = irvos_error_t (*)(tracker_error_t);

inline irvos_error_t from_tracker(tracker_error_t error) { return irvos_error_from_tracker_error(error); }

// The rest of the frame once the first checks passed: `body` runs under the device's API lock and
// answers an irvos_error_t; a failure is logged.
template <typename Body>
irvos_error_t locked(irvos_device_t* device, const Here& here, Body body) {
    // The first of the device's locks: API lock -> subscription or status lock -> buffer lock.
    irvos::core::SifLock lock(device->api_lock);
    const irvos_error_t result = body();
    return result == IRVOS_ERROR_NO_ERROR ? result : fail(device, here, result);
}

// The whole frame for a plain tracker operation: `operation` gets the tracker and answers a
// tracker_error_t, which `translate` turns into the result.
template <typename Operation, typename... Required>
irvos_error_t tracker_call(irvos_device_t* device, const Here& here, Operation operation, Translation translate,
                           Required... required) {
    if (const irvos_error_t refused = refusal(device, here, required...); refused != IRVOS_ERROR_NO_ERROR) {
        return refused;
    }
    return locked(device, here, [&] { return translate(operation(device->tracker)); });
}

}  // namespace irvos::api
