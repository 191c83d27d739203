// Formatting and delivering the library's log lines.
#include "vys/modules/fw_upgrade/internal/upgrader_log.h"

#include <cstdio>
#include <cstring>

#include "vys/modules/fw_upgrade/internal/error_names.h"

namespace irvos::fwupgrade {

// Turns a failure into one line of text for the caller's log callback, while transport_log hands
// error texts from the transport to the same kind of callback unformatted. Without a record or a
// callback, both do nothing.
void log_failure(const irvos_fwupgrade_custom_log_t* log, const char* file, int line, irvos_fwupgrade_error_t error,
                 const char* function) {
    if (log == nullptr || log->log == nullptr) {
        return;
    }
    // Keeps the part after the last slash: "a/b/c.cpp" becomes "c.cpp", and a path without a slash
    // is used whole.
    const char* slash = std::strrchr(file, '/');
    const char* base = slash != nullptr ? slash + 1 : file;
    char text[256];
    const int length = std::snprintf(text, sizeof text, "%s(%i): error \"%s\" (%08x) in function \"%s\"", base, line,
                                     error_name(error), static_cast<unsigned>(error), function);
    // snprintf returns the length the whole text needs without its terminator, so 255 still fits
    // and 256 does not.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof text) {
        return;  // a line that does not fit is dropped, not cut
    }
    log->log(log->log_context, text);
}

void transport_log(void* log_record, transport_log_level_t level, const char* text) {
    const auto* log = static_cast<const irvos_fwupgrade_custom_log_t*>(log_record);
    // Other levels are dropped here, so the callback receives errors alone.
    if (level == TRANSPORT_LOG_LEVEL_ERROR && log != nullptr && log->log != nullptr && text != nullptr) {
        log->log(log->log_context, text);
    }
}

}  // namespace irvos::fwupgrade
