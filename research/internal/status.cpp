/*
 * Turns the results and enumerations of the client runtime and the firmware upgrade library into
 * research codes, and research codes into names. The status codes lie in three ranges, each with a
 * name table whose index is the code minus the start of its range. A conversion from a lower layer
 * that meets an undefined value logs it and returns a fallback, so callers always get a usable
 * code. Nothing here keeps state, so the functions can be called in any order.
 */
#include "research/internal/status.h"

#include <array>
#include <iterator>

#include "research/internal/logging.h"

namespace {

// The library's own codes run below 200, the client runtime's from 200 to 399 and the firmware
// upgrade's from 400. These starts serve both to pick the table and to compute the index.
constexpr int32_t first_vy_status_code = 200;
constexpr int32_t first_fwupgrade_status_code = 400;

// The index is the status code itself, so the order is fixed: 10 is QALVO_STATUS_INVALID_PARAMETER
// and 16 is QALVO_STATUS_NOT_INITIALIZED. An unused code keeps a null entry, since removing one
// would shift every name after it.
constexpr std::array<const char*, 19> qalvo_status_sdk_strings = {
    "QALVO_STATUS_OK",
    "QALVO_STATUS_FATAL_ERROR",
    "QALVO_STATUS_INITIALIZE_FAILED",
    "QALVO_STATUS_TERMINATE_FAILED",
    "QALVO_STATUS_LOCALBROWSER_CREATE_FAILED",
    "QALVO_STATUS_LOCALBROWSER_POLL_FAILED",
    "QALVO_STATUS_ZEROCONFBROWSER_CREATE_FAILED",
    "QALVO_STATUS_ZEROCONFBROWSER_POLL_FAILED",
    "QALVO_STATUS_FILEBROWSER_CREATE_FAILED",
    "QALVO_STATUS_FILEBROWSER_POLL_FAILED",
    "QALVO_STATUS_INVALID_PARAMETER",
    "QALVO_STATUS_INVALID_OPERATION",
    "QALVO_STATUS_UNINITIALIZED",
    "QALVO_STATUS_OUT_OF_BOUNDS",
    "QALVO_STATUS_DISPLAY_AREA_NOT_VALID",
    "QALVO_STATUS_BUFFER_TOO_SMALL",
    "QALVO_STATUS_NOT_INITIALIZED",
    "QALVO_STATUS_ALREADY_INITIALIZED",
    nullptr,  // 18 is not used
};

// Index 0 is code 200, and the last entry, index 18, is 218. Codes 207 and 208 have names here
// although convert_vy_error_code never returns them.
constexpr std::array<const char*, 19> qalvo_status_vy_strings = {
    "QALVO_STATUS_VY_INTERNAL",
    nullptr,  // 201 is not used
    "QALVO_STATUS_VY_NOT_SUPPORTED",
    "QALVO_STATUS_VY_NOT_AVAILABLE",
    "QALVO_STATUS_VY_CONNECTION_FAILED",
    "QALVO_STATUS_VY_TIMED_OUT",
    "QALVO_STATUS_VY_ALLOCATION_FAILED",
    "QALVO_STATUS_VY_ALREADY_INITIALIZED",
    "QALVO_STATUS_VY_NOT_INITIALIZED",
    "QALVO_STATUS_VY_INVALID_PARAMETER",
    "QALVO_STATUS_VY_CALIBRATION_ALREADY_STARTED",
    "QALVO_STATUS_VY_CALIBRATION_NOT_STARTED",
    "QALVO_STATUS_VY_ALREADY_SUBSCRIBED",
    "QALVO_STATUS_VY_NOT_SUBSCRIBED",
    "QALVO_STATUS_VY_OPERATION_FAILED",
    "QALVO_STATUS_VY_CONFLICTING_API_INSTANCES",
    "QALVO_STATUS_VY_CALIBRATION_BUSY",
    "QALVO_STATUS_VY_CALLBACK_IN_PROGRESS",
    "QALVO_STATUS_VY_TOO_MANY_SUBSCRIBERS",
};

// Codes 400 to 410 without a gap. The conversion below computes these codes by arithmetic, so the
// order must follow the library's error numbers.
constexpr std::array<const char*, 11> qalvo_status_fwupgrade_strings = {
    "QALVO_STATUS_FWUPGRADE_INTERNAL",
    "QALVO_STATUS_FWUPGRADE_NOT_SUPPORTED",
    "QALVO_STATUS_FWUPGRADE_UNKNOWN_FIRMWARE_VERSION",
    "QALVO_STATUS_FWUPGRADE_CONNECTION_FAILED",
    "QALVO_STATUS_FWUPGRADE_INVALID_PARAMETER",
    "QALVO_STATUS_FWUPGRADE_PACKAGE_DEVICE_MISMATCH",
    "QALVO_STATUS_FWUPGRADE_PARSE_RESPONSE",
    "QALVO_STATUS_FWUPGRADE_OPERATION_FAILED",
    "QALVO_STATUS_FWUPGRADE_ALLOCATION_FAILED",
    "QALVO_STATUS_FWUPGRADE_FIRMWARE_NO_RESPONSE",
    "QALVO_STATUS_FWUPGRADE_DOWNGRADE_NOT_SUPPORTED",
};

// Null stands for both an index outside the table and an unused entry, so the caller needs a
// single test for the two.
template <size_t N>
const char* look_up(const std::array<const char*, N>& names, int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= N) {
        return nullptr;
    }
    return names[static_cast<size_t>(index)];
}

