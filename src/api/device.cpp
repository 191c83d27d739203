// The device family's entry points: create, destroy, reconnect, device information, track box
// and the cached states.
#include <cstring>

#include "src/api/internal/entry_checks.h"
#include "src/api/internal/source.h"
#include "src/api/irvos_device.h"
#include "src/core/conversions.h"
#include "src/core/device.h"
#include "src/core/sif_lock.h"
#include "src/core/stream_reports.h"
#include "src/core/string_copy.h"

using irvos::api::kSource;
using irvos::core::SifLock;

namespace {

// Translates the core device errors for create. A firmware that does not respond is reported like
// a lost connection, and codes not listed become internal.
irvos_error_t from_device_error(device_error_t error) {
    switch (error) {
        case DEVICE_ERROR_NO_ERROR: return IRVOS_ERROR_NO_ERROR;
        case DEVICE_ERROR_INVALID_PARAMETER: return IRVOS_ERROR_INVALID_PARAMETER;
        case DEVICE_ERROR_CONNECTION_FAILED:
        case DEVICE_ERROR_FIRMWARE_NO_RESPONSE: return IRVOS_ERROR_CONNECTION_FAILED;
        case DEVICE_ERROR_ALLOCATION_FAILED: return IRVOS_ERROR_ALLOCATION_FAILED;
        default: return IRVOS_ERROR_INTERNAL;
    }
}

// The queries' own table: the tracker's internal error stays internal.
irvos_error_t from_query_error(tracker_error_t error) {
    // An operation that failed in the tracker has no case here and so comes out as internal,
    // whereas irvos_update_timesync passes that code on as its own error.
    switch (error) {
        case TRACKER_ERROR_NO_ERROR: return IRVOS_ERROR_NO_ERROR;
        case TRACKER_ERROR_INVALID_PARAMETER: return IRVOS_ERROR_INVALID_PARAMETER;
        case TRACKER_ERROR_CONNECTION_FAILED:
        case TRACKER_ERROR_FIRMWARE_NO_RESPONSE: return IRVOS_ERROR_CONNECTION_FAILED;
        default: return IRVOS_ERROR_INTERNAL;
    }
}

// Whether a boolean state's field was reported by the last status read.
bool boolean_state(const tracker_device_status_t& status, irvos_state_t state, tracker_active_state_t* value,
                   bool* present) {
    // Returns false, with both outputs untouched, for a state that is not boolean. A true result
    // only says that the kind is right; the caller still has to look at the presence flag and at
    // whether the status is valid.
    switch (state) {
        case IRVOS_STATE_POWER_SAVE_ACTIVE:
            *value = status.state_key_1;
            *present = status.state_key_1_presence == TRACKER_FIELD_PRESENCE_PRESENT;
            return true;
        case IRVOS_STATE_KEY_0:
            *value = status.state_key_0;
            *present = status.state_key_0_presence == TRACKER_FIELD_PRESENCE_PRESENT;
            return true;
        case IRVOS_STATE_PAUSED:
            *value = status.state_key_3;
            *present = status.state_key_3_presence == TRACKER_FIELD_PRESENCE_PRESENT;
            return true;
        // Being present is not enough for an answer: irvos_get_state_bool also demands a valid
        // status, so this state too is reported as not supported until there is one.
        case IRVOS_STATE_STREAMS_ACTIVE:
            // Kept by the stream notifications whether or not the status listed it.
            *value = status.state_key_2;
            *present = true;
            return true;
        case IRVOS_STATE_CALIBRATION_ACTIVE:
            *value = status.state_key_8;
            *present = status.state_key_8_presence == TRACKER_FIELD_PRESENCE_PRESENT;
            return true;
        default: return false;
    }
}

// Keeps apart the two ways a read can fail, because query_state turns them into different errors:
// a wrong kind is the caller's mistake, a missing field depends on the tracker.
enum class StateRead { kRead, kOtherKind, kNotReported };

// Logs and hands back the same error, so a check can log and return in one statement. The function
// name is a parameter because the log should name the public entry point, not the shared template
// that calls this.
irvos_error_t logged(const irvos_device_t* device, irvos_error_t error, int line, const char* function) {
    internal_log_failure(device->api, kSource, line, string_from_irvos_error(error), static_cast<uint32_t>(error),
                         function);
    return error;
}

// The steps every state query shares: the out pointer, the callback check, the API lock and
// the status lock; then `read` on the cached status. A state of another kind is a usage error,
// one the tracker did not report is not supported.
template <typename Out, typename Read>
irvos_error_t query_state(irvos_device_t* device, Out* out, const char* function, Read read) {
    // Without a device there is no context to log to, so this is the one refusal that returns
    // silently.
    if (device == nullptr) return IRVOS_ERROR_INVALID_PARAMETER;
    if (out == nullptr) return logged(device, IRVOS_ERROR_INVALID_PARAMETER, __LINE__, function);
    if (is_callback_in_progress(device->api)) return logged(device, IRVOS_ERROR_CALLBACK_IN_PROGRESS, __LINE__, function);
    // The API lock is taken before the status lock, and both are held while the read runs and
    // copies its value out. Code that needs both should take them in this order, since the
    // opposite order on another thread could deadlock. They are released in reverse when the
    // function returns.
    SifLock api_lock(device->api_lock);
    SifLock status_lock(device->status_lock);
    switch (read(*device)) {
        case StateRead::kRead: return IRVOS_ERROR_NO_ERROR;
        case StateRead::kOtherKind: return logged(device, IRVOS_ERROR_INVALID_PARAMETER, __LINE__, function);
        case StateRead::kNotReported: return logged(device, IRVOS_ERROR_NOT_SUPPORTED, __LINE__, function);
    }
    // Reached only if the read returned something outside the three enumerators; it gives the
    // function a return value on that path too.
    return logged(device, IRVOS_ERROR_INTERNAL, __LINE__, function);
}

}  // namespace

