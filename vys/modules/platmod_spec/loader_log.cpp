// Formatting the loader's lines.
#include "vys/modules/platmod_spec/loader_log.h"

#include <cstdarg>

#include "vys/src/engine_log/engine_log.h"

namespace irvos::vys {
namespace {

// Turns a printf-style message into one finished line in a fixed stack buffer, with a word for its
// level, and passes it to the log function of the given pair together with the numeric level. A
// pair without a function returns before any formatting, so the arguments stay unread.
const char* platmod_level_name(platmod_log_level_t level) {
    switch (level) {
        case PLATMOD_LOG_LEVEL_ERROR: return "error";
        case PLATMOD_LOG_LEVEL_WARNING: return "warning";
        case PLATMOD_LOG_LEVEL_INFO: return "info";
        case PLATMOD_LOG_LEVEL_DEBUG: return "debug";
        case PLATMOD_LOG_LEVEL_TRACE: return "trace";
        default: return "message";
    }
}

}  // namespace

void loader_log(const platmod_logging_t& log, platmod_log_level_t level, const char* file, int line_number,
                const char* function, const char* format, ...) {
    if (log.log_func == nullptr) return;
    char line[kLogLineSize];
    va_list arguments;
    va_start(arguments, format);
    format_line(line, file, line_number, platmod_level_name(level), function, format, arguments);
    va_end(arguments);
    // The text lives in this call's stack buffer, so a sink that keeps it must copy it.
    log.log_func(level, line, log.log_context);
}

}  // namespace irvos::vys
