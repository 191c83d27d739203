// Printable names of irvos_fwupgrade_error_t values, as log lines carry them.
#pragma once

#include <cstdint>

namespace irvos::fwupgrade {

// "IRVOS_FWUPGRADE_ERROR_..." for 0 to 11; any other value is formatted as "Undefined irvos
// error (0x%x)." into one static 64-character buffer that every caller shares.
const char* error_name(int32_t error);

}  // namespace irvos::fwupgrade
