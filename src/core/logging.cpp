// Formatting log lines into the caller's sink, and the lower layers' log adapters.
#include "src/core/logging.h"

#include <cstdarg>
#include <cstdio>


namespace {

constexpr int kStackLineLength = 254;  // longest line formatted on the stack

// Shared tail of the four adapters below: the user data must be the irvos_api_t they were
// registered with, and with a null one the line is dropped. The level is translated here, so the
// sink only sees the caller's level scale.
void forward_layer_line(void* user_data, uint32_t level, const char* text) {
    const auto* api = static_cast<const irvos_api_t*>(user_data);
    if (api != nullptr) {
        api->log_func(api->log_context, irvos_log_level_from_layer_level(level), text);
    }
}

}  // namespace

void internal_logf(const irvos_api_t* api, irvos_log_level_t level, const char* format, ...) {
    if (api == nullptr) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    va_list measuring;
    // The measuring pass uses up the list it is given, so it works on a copy and `arguments` stays
    // fresh for the real formatting.
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);

    if (length > kStackLineLength) {
        // One byte more for the terminator: a line of 300 characters needs 301 bytes.
        const auto size = static_cast<size_t>(length) + 1;
        if (auto* line = static_cast<char*>(internal_api_alloc(api, size))) {
            std::vsnprintf(line, size, format, arguments);
            va_end(arguments);
            // The buffer is freed as soon as the sink returns, so a sink that keeps the text must
            // copy it.
            api->log_func(api->log_context, level, line);
            internal_api_free(api, line);
            return;
        }
    }
    // Reached by short lines and by long ones whose allocation failed; in both cases `arguments`
    // has not been read yet. The size limit cuts a longer line and still terminates it.
    char line[256];
    std::vsnprintf(line, sizeof(line), format, arguments);
    va_end(arguments);
    api->log_func(api->log_context, level, line);
}

void internal_api_log(const irvos_api_t* api, irvos_log_level_t level, const char* text) {
    if (api != nullptr) {
        api->log_func(api->log_context, level, text);
    }
}

void internal_log_failure(const irvos_api_t* api, const char* source, int line, const char* name, uint32_t code,
                          const char* function) {
    internal_log_failure_at(api, IRVOS_LOG_LEVEL_ERROR, source, line, name, code, function);
}

void internal_log_failure_at(const irvos_api_t* api, irvos_log_level_t level, const char* source, int line,
                             const char* name, uint32_t code, const char* function) {
    // The code is padded to eight hex digits: 10 is printed as 0000000a.
    internal_logf(api, level, "%s(%i): error \"%s\" (%08x) in function \"%s\"", source, line, name, code,
                  function);
}

irvos_log_level_t irvos_log_level_from_layer_level(uint32_t level) {
    switch (level) {
        case 0:
        case 1:
        case 2:
        case 3:
            return IRVOS_LOG_LEVEL_DEBUG;
        case 4:
            return IRVOS_LOG_LEVEL_TRACE;
        // Also catches a negative layer level, which the adapters' cast to uint32_t turns into a
        // huge number.
        default:
            return IRVOS_LOG_LEVEL_ERROR;
    }
}

void internal_tracker_log(void* api, tracker_log_level_t level, const char* text) {
    forward_layer_line(api, static_cast<uint32_t>(level), text);
}

// services_init registers this with both of its transports and passes the api as user data, which
// is what makes the cast in forward_layer_line valid.
void internal_transport_log(void* api, transport_log_level_t level, const char* text) {
    forward_layer_line(api, static_cast<uint32_t>(level), text);
}

void internal_vysp_log(void* api, vysp_log_level_t level, const char* text) {
    forward_layer_line(api, static_cast<uint32_t>(level), text);
}

void discovery_log(void* api, discovery_log_level_t level, const char* text) {
    forward_layer_line(api, static_cast<uint32_t>(level), text);
}
