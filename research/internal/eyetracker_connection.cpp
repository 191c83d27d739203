// Connection supervision of a tracker object, on its task thread: opening the client runtime
// device, reading the tracker's identity and capabilities, the periodic connection check with its
// log lines and notifications, and the program's request for the tracker at an address.
#include <algorithm>
#include <cstring>
#include <string>

#include "research/internal/boundary.h"
#include "research/internal/clock.h"
#include "research/internal/eyetracker.h"
#include "research/internal/eyetracker_cache.h"
#include "research/internal/internal_notifications.h"
#include "research/internal/library.h"
#include "research/internal/logging.h"
#include "research/internal/status.h"
#include "research/internal/subscriptions.h"
#include "research/qalvo.h"

namespace {

// Makes at most two attempts: the recursive call passes false, so a second failure is returned as
// it is. Other errors come back at once, without the pause of kCreateRetryDelayMs, during which
// the calling thread sleeps.
irvos_error_t create_context_with_retry(const std::string& address, irvos_device_t** device, bool retry_allowed) {
    const irvos_error_t created = irvos_device_create(library_api(), address.c_str(), device);
    if (created == IRVOS_ERROR_CONNECTION_FAILED && retry_allowed) {
        sleep_ms(kCreateRetryDelayMs);
        return create_context_with_retry(address, device, false);
    }
    return created;
}

IrvosResearchStatus create_context(const std::string& address, irvos_device_t** device) {
    return convert_vy_error_code(create_context_with_retry(address, device, true));
}

// The fields besides the type stay zero from the value initialisation.
void raise_notification(QalvoEyeTracker* eyetracker, IrvosResearchNotificationType type) {
    IrvosResearchNotification notification{};
    notification.notification_type = type;
    report_notification(eyetracker, notification);
}

// A copy of the strings that name a tracker, taken in one go so that they belong together.
struct Identity {
    std::string address;
    std::string serial_number;
    std::string found_by;
};

// The lock is held just for the copy, so callers can log, notify or call into the cache with the
// result without holding property_lock.
Identity identity_of(QalvoEyeTracker* eyetracker) {
    const std::lock_guard lock(eyetracker->property_lock);
    return {eyetracker->address, eyetracker->serial_number, eyetracker->found_by};
}

// Adds `bit` when the query succeeds and answers yes; false when the query failed.
bool add_when_supported(irvos_error_t* result, irvos_supported_t supported, IrvosResearchCapabilities bit,
                        IrvosResearchCapabilities* capabilities) {
    // A failed query leaves no usable answer in `supported`, so the bit is not touched. A plain
    // "no" still returns true and lets the caller's loop go on.
    if (*result != IRVOS_ERROR_NO_ERROR) {
        return false;
    }
    if (supported != 0) {
        *capabilities |= bit;
    }
    return true;
}

// Builds the mask from one query per table row and stops at the first error. The mask may then be
// partial, so the caller must use it only when the answer is IRVOS_ERROR_NO_ERROR.
irvos_error_t read_capabilities(irvos_device_t* device, IrvosResearchCapabilities* capabilities) {
    struct Query {
        enum { kCapability, kStream, kLens } kind;
        int32_t which;
        IrvosResearchCapabilities bit;
    };
    // Each row pairs a question to the device with the bit that a yes sets. `kind` picks the
    // runtime call and so the enum that `which` is cast to; the lens query takes no such argument
    // and its 0 is ignored. A new capability needs just a row here unless it needs another kind of
    // call.
    static constexpr Query kQueries[] = {
        {Query::kCapability, IRVOS_CAPABILITY_DISPLAY_AREA_WRITABLE, IRVOS_RESEARCH_CAPABILITY_DISPLAY_AREA_WRITABLE},
        {Query::kStream, IRVOS_STREAM_DIGITAL_SYNCPORT, IRVOS_RESEARCH_CAPABILITY_EXTERNAL_SIGNAL_STREAM},
        {Query::kStream, IRVOS_STREAM_DIAGNOSTICS_IMAGE, IRVOS_RESEARCH_CAPABILITY_EYE_IMAGE_STREAM},
        {Query::kStream, IRVOS_STREAM_GAZE_DATA, IRVOS_RESEARCH_CAPABILITY_GAZE_DATA_STREAM},
        {Query::kStream, IRVOS_STREAM_WEARABLE, IRVOS_RESEARCH_CAPABILITY_HMD_GAZE_DATA_STREAM},
        {Query::kCapability, IRVOS_CAPABILITY_CALIBRATION_2D, IRVOS_RESEARCH_CAPABILITY_SCREEN_BASED_CALIBRATION},
        {Query::kCapability, IRVOS_CAPABILITY_CALIBRATION_PER_EYE, IRVOS_RESEARCH_CAPABILITY_MONOCULAR_CALIBRATION},
        {Query::kCapability, IRVOS_CAPABILITY_CALIBRATION_3D, IRVOS_RESEARCH_CAPABILITY_HMD_CALIBRATION},
        {Query::kLens, 0, IRVOS_RESEARCH_CAPABILITY_LENS_CONFIGURATION_WRITABLE},
    };
    *capabilities = 0;
    for (const Query& query : kQueries) {
        irvos_supported_t supported = 0;
        irvos_error_t result = IRVOS_ERROR_NO_ERROR;
        switch (query.kind) {
            case Query::kCapability:
                result = irvos_capability_supported(device, static_cast<irvos_capability_t>(query.which), &supported);
                break;
            case Query::kStream:
                result = irvos_stream_supported(device, static_cast<irvos_stream_t>(query.which), &supported);
                break;
            case Query::kLens: result = irvos_lens_configuration_writable(device, &supported); break;
        }
        if (!add_when_supported(&result, supported, query.bit, capabilities)) {
            return result;
        }
    }
    return IRVOS_ERROR_NO_ERROR;
}

// The device answers with the serial number of a tracker this object does not hold: either another
// tracker now answers at this address, or this object duplicates one the cache holds already.
// Answers 0 when the object goes on as it is.
irvos_error_t settle_identity(QalvoEyeTracker* eyetracker, const char* device_serial_number) {
    const Identity stored = identity_of(eyetracker);
    // The usual case on a repeated check: the stored serial number was confirmed.
    if (stored.serial_number == device_serial_number) {
        return IRVOS_ERROR_NO_ERROR;
    }
    if (!stored.serial_number.empty()) {
        // Another tracker answers here: the address gets an object of its own.
        eyetracker_set_address(eyetracker, "");
        // This must follow the change to an empty address. The cache looks objects up by address,
        // so with the old address still in place it would find this object again instead of making
        // a new one. Passing found_by on keeps the rules tied to the search, such as keep_trying
        // for the tracker list.
        eyetrackercache_create_or_get_by_address_from_browser(stored.address.c_str(), stored.found_by.c_str());
        return IRVOS_ERROR_CONNECTION_FAILED;
    }
    // Reached with no stored serial number, so this is the object's first answer from a device.
    QalvoEyeTracker* known = eyetrackercache_get_by_serial_number(device_serial_number);
    if (known != nullptr && known != eyetracker) {
        // The known object takes this address; this one leaves the cache.
        eyetracker_set_address(known, stored.address.c_str());
        // This code runs on the task thread of the object that leaves, which cannot end itself
        // there. The cache therefore queues its retirement on the known object's thread and
        // returns without waiting.
        eyetrackercache_remove(known, eyetracker);
        // The error makes update_device_info stop before it stores the serial number, so the
        // duplicate never holds the same one as the known object.
        return IRVOS_ERROR_CONNECTION_FAILED;
    }
    return IRVOS_ERROR_NO_ERROR;
}

// A tracker the tracker list names or the program holds is not reported again by any search after
// a failure: the check tries it again itself, the pauses growing from the first to the longest.
constexpr int64_t kFirstRetryPauseMs = 2000;
constexpr int64_t kLongestRetryPauseMs = 30000;

// On the task thread: whether the check should try the tracker again now.
bool retry_due(QalvoEyeTracker* eyetracker, IrvosResearchStatus status) {
    // Nothing to retry: connected, an attempt already pending, not a tracker to keep trying, or a
    // device still open. Clearing the pause makes the next loss start again from the shortest one.
    if (status == QALVO_STATUS_OK || status == QALVO_STATUS_UNINITIALIZED || !eyetracker->keep_trying.load() ||
        eyetracker->device != nullptr) {
        eyetracker->retry_pause_ms = 0;
        return false;
    }
    const int64_t now = get_time_ms();
    // The first check after a loss only sets the time; the attempt itself comes from a later
    // check.
    if (eyetracker->retry_pause_ms == 0) {
        eyetracker->retry_pause_ms = kFirstRetryPauseMs;
        eyetracker->next_retry_ms = now + kFirstRetryPauseMs;
        return false;
    }
    if (now < eyetracker->next_retry_ms) {
        return false;
    }
    // The pause doubles with each attempt up to the limit: 2000, 4000, 8000, 16000, then 30000
    // instead of 32000. Checks come every 2,000 ms, so an attempt starts at the first check at or
    // after its due time.
    eyetracker->retry_pause_ms = std::min(eyetracker->retry_pause_ms * 2, kLongestRetryPauseMs);
    eyetracker->next_retry_ms = now + eyetracker->retry_pause_ms;
    return true;
}

}  // namespace

