// Printable names of the service core's results and of the codec's.
#include <cstdio>

#include "vys/src/service/vys.h"

namespace {

// Any other value is printed into a buffer of the calling thread: servers call in on threads
// of their own, and a shared buffer could be rewritten while another thread prints it.
const char* undefined(uint32_t value) {
    thread_local char text[64];
    std::snprintf(text, sizeof text, "Undefined irvos error (0x%x).", value);
    return text;
}

}  // namespace

extern "C" const char* string_from_vys_error(vys_error_t error) {
    static constexpr const char* kNames[] = {
        "VYS_ERROR_NO_ERROR",       "VYS_ERROR_INVALID_PARAMETER", "VYS_ERROR_BUFFER_TOO_SMALL",
        "VYS_ERROR_ALLOCATION_FAILED", "VYS_ERROR_NOT_SUPPORTED",  "VYS_ERROR_NOT_SUBSCRIBED",
        "VYS_ERROR_ALREADY_SUBSCRIBED", "VYS_ERROR_CONNECTION_FAILED", "VYS_ERROR_UNKNOWN_COMMAND",
        "VYS_ERROR_INTERNAL",       "VYS_ERROR_CLIENT_FAILED",     "VYS_ERROR_STARVATION",
        "VYS_ERROR_DEVMGR_ERROR",
    };
    return error < sizeof kNames / sizeof kNames[0] ? kNames[error] : undefined(error);
}

extern "C" const char* string_from_vysp_error(vysp_error_t error) {
    static constexpr const char* kNames[] = {
        "VYSP_ERROR_NO_ERROR",
        "VYSP_ERROR_NEED_MORE_DATA",
        "VYSP_ERROR_INVALID_PARAMETER",
        "VYSP_ERROR_INVALID_DATA",
    };
    const auto value = static_cast<uint32_t>(error);
    return value < sizeof kNames / sizeof kNames[0] ? kNames[value] : undefined(value);
}