// A value the layer below does not define reached a conversion.
void out_of_range(const char* conversion, int32_t value) {
    log_message(IRVOS_RESEARCH_LOG_LEVEL_ERROR, "qalvo_internal: %s: unknown value %d", conversion, value);
}

}  // namespace

// For 203 the second table is read at index 3, which gives QALVO_STATUS_VY_NOT_AVAILABLE. 201
// meets a null entry and 300 gives index 100, beyond the 19 entries; both end as unknown. The
// returned strings are literals and must not be freed.
const char* convert_status_to_string(IrvosResearchStatus status) {
    const char* name = nullptr;
    if (status >= 0 && status < first_vy_status_code) {
        name = look_up(qalvo_status_sdk_strings, status);
    } else if (status >= first_vy_status_code && status < first_fwupgrade_status_code) {
        name = look_up(qalvo_status_vy_strings, status - first_vy_status_code);
    } else if (status >= first_fwupgrade_status_code) {
        name = look_up(qalvo_status_fwupgrade_strings, status - first_fwupgrade_status_code);
    }
    // Also reached by negative codes, which match none of the ranges and leave the name null.
    return name != nullptr ? name : "QALVO_STATUS_UNKNOWN";
}

IrvosResearchStatus convert_vy_error_code(irvos_error_t error) {
    // Each error is mapped by name, so the result does not depend on the client's numbering. A
    // value without a case leaves the switch and ends in the log line.
    switch (error) {
        case IRVOS_ERROR_NO_ERROR: return QALVO_STATUS_OK;
        case IRVOS_ERROR_INTERNAL: return QALVO_STATUS_VY_INTERNAL;
        case IRVOS_ERROR_NOT_SUPPORTED: return QALVO_STATUS_VY_NOT_SUPPORTED;
        case IRVOS_ERROR_NOT_AVAILABLE: return QALVO_STATUS_VY_NOT_AVAILABLE;
        case IRVOS_ERROR_CONNECTION_FAILED: return QALVO_STATUS_VY_CONNECTION_FAILED;
        case IRVOS_ERROR_TIMED_OUT: return QALVO_STATUS_VY_TIMED_OUT;
        case IRVOS_ERROR_ALLOCATION_FAILED: return QALVO_STATUS_VY_ALLOCATION_FAILED;
        case IRVOS_ERROR_INVALID_PARAMETER: return QALVO_STATUS_VY_INVALID_PARAMETER;
        case IRVOS_ERROR_CALIBRATION_ALREADY_STARTED: return QALVO_STATUS_VY_CALIBRATION_ALREADY_STARTED;
        case IRVOS_ERROR_CALIBRATION_NOT_STARTED: return QALVO_STATUS_VY_CALIBRATION_NOT_STARTED;
        case IRVOS_ERROR_ALREADY_SUBSCRIBED: return QALVO_STATUS_VY_ALREADY_SUBSCRIBED;
        case IRVOS_ERROR_NOT_SUBSCRIBED: return QALVO_STATUS_VY_NOT_SUBSCRIBED;
        case IRVOS_ERROR_OPERATION_FAILED: return QALVO_STATUS_VY_OPERATION_FAILED;
        case IRVOS_ERROR_CONFLICTING_API_INSTANCES: return QALVO_STATUS_VY_CONFLICTING_API_INSTANCES;
        case IRVOS_ERROR_CALIBRATION_BUSY: return QALVO_STATUS_VY_CALIBRATION_BUSY;
        case IRVOS_ERROR_CALLBACK_IN_PROGRESS: return QALVO_STATUS_VY_CALLBACK_IN_PROGRESS;
        case IRVOS_ERROR_TOO_MANY_SUBSCRIBERS: return QALVO_STATUS_VY_TOO_MANY_SUBSCRIBERS;
    }
    out_of_range("convert_vy_error_code", static_cast<int32_t>(error));
    return QALVO_STATUS_VY_INTERNAL;
}

