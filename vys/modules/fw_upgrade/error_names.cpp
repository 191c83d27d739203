// Printable names of the library's results.
#include "vys/modules/fw_upgrade/internal/error_names.h"

#include <cstdio>
#include <iterator>

namespace irvos::fwupgrade {
namespace {

// The error code is the index, so the order must follow the codes from 0 to 11, and a new code
// needs its name at the matching place.
constexpr const char* kNames[] = {
    "IRVOS_FWUPGRADE_ERROR_NO_ERROR",
    "IRVOS_FWUPGRADE_ERROR_INTERNAL",
    "IRVOS_FWUPGRADE_ERROR_NOT_SUPPORTED",
    "IRVOS_FWUPGRADE_ERROR_UNKNOWN_FIRMWARE_VERSION",
    "IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED",
    "IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER",
    "IRVOS_FWUPGRADE_ERROR_PACKAGE_DEVICE_MISMATCH",
    "IRVOS_FWUPGRADE_ERROR_PARSE_RESPONSE",
    "IRVOS_FWUPGRADE_ERROR_OPERATION_FAILED",
    "IRVOS_FWUPGRADE_ERROR_ALLOCATION_FAILED",
    "IRVOS_FWUPGRADE_ERROR_FIRMWARE_NO_RESPONSE",
    "IRVOS_FWUPGRADE_ERROR_DOWNGRADE_NOT_SUPPORTED",
};

// Shared by all unknown codes: the next one overwrites the text an earlier call returned.
char g_undefined[64];

}  // namespace

const char* error_name(int32_t error) {
    if (error >= 0 && error < static_cast<int32_t>(std::size(kNames))) {
        return kNames[error];
    }
    // Code 12 gives "Undefined irvos error (0xc)." and -1 gives 0xffffffff. The longest text has
    // 35 characters, so it fits.
    std::snprintf(g_undefined, sizeof g_undefined, "Undefined irvos error (0x%x).", static_cast<unsigned>(error));
    return g_undefined;
}

}  // namespace irvos::fwupgrade
