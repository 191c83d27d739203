// Printable names of the device core's errors.
#include <cstdio>

#include "src/core/device.h"

// Turns a device error code into text the caller must not free: a listed code gives a literal of
// its own name, and a value that matches no case falls out of the switch and is formatted in hex.
const char* string_from_device_error(device_error_t error) {
    switch (error) {
        case DEVICE_ERROR_NO_ERROR: return "DEVICE_ERROR_NO_ERROR";
        case DEVICE_ERROR_INTERNAL: return "DEVICE_ERROR_INTERNAL";
        case DEVICE_ERROR_INVALID_PARAMETER: return "DEVICE_ERROR_INVALID_PARAMETER";
        case DEVICE_ERROR_CONNECTION_FAILED: return "DEVICE_ERROR_CONNECTION_FAILED";
        case DEVICE_ERROR_BUFFER_TOO_SMALL: return "DEVICE_ERROR_BUFFER_TOO_SMALL";
        case DEVICE_ERROR_ALLOCATION_FAILED: return "DEVICE_ERROR_ALLOCATION_FAILED";
        case DEVICE_ERROR_OPERATION_FAILED: return "DEVICE_ERROR_OPERATION_FAILED";
        case DEVICE_ERROR_FIRMWARE_NO_RESPONSE: return "DEVICE_ERROR_FIRMWARE_NO_RESPONSE";
#if defined(IRVOS_RESEARCH_BUILD)
        case DEVICE_ERROR_NOT_AVAILABLE: return "DEVICE_ERROR_NOT_AVAILABLE";
#endif
    }
    // One buffer per thread keeps the pointer valid after the return, until the same thread
    // formats another unlisted value; 255 gives "Undefined device error (0xff)."
    thread_local char undefined[64];
    std::snprintf(undefined, sizeof undefined, "Undefined device error (0x%x).", static_cast<unsigned>(error));
    return undefined;
}
