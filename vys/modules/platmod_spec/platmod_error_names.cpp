// Printable names of the module interface's error codes.
#include <cstdio>

#include "vys/modules/platmod_spec/platform_module.h"

namespace irvos::vys {

const char* string_from_platmod_error(platmod_error_t code) {
    static const char* const kNames[] = {
        "PLATMOD_ERROR_NO_ERROR",           "PLATMOD_ERROR_INTERNAL",         "PLATMOD_ERROR_INVALID_PARAMETER",
        "PLATMOD_ERROR_VERSION_MISMATCH",   "PLATMOD_ERROR_ALLOCATION_FAILED", "PLATMOD_ERROR_NOT_SUPPORTED",
        "PLATMOD_ERROR_NOT_AVAILABLE",      "PLATMOD_ERROR_UNKNOWN_DEVICE_URL", "PLATMOD_ERROR_ALREADY_CREATED",
        "PLATMOD_ERROR_ALREADY_SUBSCRIBED", "PLATMOD_ERROR_NOT_SUBSCRIBED",    "PLATMOD_ERROR_CONNECTION_FAILED",
    };
    if (code < sizeof kNames / sizeof kNames[0]) return kNames[code];
    // One buffer for every caller: the next undefined code replaces the text.
    static char undefined[64];
    std::snprintf(undefined, sizeof undefined, "Undefined platmod error (0x%x).", code);
    return undefined;
}

}  // namespace irvos::vys