// Answers at once when a device is open, without asking whether it still responds;
// update_device_info finds that out with its queries. Otherwise it opens one, if the status allows
// an attempt.
IrvosResearchStatus ensure_connected(QalvoEyeTracker* eyetracker) {
    if (eyetracker->device != nullptr) {
        return QALVO_STATUS_OK;
    }
    const IrvosResearchStatus status = eyetracker_get_status(eyetracker);
    // Status 0 without a device is possible after eyetracker_set_address closed it, and then the
    // device is reopened here at the new address.
    if (status != QALVO_STATUS_OK && status != QALVO_STATUS_UNINITIALIZED) {
        return status;  // not retried until something sets the status to 12
    }
    const Identity identity = identity_of(eyetracker);
    // settle_identity empties the address when another tracker answered there, which leaves this
    // object nowhere to connect.
    if (identity.address.empty()) {
        return QALVO_STATUS_VY_CONNECTION_FAILED;
    }
    const IrvosResearchStatus created = create_context(identity.address, &eyetracker->device);
    if (created != QALVO_STATUS_OK) {
        return created;
    }
    subscription_subscribe_all(eyetracker, eyetracker->device);
    // last_check_result starts as 0, so a first connection that succeeds straight away is not
    // reported as restored. One that follows a failed check is.
    if (eyetracker->last_check_result != QALVO_STATUS_OK) {
        log_message(IRVOS_RESEARCH_LOG_LEVEL_INFORMATION, "Connection to eye tracker restored %s (%s)",
                    identity.address.c_str(), identity.serial_number.c_str());
        raise_notification(eyetracker, IRVOS_RESEARCH_NOTIFICATION_CONNECTION_RESTORED);
        eyetracker->last_check_result = QALVO_STATUS_OK;
    }
    return created;
}

