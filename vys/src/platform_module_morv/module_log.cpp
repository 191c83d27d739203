// Formatting the module's own log lines and forwarding the libraries' lines.
#include "vys/src/platform_module_morv/module_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "vys/src/platform_module_morv/callback_scope.h"
#include "vys/src/platform_module_morv/module_context.h"

namespace irvos::platmod {
namespace {

// Builds the module's own log lines in two fixed stack buffers, first the message, then the whole
// line around it, and hands them to the engine's log function. Lines from the libraries skip the
// formatting and only have their level checked. Both paths end in emit_line, the one place that
// calls the engine.
constexpr size_t kMessageSize = 512;
// The 512 bytes beyond the message hold the file name, line number, level and function name;
// snprintf cuts a longer line and still terminates it.
constexpr size_t kLineSize = kMessageSize + 512;

const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

void forward(void* module, uint32_t level, const char* text) {
    if (module == nullptr || text == nullptr) return;
    // Levels 0 to 4 pass unchanged; 5 becomes error, and so would a negative level, which the
    // callers' cast to unsigned makes large.
    emit_line(static_cast<platmod_t*>(module)->logging,
              level < 5 ? level : static_cast<uint32_t>(PLATMOD_LOG_LEVEL_ERROR), text);
}

}  // namespace

void emit_line(const platmod_logging_t& logging, platmod_log_level_t level, const char* text) {
    if (logging.log_func == nullptr) return;
    const LogCallbackScope inside;
    logging.log_func(level, text, logging.log_context);
}

const char* level_name(platmod_log_level_t level) {
    switch (level) {
        case PLATMOD_LOG_LEVEL_ERROR: return "error";
        case PLATMOD_LOG_LEVEL_WARNING: return "warning";
        case PLATMOD_LOG_LEVEL_INFO: return "info";
        case PLATMOD_LOG_LEVEL_DEBUG: return "debug";
        case PLATMOD_LOG_LEVEL_TRACE: return "trace";
        default: return "log";
    }
}

void log_line(const platmod_logging_t& logging, platmod_log_level_t level, const char* file, int line,
              const char* function, const char* format, ...) {
    if (logging.log_func == nullptr) return;
    char message[kMessageSize];
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    // After a negative result the buffer's content is not to be relied on, so the message is
    // emptied; the line still goes out.
    if (written < 0) message[0] = '\0';
    char text[kLineSize];
    std::snprintf(text, sizeof text, "%s(%i): %s \"%s\" in function \"%s\"", base_name(file), line,
                  level_name(level), message, function);
    emit_line(logging, level, text);
}

void tracker_log_forwarder(void* module, tracker_log_level_t level, const char* text) {
    forward(module, static_cast<uint32_t>(level), text);
}

void discovery_log_forwarder(void* module, discovery_log_level_t level, const char* text) {
    forward(module, static_cast<uint32_t>(level), text);
}

}  // namespace irvos::platmod
