// Log helpers of the tracker layer: every failure line has the form
// "<file>(<line>): error "<name>" (<code>) in function "<function>"" at the error level.
#pragma once

#include <cstdarg>

#include "modules/tracker/tracker.h"

namespace irvos::tracker {

// Formats into 256 bytes (a longer text is cut at 255 characters) and passes the text to the
// sink; nothing happens without a sink or its function.
void internal_logf_ex(const tracker_custom_log_t* log, tracker_log_level_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void internal_vlogf_ex(const tracker_custom_log_t* log, tracker_log_level_t level, const char* format,
                       va_list arguments) __attribute__((format(printf, 3, 0)));

// Returns 0 silently; logs any other error with its printable name and returns it.
tracker_error_t logged_error_ex(const tracker_custom_log_t* log, tracker_error_t error, const char* file,
                                const char* function, int line);

}  // namespace irvos::tracker
