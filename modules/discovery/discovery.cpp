// enumerate_devices: the folder scan, then the TCP probes.
#include "modules/discovery/discovery.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "modules/discovery/internal/steps.h"

namespace irvos::discovery {
namespace {

// Runs the discovery steps the caller's flags ask for, and holds the logging and URL reporting
// those steps share. The folder scan comes first, then the TCP probes; both hand their finds to
// report_url, which calls the receiver and raises one counter passed through the whole run. The
// first step to fail ends the run with its error.
constexpr const char kLogBaseName[] = "enumeration_posix";

}  // namespace

void internal_logf(const discovery_custom_log_t& log, discovery_log_level_t level, const char* format, ...) {
    if (log.log_func == nullptr) {
        return;
    }
    char line[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof(line), format, arguments);
    va_end(arguments);
    log.log_func(log.log_context, level, line);
}

void log_failure(const discovery_custom_log_t& log, int line, discovery_error_t error, const char* function) {
    internal_logf(log, DISCOVERY_LOG_LEVEL_ERROR, "%s(%i): error \"%s\" (%08x) in function \"%s\"", kLogBaseName,
                  line, string_from_discovery_error(error), static_cast<unsigned>(error), function);
}

bool report_url(std::string_view prefix, std::string_view text, discovery_url_receiver_t receiver,
                void* user_data, int& counter) {
    if (prefix.size() + text.size() > kMaxUrlLength) {
        return false;
    }
    char url[kMaxUrlLength + 1];
    std::memcpy(url, prefix.data(), prefix.size());
    std::memcpy(url + prefix.size(), text.data(), text.size());
    url[prefix.size() + text.size()] = '\0';
    // Without a receiver the URL is still counted.
    if (receiver != nullptr) {
        receiver(url, user_data);
    }
    ++counter;
    return true;
}

}  // namespace irvos::discovery

extern "C" discovery_error_t enumerate_devices(discovery_custom_log_t log, discovery_url_receiver_t receiver,
                                               void* user_data, uint32_t flags) {
    using namespace irvos::discovery;
    int counter = 0;
    if ((flags & DISCOVERY_FLAG_PIPE_URLS) != 0) {
        const discovery_error_t error = enumerate_IRVOSprefixed_pipe_urls(log, receiver, user_data, counter);
        if (error != DISCOVERY_ERROR_NO_ERROR) {
            // The step has already logged its own place of failure; this second line adds the
            // caller's.
            log_failure(log, __LINE__, error, __func__);
            return error;
        }
    }
    // Called whatever the flags are, since the step tests its own two bits and returns no error
    // when neither is set.
    const discovery_error_t error = enumerate_local_tcp_urls(log, receiver, user_data, counter, flags);
    if (error != DISCOVERY_ERROR_NO_ERROR) {
        log_failure(log, __LINE__, error, __func__);
        return error;
    }
    return DISCOVERY_ERROR_NO_ERROR;
}

extern "C" const char* string_from_discovery_error(discovery_error_t error) {
    switch (error) {
        case DISCOVERY_ERROR_NO_ERROR:
            return "DISCOVERY_ERROR_NO_ERROR";
        case DISCOVERY_ERROR_INTERNAL:
            return "DISCOVERY_ERROR_INTERNAL";
    }
    // Per thread, so that concurrent callers never see each other's text.
    thread_local char undefined[64];
    // At most 35 characters, so the text fits; the next unknown value on the same thread
    // overwrites it.
    std::snprintf(undefined, sizeof(undefined), "Undefined irvos error (0x%x).", static_cast<unsigned>(error));
    undefined[sizeof(undefined) - 1] = '\0';
    return undefined;
}