// Works on the number and not on the enumerators, because the firmware errors map to a run of
// codes without gaps.
IrvosResearchStatus convert_fwupgrade_error_code(irvos_fwupgrade_error_t error) {
    const auto value = static_cast<int32_t>(error);
    if (value == IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        return QALVO_STATUS_OK;
    }
    if (value >= IRVOS_FWUPGRADE_ERROR_INTERNAL && value <= IRVOS_FWUPGRADE_ERROR_DOWNGRADE_NOT_SUPPORTED) {
        // Error 1 gives 400 - 1 + 1 = 400 and error 11 gives 410, the first and last names of the
        // firmware table.
        return first_fwupgrade_status_code - 1 + value;
    }
    out_of_range("convert_fwupgrade_error_code", value);
    return QALVO_STATUS_FWUPGRADE_INTERNAL;
}

// The known types keep their numbers; anything else is logged and becomes 2, for which there is a
// name as well.
int32_t convert_vy_eye_image_type(int32_t client_image_type) {
    switch (client_image_type) {
        case 0: return 0;  // full
        case 1: return 1;  // cropped
        default: break;
    }
    out_of_range("convert_vy_eye_image_type", client_image_type);
    return 2;
}

// The result can be negative: -1 is a valid answer here and not an error mark. Only 2 means that
// the status was not recognised.
int32_t convert_vy_calibration_eye_validity(irvos_calibration_point_status_t status) {
    switch (status) {
        case IRVOS_CALIBRATION_POINT_STATUS_INVALID_AND_NOT_USED: return -1;
        case IRVOS_CALIBRATION_POINT_STATUS_VALID_BUT_NOT_USED: return 0;
        case IRVOS_CALIBRATION_POINT_STATUS_VALID_AND_USED: return 1;
    }
    out_of_range("convert_vy_calibration_eye_validity", static_cast<int32_t>(status));
    return 2;
}

// Logs nothing for a bad selector, unlike the conversions above, and leaves `state` untouched, so
// the caller must check the status before reading it.
IrvosResearchStatus convert_state_selector(int32_t selector, irvos_state_t* state) {
    switch (selector) {
        case 0: *state = IRVOS_STATE_TEXT_KEY_5; return QALVO_STATUS_OK;
        case 1: *state = IRVOS_STATE_TEXT_KEY_6; return QALVO_STATUS_OK;
        default: return QALVO_STATUS_INVALID_PARAMETER;
    }
}

const char* convert_eye_image_type_to_string(int32_t image_type) {
    static constexpr const char* kNames[] = {"QALVO_EYE_IMAGE_TYPE_FULL", "QALVO_EYE_IMAGE_TYPE_CROPPED",
                                             "QALVO_EYE_IMAGE_TYPE_UNKNOWN"};
    // Type 2 and values outside the table get the same name.
    if (image_type < 0 || image_type >= static_cast<int32_t>(std::size(kNames))) {
        return "QALVO_EYE_IMAGE_TYPE_UNKNOWN";
    }
    return kNames[image_type];
}

// Validities start at -1, so they cannot serve directly as a table index as the image types do.
const char* convert_calibration_eye_validity_to_string(int32_t validity) {
    switch (validity) {
        case -1: return "QALVO_CALIBRATION_EYE_VALIDITY_INVALID_AND_NOT_USED";
        case 0: return "QALVO_CALIBRATION_EYE_VALIDITY_VALID_BUT_NOT_USED";
        case 1: return "QALVO_CALIBRATION_EYE_VALIDITY_VALID_AND_USED";
        default: return "QALVO_CALIBRATION_EYE_VALIDITY_UNKNOWN";
    }
}
