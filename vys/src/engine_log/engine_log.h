// The engine's log lines: "<file>(<line>): <level> "<message>" in function "<function>"", the
// message formatted into 512 characters first (longer text is cut).
#pragma once

#include <cstdarg>
#include <cstddef>

#include "vys/src/engine_log/vys_log.h"

namespace irvos::vys {

inline constexpr size_t kLogMessageSize = 512;
inline constexpr size_t kLogLineSize = kLogMessageSize + 512;

// "error", "warning", "info", "debug"; "message" for any other level.
const char* level_name(vys_log_level_t level);

// Formats one line into `line` with the level printed as `level_text`.
void format_line(char (&line)[kLogLineSize], const char* file, int line_number, const char* level_text,
                 const char* function, const char* format, va_list arguments);

void log_line(const vys_custom_log_t& log, vys_log_level_t level, const char* file, int line_number,
              const char* function, const char* format, ...) __attribute__((format(printf, 6, 7)));

}  // namespace irvos::vys

// The calling function's name goes into the line; `log` is a vys_custom_log_t.
#define VYS_LOG(log, level, ...) ::irvos::vys::log_line((log), (level), __FILE__, __LINE__, __func__, __VA_ARGS__)
#define VYS_LOG_IN(log, level, function, ...) \
    ::irvos::vys::log_line((log), (level), __FILE__, __LINE__, (function), __VA_ARGS__)
