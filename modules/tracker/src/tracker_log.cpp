// Formatting and passing on the tracker layer's log lines.
#include "modules/tracker/src/tracker_log.h"

#include <cstdio>

namespace irvos::tracker {

// Turns a printf-style format and its arguments into one text for the sink's function, and
// logged_error_ex builds on that to record a failure and give the same error back, so it can wrap
// a result right in a return statement.
void internal_vlogf_ex(const tracker_custom_log_t* log, tracker_log_level_t level, const char* format,
                       va_list arguments) {
    if (log == nullptr || log->log_func == nullptr) return;
    char text[256];
    // The text lives in this stack frame, so a sink that wants to keep it has to copy it before
    // returning.
    std::vsnprintf(text, sizeof text, format, arguments);
    log->log_func(log->user_data, level, text);
}

void internal_logf_ex(const tracker_custom_log_t* log, tracker_log_level_t level, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    internal_vlogf_ex(log, level, format, arguments);
    va_end(arguments);
}

tracker_error_t logged_error_ex(const tracker_custom_log_t* log, tracker_error_t error, const char* file,
                                const char* function, int line) {
    if (error == TRACKER_ERROR_NO_ERROR) return error;
    // The cast matches %08x, which takes an unsigned int: error 42 prints as 0000002a.
    internal_logf_ex(log, TRACKER_LOG_LEVEL_ERROR, "%s(%i): error \"%s\" (%08x) in function \"%s\"", file, line,
                     tracker_string_from_error(error), static_cast<unsigned>(error), function);
    return error;
}

}  // namespace irvos::tracker
