// The log channel. The setting mutex guards only the receiver pointer; the calling mutex is held
// for each call of the receiver, so that clearing it waits for a call in progress.
#include "research/internal/logging.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "research/internal/execution.h"
#include "research/qalvo.h"

namespace {

constexpr size_t kLogBufferSize = 1024;

constinit std::recursive_mutex setting_mutex;
constinit std::recursive_mutex calling_mutex;
constinit IrvosResearchLogCallback receiver = nullptr;  // guarded by setting_mutex

IrvosResearchLogCallback current_receiver() {
    const std::lock_guard lock(setting_mutex);
    return receiver;
}

}  // namespace

const irvos_custom_log_t custom_log{nullptr, veyra_log_callback};
const irvos_fwupgrade_custom_log_t fwupgrade_log{nullptr, fwupgrade_log_callback};

void log_message(int32_t level, const char* format, ...) {
    char text[kLogBufferSize];
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (written < 0) {
        return;
    }
    internal_log_message(IRVOS_RESEARCH_LOG_SOURCE_RESEARCH_LAYER, level, text);
}

void internal_log_message(int32_t source, int32_t level, const char* text) {
    if (text == nullptr) {
        return;
    }
    const int64_t time_stamp = get_system_time_stamp();
    try {
        execution_queue([time_stamp, source, level, message = std::string(text)] {
            const std::lock_guard calling(calling_mutex);
            const IrvosResearchLogCallback deliver_to = current_receiver();
            if (deliver_to != nullptr) {
                deliver_to(time_stamp, source, level, message.c_str());
            }
        });
    } catch (...) {
        // Without memory for the copy the line is dropped, like one that cannot be queued.
    }
}

void veyra_log_callback(void*, irvos_log_level_t level, const char* text) {
    internal_log_message(IRVOS_RESEARCH_LOG_SOURCE_CLIENT_RUNTIME, static_cast<int32_t>(level), text);
}

void fwupgrade_log_callback(void*, const char* text) {
    internal_log_message(IRVOS_RESEARCH_LOG_SOURCE_FIRMWARE_UPGRADE, IRVOS_RESEARCH_LOG_LEVEL_INFORMATION, text);
}

IrvosResearchStatus set_logger(IrvosResearchLogCallback new_receiver) {
    const std::lock_guard lock(setting_mutex);
    if (receiver != nullptr && new_receiver != nullptr) {
        return QALVO_STATUS_INVALID_OPERATION;
    }
    receiver = new_receiver;
    return QALVO_STATUS_OK;
}

void clear_logger() {
    const std::lock_guard calling(calling_mutex);
    const std::lock_guard lock(setting_mutex);
    receiver = nullptr;
}

extern "C" {

IrvosResearchStatus qalvo_logging_subscribe(IrvosResearchLogCallback new_receiver) {
    if (new_receiver == nullptr) {
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    return set_logger(new_receiver);
}

IrvosResearchStatus qalvo_logging_unsubscribe(void) { return set_logger(nullptr); }

}  // extern "C"
