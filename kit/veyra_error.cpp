// VeyraError: the cases made from result codes, and their names.
#include "kit/veyra_error.h"

#include <array>

namespace {

// Turns result codes into error cases and cases into names. The switch in from() picks the case,
// and what() uses the stored case as an index into this table, so the entries must keep the order
// of the Case enum: operationFailed is 13 and kNames[13] is "operationFailed".
constexpr std::array<const char*, 15> kNames{
    "noError",          "internalError",    "notSupported",
    "notAvailable",     "connectionFailed", "timedOut",
    "allocationFailed", "invalidParameter", "calibrationAlreadyStarted",
    "calibrationNotStarted", "alreadySubscribed", "notSubscribed",
    "bufferTooSmall",   "operationFailed",  "firmwareNoResponse",
};

}  // namespace

VeyraError VeyraError::from(int32_t code) noexcept {
    switch (code) {
        case IRVOS_ERROR_NO_ERROR: return noError;
        case IRVOS_ERROR_NOT_SUPPORTED: return notSupported;
        case IRVOS_ERROR_NOT_AVAILABLE: return notAvailable;
        case IRVOS_ERROR_CONNECTION_FAILED: return connectionFailed;
        case IRVOS_ERROR_TIMED_OUT: return timedOut;
        case IRVOS_ERROR_ALLOCATION_FAILED: return allocationFailed;
        case IRVOS_ERROR_INVALID_PARAMETER: return invalidParameter;
        case IRVOS_ERROR_CALIBRATION_ALREADY_STARTED: return calibrationAlreadyStarted;
        case IRVOS_ERROR_CALIBRATION_NOT_STARTED: return calibrationNotStarted;
        case IRVOS_ERROR_ALREADY_SUBSCRIBED: return alreadySubscribed;
        case IRVOS_ERROR_NOT_SUBSCRIBED: return notSubscribed;
        case IRVOS_ERROR_OPERATION_FAILED: return operationFailed;
        // Taking every other code here means each int32_t yields a case that has an entry in
        // kNames.
        default: return internalError;
    }
}

// The name is a string literal, so the pointer stays valid after the error object is gone.
const char* VeyraError::what() const noexcept { return kNames[value_]; }
