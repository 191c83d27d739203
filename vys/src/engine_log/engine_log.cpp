// Formatting the engine's log lines.
#include "vys/src/engine_log/engine_log.h"

#include <cstdio>
#include <cstring>

namespace irvos::vys {
namespace {

// Builds one log line in two bounded steps on the stack, the printf-style message first and then
// the frame of file name, line number, level word and function around it, and hands it to the
// caller's sink. A sink without a function ends the call before anything is formatted.
const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

}  // namespace

const char* level_name(vys_log_level_t level) {
    switch (level) {
        case VYS_LOG_LEVEL_ERROR: return "error";
        case VYS_LOG_LEVEL_WARNING: return "warning";
        case VYS_LOG_LEVEL_INFO: return "info";
        case VYS_LOG_LEVEL_DEBUG: return "debug";
        default: return "message";
    }
}

void format_line(char (&line)[kLogLineSize], const char* file, int line_number, const char* level_text,
                 const char* function, const char* format, va_list arguments) {
    char message[kLogMessageSize];
    // A negative result is a formatting error, so the message becomes empty and the rest of the
    // line is still written.
    if (std::vsnprintf(message, sizeof message, format, arguments) < 0) message[0] = '\0';
    std::snprintf(line, sizeof line, "%s(%i): %s \"%s\" in function \"%s\"", base_name(file), line_number, level_text,
                  message, function);
}

void log_line(const vys_custom_log_t& log, vys_log_level_t level, const char* file, int line_number,
              const char* function, const char* format, ...) {
    if (log.log_func == nullptr) return;
    char line[kLogLineSize];
    va_list arguments;
    va_start(arguments, format);
    format_line(line, file, line_number, level_name(level), function, format, arguments);
    va_end(arguments);
    // The text lives on this stack frame, so a sink that keeps it must copy it.
    log.log_func(log.log_context, level, line);
}

}  // namespace irvos::vys