// Refreshes the data in full or not at all: a failure on the way changes the status but keeps the
// stored strings and capabilities from the last success.
void update_device_info(QalvoEyeTracker* eyetracker) {
    const IrvosResearchStatus connected = ensure_connected(eyetracker);
    if (connected != QALVO_STATUS_OK) {
        eyetracker_set_status(eyetracker, connected);
        return;
    }
    irvos_device_t* device = eyetracker->device;
    irvos_device_info_t info{};
    irvos_error_t result = irvos_get_device_info(device, &info);
    IrvosResearchCapabilities capabilities = 0;
    if (result == IRVOS_ERROR_NO_ERROR) {
        result = read_capabilities(device, &capabilities);
    }
    char name[IRVOS_DEVICE_NAME_SIZE] = "";
    if (result == IRVOS_ERROR_NO_ERROR) {
        // A missing name does not fail the check, unlike the device info and capabilities. The
        // buffer is emptied since the failed call may have written part of it.
        if (irvos_get_device_name(device, name) != IRVOS_ERROR_NO_ERROR) {
            name[0] = '\0';
        }
        // Must come before eyetracker_set_data, which would overwrite the stored serial number
        // that this compares with.
        result = settle_identity(eyetracker, info.serial_number);
    }
    if (result != IRVOS_ERROR_NO_ERROR) {
        eyetracker_set_status(eyetracker, convert_vy_error_code(result));
        return;
    }
    const Identity identity = identity_of(eyetracker);
    eyetracker_set_data(eyetracker, name, info.serial_number, info.model, info.firmware_version,
                        identity.found_by.c_str(), capabilities, QALVO_STATUS_OK);
}

