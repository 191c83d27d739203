// The library's log routing: syslog(3) at error or info level, or the standard streams for
// the message-queue module, unless a sink has been set.
#include <syslog.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "usb/osal/internal/log.h"
#include "usb/osal/osal.h"

namespace irvos::osal {
namespace {

// Formats a printf-style message into one string, then delivers it to the installed sink or,
// without one, to syslog or a standard stream. The variadic functions forward to emit_v, which
// formats before it takes the mutex and delivers while holding it, so messages go out one at a
// time. The same mutex guards replacing the sink. Both are function-local statics, built on first
// use, so logging works during static initialisation too.
std::mutex& sink_mutex() {
    static std::mutex mutex;
    return mutex;
}

LogSink& sink() {
    static LogSink instance;
    return instance;
}

std::string format_text(const char* format, va_list arguments) {
    char small[256];
    va_list copy;
    // vsnprintf uses up the va_list it is given, so measuring works on a copy and leaves the
    // original for the second pass.
    va_copy(copy, arguments);
    const int needed = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (needed < 0) {
        return {};
    }
    // The count leaves out the terminator: 255 characters still fit here, 256 need the second
    // pass.
    if (static_cast<size_t>(needed) < sizeof small) {
        return std::string(small, static_cast<size_t>(needed));
    }
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, arguments);
    text.resize(static_cast<size_t>(needed));
    return text;
}

}  // namespace

void set_log_sink(LogSink replacement) {
    std::lock_guard lock(sink_mutex());
    sink() = std::move(replacement);
}

void emit_v(LogStream stream, const char* format, va_list arguments) {
    const std::string text = format_text(format, arguments);
    std::lock_guard lock(sink_mutex());
    if (sink()) {
        // The sink runs under a non-recursive mutex, so it must not log or call set_log_sink
        // itself.
        sink()(stream, text);
        return;
    }
    switch (stream) {
        case LogStream::kSystemLog:
            syslog(LOG_ERR, "%s", text.c_str());
            break;
        case LogStream::kSystemLogInfo:
            syslog(LOG_INFO, "%s", text.c_str());
            break;
        case LogStream::kStderr:
            std::fputs(text.c_str(), stderr);
            break;
        case LogStream::kStdout:
            std::fputs(text.c_str(), stdout);
            std::fflush(stdout);
            break;
    }
}

void emit(LogStream stream, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    emit_v(stream, format, arguments);
    va_end(arguments);
}

void log_info(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    emit_v(LogStream::kSystemLogInfo, format, arguments);
    va_end(arguments);
}

}  // namespace irvos::osal

extern "C" {

void irvos_log_err(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    irvos::osal::emit_v(irvos::osal::LogStream::kSystemLog, format, arguments);
    va_end(arguments);
}

void CrossLog(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    irvos::osal::emit_v(irvos::osal::LogStream::kSystemLog, format, arguments);
    va_end(arguments);
}

}  // extern "C"
