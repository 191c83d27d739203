// The engine-service client's printable error names and the table from the answers' op errors.
#include <array>
#include <cstdio>

#include "src/core/services.h"

namespace {

constexpr std::array<const char*, 13> kNames{
    "SERVICES_ERROR_NO_ERROR",
    "SERVICES_ERROR_NOT_AVAILABLE",
    "SERVICES_ERROR_CONNECTION_FAILED",
    "SERVICES_ERROR_UNEXPECTED_TRANSACTION_ID",
    "SERVICES_ERROR_UNEXPECTED_MESSAGE_TYPE",
    "SERVICES_ERROR_NOT_SUPPORTED",
    "SERVICES_ERROR_PROTOCOL",
    "SERVICES_ERROR_UNKNOWN",
    "SERVICES_ERROR_ALREADY_SUBSCRIBED",
    "SERVICES_ERROR_NOT_SUBSCRIBED",
    "SERVICES_ERROR_OPERATION_FAILED",
    "SERVICES_ERROR_SERVICE_NO_RESPONSE",
    "SERVICES_ERROR_INTERNAL",
};

// Indexed by the op error 0..7.
constexpr std::array<services_error_t, 8> kFromOpError{
    SERVICES_ERROR_NO_ERROR,           // no error
    SERVICES_ERROR_UNKNOWN,            // unknown error
    SERVICES_ERROR_NOT_SUPPORTED,      // not supported
    SERVICES_ERROR_CONNECTION_FAILED,  // client not found
    SERVICES_ERROR_ALREADY_SUBSCRIBED, // already subscribed
    SERVICES_ERROR_NOT_SUBSCRIBED,     // not subscribed
    SERVICES_ERROR_NOT_SUPPORTED,      // invalid operation
    SERVICES_ERROR_OPERATION_FAILED,   // failed
};

}  // namespace

const char* string_from_services_error(services_error_t error) {
    const auto index = static_cast<uint32_t>(error);
    if (index < kNames.size()) return kNames[index];
    // A per-thread buffer, so that concurrent callers never overwrite each other's text.
    thread_local char undefined[64];
    std::snprintf(undefined, sizeof undefined, "Undefined services error (0x%x).", index);
    return undefined;
}

services_error_t services_error_from_vysp_op_error(vysp_op_error_t op_error) {
    return op_error < kFromOpError.size() ? kFromOpError[op_error] : SERVICES_ERROR_UNKNOWN;
}