// The context comes from the caller because no device exists yet, so even a failed creation can be
// logged. The core's result is translated first and logged only when it is an error.
extern "C" irvos_error_t irvos_device_create(irvos_api_t* api, const char* url, irvos_device_t** device) {
    if (api == nullptr) return IRVOS_ERROR_INVALID_PARAMETER;
    if (device == nullptr) IRVOS_RETURN_LOGGED(api, kSource, IRVOS_ERROR_INVALID_PARAMETER);
    IRVOS_RETURN_IF_IN_CALLBACK(api, kSource);
    const irvos_error_t created = from_device_error(device_create(api, device, url));
    if (created != IRVOS_ERROR_NO_ERROR) IRVOS_RETURN_LOGGED(api, kSource, created);
    return IRVOS_ERROR_NO_ERROR;
}

// The callback check reads the context out of the device, so it has to run before the device is
// destroyed. The handle must not be used after this call.
extern "C" irvos_error_t irvos_device_destroy(irvos_device_t* device) {
    if (device == nullptr) return IRVOS_ERROR_INVALID_PARAMETER;
    IRVOS_RETURN_IF_IN_CALLBACK(device->api, kSource);
    device_destroy(device);
    return IRVOS_ERROR_NO_ERROR;
}

// Restores the tracker connection first and the service link second, and then reports the streams'
// status. All of it runs under the API lock.
extern "C" irvos_error_t irvos_device_reconnect(irvos_device_t* device) {
    if (device == nullptr) return IRVOS_ERROR_INVALID_PARAMETER;
    IRVOS_RETURN_IF_IN_CALLBACK(device->api, kSource);
    SifLock lock(device->api_lock);
    const device_error_t reconnected = reconnect(device);
    if (reconnected == DEVICE_ERROR_NO_ERROR) {
        if (device->service_link_in_use != 0) {
            // A service link that cannot be restored is logged but does not fail the call: the
            // tracker is connected again by now, so the caller still gets success and the streams
            // are still reported.
            if (services_reconnect(&device->services) != SERVICES_ERROR_NO_ERROR) {
                IRVOS_LOG_ERROR(device->api, kSource, IRVOS_ERROR_CONNECTION_FAILED);
            }
            notify_current_streams_status(device, true);
        }
        return IRVOS_ERROR_NO_ERROR;
    }
    // Only the first failure since the last connection reports the streams as stopped.
    if (device->reconnect_attempts == 1) notify_current_streams_status(device, false);
    // Every failure is logged, including repeated ones; only the stream notification above is
    // limited to the first. Anything other than a failed connection is reported as internal.
    IRVOS_RETURN_LOGGED(device->api, kSource,
                        reconnected == DEVICE_ERROR_CONNECTION_FAILED ? IRVOS_ERROR_CONNECTION_FAILED
                                                                     : IRVOS_ERROR_INTERNAL);
}