// One round of the periodic check. It compares the status before and after update_device_info to
// decide what to log and notify, so that a lasting state is reported once and not every 2,000 ms.
void check_connection(void* argument) {
    auto* eyetracker = static_cast<QalvoEyeTracker*>(argument);
    if (eyetracker->ending.load()) {
        return;
    }
    IrvosResearchStatus old_status = eyetracker_get_status(eyetracker);
    const bool retrying = retry_due(eyetracker, old_status);
    if (retrying) {
        eyetracker_begin_attempt(eyetracker);
        // Keeps the local copy in step with the status just set, so the outcome below is judged as
        // that of a new attempt.
        old_status = QALVO_STATUS_UNINITIALIZED;
    }
    update_device_info(eyetracker);
    const IrvosResearchStatus new_status = eyetracker_get_status(eyetracker);
    if (new_status == QALVO_STATUS_OK) {
        eyetracker->retry_pause_ms = 0;
    }
    // Connected and no attempt was pending: nothing to report.
    if (old_status != QALVO_STATUS_UNINITIALIZED && new_status == QALVO_STATUS_OK) {
        return;
    }
    const Identity identity = identity_of(eyetracker);
    if (new_status == QALVO_STATUS_OK) {
        if (!identity.found_by.empty()) {
            log_message(IRVOS_RESEARCH_LOG_LEVEL_INFORMATION, "%s found and connected to %s (%s)",
                        identity.found_by.c_str(), identity.address.c_str(), identity.serial_number.c_str());
        } else {
            log_message(IRVOS_RESEARCH_LOG_LEVEL_INFORMATION, "Successfully connected to %s (%s)",
                        identity.address.c_str(), identity.serial_number.c_str());
        }
    } else {
        if (old_status == QALVO_STATUS_UNINITIALIZED && retrying) {
            // A tracker that is away: the loss was logged, each attempt to find it again is not news.
        } else if (old_status == QALVO_STATUS_UNINITIALIZED) {
            if (!identity.found_by.empty()) {
                log_message(IRVOS_RESEARCH_LOG_LEVEL_ERROR, "%s failed to connect to eye tracker on %s Error: %s",
                            identity.found_by.c_str(), identity.address.c_str(), convert_status_to_string(new_status));
            } else {
                log_message(IRVOS_RESEARCH_LOG_LEVEL_ERROR, "Failed to connect to %s Error: %s",
                            identity.address.c_str(), convert_status_to_string(new_status));
            }
        } else if (eyetracker->last_check_result == QALVO_STATUS_OK) {
            log_message(IRVOS_RESEARCH_LOG_LEVEL_ERROR, "Connection to eye tracker lost %s (%s) Error: %s",
                        identity.address.c_str(), identity.serial_number.c_str(), convert_status_to_string(new_status));
            raise_notification(eyetracker, IRVOS_RESEARCH_NOTIFICATION_CONNECTION_LOST);
        }
        // The closing is queued behind this check on the same task thread, so waiting for it here
        // would block the thread on itself. Once the device is null, retry_due can begin to count
        // the pause.
        if (eyetracker->device != nullptr) {
            eyetracker_queue_device_closing(eyetracker, false);
        }
    }
    // Written last, since the branch above reads the previous result: after 0 a failure is logged
    // as a loss, after another failure it stays silent. ensure_connected reads it to tell a
    // restored connection.
    eyetracker->last_check_result = new_status;
}

