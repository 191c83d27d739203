// Error names and the one log-line format of the transport.
#include <array>
#include <cstdio>

#include "modules/tracker/modules/transport/internal/transport_object.h"

namespace irvos::transport {

const char* error_name(int error) {
    // The error code is the index, so the order here must match the numeric values of
    // transport_error_t.
    static constexpr std::array<const char*, 6> kNames = {
        "TRANSPORT_ERROR_NO_ERROR",          "TRANSPORT_ERROR_INTERNAL",
        "TRANSPORT_ERROR_TIMED_OUT",         "TRANSPORT_ERROR_INVALID_PARAMETER",
        "TRANSPORT_ERROR_CONNECTION_FAILED", "TRANSPORT_ERROR_BUFFER_TOO_SMALL",
    };
    // The sign is tested first because a negative code would turn into a huge index; 6 is the
    // first code past the table.
    if (error < 0 || static_cast<size_t>(error) >= kNames.size()) {
        return "Unknown transport error";
    }
    return kNames[static_cast<size_t>(error)];
}

void log_failure(transport_log_func_t log, void* user_data, const char* file, int line, transport_error_t error,
                 const char* function) {
    char text[256];
    const int length = std::snprintf(text, sizeof text, "%s(%i): error \"%s\" (%08x) in function \"%s\"", file,
                                     line, error_name(error), static_cast<unsigned>(error), function);
    // snprintf returns the length the whole line needs, without the terminator: 255 fits, 256 is
    // dropped instead of being logged cut short.
    if (length >= 0 && static_cast<size_t>(length) < sizeof text) {
        log(user_data, TRANSPORT_LOG_LEVEL_ERROR, text);
    }
}

}  // namespace irvos::transport

transport_error_t transport_t::report(const char* file, int line, transport_error_t error,
                                      const char* function) const {
    // Logging and returning the same code lets a caller report a failure and return it in one
    // statement.
    irvos::transport::log_failure(log_, log_user_, file, line, error, function);
    return error;
}

void transport_t::warn(const char* text) const {
    char line[256];
    // The text is passed as an argument, not as the format, so a percent sign in it is copied
    // literally.
    const int length = std::snprintf(line, sizeof line, "%s", text);
    if (length >= 0 && static_cast<size_t>(length) < sizeof line) {
        log_(log_user_, TRANSPORT_LOG_LEVEL_WARNING, line);
    }
}