// Asks the tracker on each call instead of using the cached status, which is why it needs the API
// lock but not the status lock.
extern "C" irvos_error_t irvos_get_device_info(irvos_device_t* device, irvos_device_info_t* info) {
    if (device == nullptr) return IRVOS_ERROR_INVALID_PARAMETER;
    if (info == nullptr) IRVOS_RETURN_LOGGED(device->api, kSource, IRVOS_ERROR_INVALID_PARAMETER);
    IRVOS_RETURN_IF_IN_CALLBACK(device->api, kSource);
    SifLock lock(device->api_lock);
    // The tracker fills a local structure, so the caller's is left untouched when the read fails.
    tracker_device_info_t fresh{};
    const irvos_error_t read = from_query_error(tracker_get_device_info(device->tracker, &fresh));
    if (read != IRVOS_ERROR_NO_ERROR) IRVOS_RETURN_LOGGED(device->api, kSource, read);
    // Each copy is bounded by the size of the destination field, so the two structures may have
    // fields of different lengths.
    terminated_string_copy(info->serial_number, fresh.serial_number, sizeof info->serial_number);
    terminated_string_copy(info->model, fresh.model, sizeof info->model);
    terminated_string_copy(info->generation, fresh.generation, sizeof info->generation);
    terminated_string_copy(info->firmware_version, fresh.firmware_version, sizeof info->firmware_version);
    return IRVOS_ERROR_NO_ERROR;
}

extern "C" irvos_error_t irvos_get_track_box(irvos_device_t* device, irvos_track_box_t* track_box) {
    if (device == nullptr) return IRVOS_ERROR_INVALID_PARAMETER;
    if (track_box == nullptr) IRVOS_RETURN_LOGGED(device->api, kSource, IRVOS_ERROR_INVALID_PARAMETER);
    IRVOS_RETURN_IF_IN_CALLBACK(device->api, kSource);
    SifLock lock(device->api_lock);
    tracker_track_box_t fresh{};
    const irvos_error_t read = from_query_error(tracker_get_track_box(device->tracker, &fresh));
    if (read != IRVOS_ERROR_NO_ERROR) IRVOS_RETURN_LOGGED(device->api, kSource, read);
    // The corners are copied as one block, which needs equal sizes here and the same corner order
    // in both types. The assertion covers only the size.
    static_assert(sizeof track_box->corners == sizeof fresh.corners);
    std::memcpy(track_box->corners, fresh.corners, sizeof track_box->corners);
    return IRVOS_ERROR_NO_ERROR;
}

extern "C" irvos_error_t irvos_get_state_bool(irvos_device_t* device, irvos_state_t state, int32_t* value) {
    // The function name is taken here, outside the lambda, because inside it the name would be
    // that of the lambda's call operator and the log would no longer show the entry point.
    return query_state(device, value, __func__, [&](const irvos_device_t& d) {
        tracker_active_state_t active = 0;
        bool present = false;
        // The kind is checked before validity, so asking for a text or number state is an invalid
        // parameter even when no status has been read. The caller's value is written only after
        // both checks pass.
        if (!boolean_state(d.status, state, &active, &present)) return StateRead::kOtherKind;
        if (!d.status_valid || !present) return StateRead::kNotReported;
        *value = irvos_state_bool_from_tracker_active_state(active);
        return StateRead::kRead;
    });
}

extern "C" irvos_error_t irvos_get_state_uint32(irvos_device_t* device, irvos_state_t state, uint32_t* value) {
    return query_state(device, value, __func__, [&](const irvos_device_t& d) {
        // This is the one numeric state; every other state, boolean or text, is refused as the
        // wrong kind.
        if (state != IRVOS_STATE_NUMBER_KEY_7) return StateRead::kOtherKind;
        if (!d.status_valid || d.status.number_key_7_presence != TRACKER_FIELD_PRESENCE_PRESENT) {
            return StateRead::kNotReported;
        }
        *value = d.status.number_key_7;
        return StateRead::kRead;
    });
}

extern "C" irvos_error_t irvos_get_state_string(irvos_device_t* device, irvos_state_t state,
                                                char value[IRVOS_STATE_STRING_SIZE]) {
    return query_state(device, value, __func__, [&](const irvos_device_t& d) {
        // Two text states exist, and this flag picks both the presence field and the text, so the
        // two always belong to the same key.
        const bool fifth = state == IRVOS_STATE_TEXT_KEY_5;
        if (!fifth && state != IRVOS_STATE_TEXT_KEY_6) return StateRead::kOtherKind;
        const tracker_field_presence_t presence = fifth ? d.status.text_key_5_presence : d.status.text_key_6_presence;
        if (!d.status_valid || presence != TRACKER_FIELD_PRESENCE_PRESENT) return StateRead::kNotReported;
        // The size is given as the constant because the array parameter is really a pointer, and
        // sizeof would yield the pointer's size.
        terminated_string_copy(value, fifth ? d.status.text_key_5 : d.status.text_key_6, IRVOS_STATE_STRING_SIZE);
        return StateRead::kRead;
    });
}