extern "C" {

IrvosResearchStatus qalvo_get_eyetracker(const char* address, IrvosResearchEyeTracker* eyetracker) {
    return at_boundary([&]() -> IrvosResearchStatus {
        if (!library_is_started()) {
            return QALVO_STATUS_NOT_INITIALIZED;
        }
        if (address == nullptr || eyetracker == nullptr) {
            return QALVO_STATUS_INVALID_PARAMETER;
        }
        *eyetracker = nullptr;
        QalvoEyeTracker* object = eyetrackercache_use_by_address(address);
        if (object == nullptr) {
            return QALVO_STATUS_FATAL_ERROR;
        }
        IrvosResearchStatus status = QALVO_STATUS_FATAL_ERROR;
        // An exception must not skip eyetrackercache_done_using: the use count would never fall
        // and eyetrackercache_clear would wait for it forever.
        try {
            // The cache restarts just the objects that are not connected. Setting 12 here makes a
            // connected one go through a fresh check too, so the answer reflects the tracker's
            // present state.
            eyetracker_set_status(object, QALVO_STATUS_UNINITIALIZED);
            status = eyetracker_ensure_initialized(object);
            // An object found to duplicate another one meanwhile answers for the one it merged into.
            QalvoEyeTracker* acting = eyetrackercache_resolve(object);
            if (acting != nullptr && acting != object) {
                status = eyetracker_ensure_initialized(acting);
            }
        } catch (...) {
            status = QALVO_STATUS_FATAL_ERROR;
        }
        // The caller gets the object's own handle even if it was merged meanwhile;
        // eyetrackercache_resolve leads later calls to the acting one.
        if (status == QALVO_STATUS_OK) {
            *eyetracker = object;
        }
        // Must be the last use of `object`: after a failure it is no longer held by this call and
        // eyetrackercache_release_unused may free it.
        eyetrackercache_done_using(object, status == QALVO_STATUS_OK);
        return status;
    });
}

IrvosResearchStatus qalvo_get_property(IrvosResearchEyeTracker eyetracker, int32_t property,
                                       char value[IRVOS_RESEARCH_PROPERTY_SIZE]) {
    return at_boundary([&]() -> IrvosResearchStatus {
        // Rejects an unknown property here, as eyetracker_get_property would answer it with an
        // empty string and no error.
        if (eyetracker == nullptr || value == nullptr || property < IRVOS_RESEARCH_PROPERTY_ADDRESS ||
            property > IRVOS_RESEARCH_PROPERTY_FIRMWARE_VERSION) {
            return QALVO_STATUS_INVALID_PARAMETER;
        }
        // The handle is looked up by pointer value before anything reads through it. Once the
        // cache has been emptied, old handles give null and end as an invalid parameter.
        QalvoEyeTracker* acting = eyetrackercache_resolve(eyetracker);
        if (acting == nullptr) {
            return QALVO_STATUS_INVALID_PARAMETER;
        }
        eyetracker_get_property(acting, property, value);
        return QALVO_STATUS_OK;
    });
}

// Answers from the stored mask without asking the device, so it does not block on the tracker and
// still gives the last known capabilities after a loss.
IrvosResearchStatus qalvo_get_capabilities(IrvosResearchEyeTracker eyetracker, IrvosResearchCapabilities* capabilities) {
    return at_boundary([&]() -> IrvosResearchStatus {
        if (eyetracker == nullptr || capabilities == nullptr) {
            return QALVO_STATUS_INVALID_PARAMETER;
        }
        QalvoEyeTracker* acting = eyetrackercache_resolve(eyetracker);
        if (acting == nullptr) {
            return QALVO_STATUS_INVALID_PARAMETER;
        }
        *capabilities = eyetracker_get_capabilities(acting);
        return QALVO_STATUS_OK;
    });
}

}  // extern "C"
