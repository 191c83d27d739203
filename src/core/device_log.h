// Failure lines of the device core: source base name "device", with DEVICE_ERROR_ names or
// IRVOS_ERROR_ names.
#pragma once

#include "src/core/device.h"
#include "src/core/logging.h"

namespace irvos::core {

inline constexpr const char kDeviceSource[] = "device";

// Logs `error` as a failure of `function` at `line` and hands it back.
inline device_error_t log_device_failure(const irvos_api_t* api, device_error_t error, int line, const char* function) {
    internal_log_failure(api, kDeviceSource, line, string_from_device_error(error), static_cast<uint32_t>(error),
                         function);
    return error;
}

}  // namespace irvos::core

// Logs `error` (a device_error_t) as a failure of the calling function and yields it.
#define DEVICE_LOG_ERROR(api, error) irvos::core::log_device_failure((api), (error), __LINE__, __func__)
