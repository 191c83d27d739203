// The drive loop's entry points: wait, process, clear, and an explicit time synchronisation.
#include "src/api/internal/entry_checks.h"
#include "src/api/internal/source.h"
#include "src/api/irvos_device.h"
#include "src/core/delivery.h"
#include "src/core/device.h"
#include "src/core/sif_lock.h"
#include "src/core/wait.h"

using irvos::api::kSource;
using irvos::core::SifLock;

// Waits on devices that all share one API context. The engine is refused when present, so beyond
// that check the call works from the device array alone, and the first device supplies the context
// for the log and for the callback check.
extern "C" irvos_error_t irvos_wait_for_callbacks(irvos_engine_t* engine, int32_t device_count,
                                                  irvos_device_t* const* devices) {
    // Without an engine there must be at least one device, and a positive count needs an array. A
    // count of 0 with a null engine is refused here, which is what makes reading devices[0]
    // further down valid.
    if ((engine == nullptr && device_count <= 0) || (device_count > 0 && devices == nullptr)) {
        return IRVOS_ERROR_INVALID_PARAMETER;
    }
    // An engine handle brings its API context and its service subscriptions into the wait;
    // nothing in this build creates one.
    if (engine != nullptr) return IRVOS_ERROR_NOT_AVAILABLE;
    // No context is known yet at this point, so a null first device is returned without a log
    // entry, while a null later one is logged through the first device's context.
    if (devices[0] == nullptr) return IRVOS_ERROR_INVALID_PARAMETER;
    irvos_api_t* api = devices[0]->api;
    for (int32_t i = 1; i < device_count; ++i) {
        if (devices[i] == nullptr) IRVOS_RETURN_LOGGED(api, kSource, IRVOS_ERROR_INVALID_PARAMETER);
        // With devices whose contexts are A, A, B the loop stops at index 2 and nothing is waited
        // for.
        if (devices[i]->api != api) IRVOS_RETURN_LOGGED(api, kSource, IRVOS_ERROR_CONFLICTING_API_INSTANCES);
    }
    IRVOS_RETURN_IF_IN_CALLBACK(api, kSource);
    return wait_for_callbacks(device_count, devices, kCallbackWaitUs) == kWaitTimedOut ? IRVOS_ERROR_TIMED_OUT
                                                                                      : IRVOS_ERROR_NO_ERROR;
}

extern "C" irvos_error_t irvos_device_process_callbacks(irvos_device_t* device) {
    if (device == nullptr) return IRVOS_ERROR_INVALID_PARAMETER;
    IRVOS_RETURN_IF_IN_CALLBACK(device->api, kSource);
    // Takes no lock at this level, unlike the clear and time synchronisation calls below. Codes
    // without a case of their own become an internal error.
    switch (process_callbacks(device)) {
        case DEVICE_ERROR_NO_ERROR: return IRVOS_ERROR_NO_ERROR;
        case DEVICE_ERROR_CONNECTION_FAILED:
            // Logged by the first pass after the loss only (src/core/device.h, lost_passes).
            if (device->lost_passes.load() > 1) return IRVOS_ERROR_CONNECTION_FAILED;
            IRVOS_RETURN_LOGGED(device->api, kSource, IRVOS_ERROR_CONNECTION_FAILED);
        case DEVICE_ERROR_ALLOCATION_FAILED: IRVOS_RETURN_LOGGED(device->api, kSource, IRVOS_ERROR_ALLOCATION_FAILED);
        default: IRVOS_RETURN_LOGGED(device->api, kSource, IRVOS_ERROR_INTERNAL);
    }
}

extern "C" irvos_error_t irvos_device_clear_callback_buffers(irvos_device_t* device) {
    if (device == nullptr) return IRVOS_ERROR_INVALID_PARAMETER;
    // The check comes before the lock, so a call made from inside a callback is refused without
    // trying to take it.
    IRVOS_RETURN_IF_IN_CALLBACK(device->api, kSource);
    SifLock lock(device->api_lock);
    clear_callback_buffers(device);
    return IRVOS_ERROR_NO_ERROR;
}

extern "C" irvos_error_t irvos_update_timesync(irvos_device_t* device) {
    if (device == nullptr) return IRVOS_ERROR_INVALID_PARAMETER;
    IRVOS_RETURN_IF_IN_CALLBACK(device->api, kSource);
    SifLock lock(device->api_lock);
    tracker_timesync_t sample{};  // reaches the device's time-sync receiver
    // The sample is not read after the call; only the result code decides the answer. A failed
    // operation keeps its own code and every other failure, a lost connection included, is
    // reported as internal.
    switch (tracker_timesync(device->tracker, &sample)) {
        case TRACKER_ERROR_NO_ERROR: return IRVOS_ERROR_NO_ERROR;
        case TRACKER_ERROR_OPERATION_FAILED: IRVOS_RETURN_LOGGED(device->api, kSource, IRVOS_ERROR_OPERATION_FAILED);
        default: IRVOS_RETURN_LOGGED(device->api, kSource, IRVOS_ERROR_INTERNAL);
    }
}
