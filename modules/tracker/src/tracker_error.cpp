// Printable names of the tracker layer's results.
#include <cstdio>

#include "modules/tracker/tracker.h"

extern "C" const char* tracker_string_from_error(tracker_error_t error) {
    static constexpr const char* kNames[] = {
        "TRACKER_ERROR_NO_ERROR",          "TRACKER_ERROR_INTERNAL",
        "TRACKER_ERROR_NOT_SUPPORTED",     "TRACKER_ERROR_INVALID_PARAMETER",
        "TRACKER_ERROR_CONNECTION_FAILED", "TRACKER_ERROR_BUFFER_TOO_SMALL",
        "TRACKER_ERROR_ALLOCATION_FAILED", "TRACKER_ERROR_OPERATION_FAILED",
        "TRACKER_ERROR_FIRMWARE_NO_RESPONSE", "TRACKER_ERROR_BAD_STATE",
        "TRACKER_ERROR_TOO_MANY_SUBSCRIBERS",
    };
    const auto code = static_cast<unsigned>(error);
    if (code < sizeof kNames / sizeof kNames[0]) return kNames[code];
    // One buffer per thread, so that threads converting unknown codes at once do not mix texts.
    thread_local char undefined[64];
    std::snprintf(undefined, sizeof undefined, "Undefined tracker error (0x%x).", code);
    undefined[sizeof undefined - 1] = '\0';
    return undefined;
}
