// Printable names (for log lines) and sentences (for callers) of irvos_error_t.
#pragma once

#include "src/api/irvos_api.h"

// "IRVOS_ERROR_..." for a defined code; otherwise "Undefined irvos error (0x%x)." in a buffer of
// the calling thread.
const char* string_from_irvos_error(irvos_error_t code);

// The sentence that irvos_error_message returns; otherwise
// "Undefined error (0x%x). Please contact support." in a buffer of the calling thread.
const char* irvos_error_sentence(irvos_error_t code);
