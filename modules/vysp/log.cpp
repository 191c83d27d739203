// The codec's log line, formatted into a fixed 256-byte buffer.
#include "modules/vysp/internal/log.h"

#include <cstdio>

namespace irvos::vysp {

// Reports one error through the caller's log callback. log_error has error_name turn the code into
// its symbol, formats the line on the stack and passes the sink a pointer that lasts only for that
// call.
const char* error_name(vysp_error_t error) {
    switch (error) {
        case VYSP_ERROR_NO_ERROR: return "VYSP_ERROR_NO_ERROR";
        case VYSP_ERROR_NEED_MORE_DATA: return "VYSP_ERROR_NEED_MORE_DATA";
        case VYSP_ERROR_INVALID_PARAMETER: return "VYSP_ERROR_INVALID_PARAMETER";
        case VYSP_ERROR_INVALID_DATA: return "VYSP_ERROR_INVALID_DATA";
    }
    return "VYSP_ERROR_UNKNOWN";
}

void log_error(const vysp_custom_log_t& sink, const char* file, int line, vysp_error_t error,
               const char* function) {
    if (sink.log == nullptr) {
        return;
    }
    char text[256];
    const int length = std::snprintf(text, sizeof text, "%s(%i): error \"%s\" (%08x) in function \"%s\"",
                                     file, line, error_name(error), static_cast<unsigned>(error),
                                     function);
    // snprintf returns the length the full line needs, without the zero. 255 still fits; 256 or
    // more means the text was cut, and such a line is dropped whole.
    if (length < 0 || static_cast<size_t>(length) >= sizeof text) {
        return;
    }
    sink.log(sink.user_data, VYSP_LOG_LEVEL_ERROR, text);
}

}  // namespace irvos::vysp
