// The plug-in tracker's life: loading the library and calling its custom_initialize, ending
// with custom_terminate, closing the library, and the operations that are the tracker's own
// (waiting for data, the transports it does not have, logging).
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "modules/tracker/src/custom_tracker/plugin_library.h"
#include "modules/tracker/src/custom_tracker/tracker_custom.h"
#include "modules/tracker/src/tracker_log.h"

namespace {

constexpr char kScheme[] = "irvos-custom://";
constexpr size_t kSchemeLength = sizeof kScheme - 1;
constexpr const char* kLogFile = "tracker_custom";

// custom_initialize and custom_terminate take the context record only.
using Initialize = tracker_error_t (*)(tracker_custom_context_t* context);

}  // namespace

tracker_custom_t::tracker_custom_t() {
    context_.tracker = this;
    context_.receive_gaze_data = receive_gaze_data;
    context_.receive_presence_data = receive_presence_data;
    context_.receive_wearable_data = receive_wearable_data;
    context_.receive_image = receive_image;
    context_.receive_clean_ir_frame = receive_clean_ir_frame;
    context_.receive_notification = receive_notification;
    context_.receive_timesync_data = receive_timesync_data;
    context_.receive_diagnostics_image = receive_diagnostics_image;
    context_.receive_head_pose_data = receive_head_pose_data_tracker;
}

tracker_custom_t::~tracker_custom_t() { close_library(); }

tracker_error_t tracker_custom_t::log_error(int line, tracker_error_t error, const char* function) const {
    return irvos::tracker::logged_error_ex(has_log_ ? &log_ : nullptr, error, kLogFile, function, line);
}

void tracker_custom_t::internal_logf(tracker_log_level_t level, const char* format, ...) const {
    va_list arguments;
    va_start(arguments, format);
    irvos::tracker::internal_vlogf_ex(has_log_ ? &log_ : nullptr, level, format, arguments);
    va_end(arguments);
}

bool tracker_custom_t::create_os_context() {
    os_context_ = sif_context_create(0, 1, 0, os_region_, sizeof os_region_);
    if (os_context_ == nullptr) return false;
    context_.data_event = sif_event_create(os_context_, 1);
    if (context_.data_event != nullptr) return true;
    destroy_os_context();
    return false;
}

void tracker_custom_t::destroy_os_context() {
    if (context_.data_event != nullptr) sif_event_destroy(data_event());
    context_.data_event = nullptr;
    if (os_context_ != nullptr) sif_context_destroy(os_context_);
    os_context_ = nullptr;
}

void tracker_custom_t::bind_functions() {
    for (size_t i = 0; i < irvos::tracker::kPluginFunctionCount; ++i) {
        const char* operation = irvos::tracker::kPluginOperations[i];
        char symbol[96];
        // The custom stream's operations already carry the prefix in their names.
        const bool prefixed = std::strncmp(operation, "custom_", 7) == 0;
        std::snprintf(symbol, sizeof symbol, "%s%s", prefixed ? "" : "custom_", operation);
        functions_[i] = library_.symbol(symbol);
    }
}

void tracker_custom_t::close_library() {
    library_.close();
    std::memset(functions_, 0, sizeof functions_);
}

tracker_error_t tracker_custom_t::initialize(const tracker_config_t* config, const tracker_custom_alloc_t* alloc,
                                             const tracker_custom_log_t* log, tracker_on_connected_t on_connected,
                                             void* user_data) {
    // No sink is installed before the copies below, so the first failures reach nobody.
    if (config == nullptr) return TRACKER_ERROR_INTERNAL;
    config_ = *config;
    config_.url[sizeof config_.url - 1] = '\0';
    if (alloc != nullptr) {
        if (alloc->alloc_func == nullptr || alloc->free_func == nullptr) return TRACKER_ERROR_INVALID_PARAMETER;
        alloc_ = *alloc;
        has_alloc_ = true;
    }
    if (log != nullptr) {
        if (log->log_func == nullptr) return TRACKER_ERROR_INVALID_PARAMETER;
        log_ = *log;
        has_log_ = true;
    }
    // A second initialize starts over.
    close_library();
    destroy_os_context();

    if (std::strncmp(config_.url, kScheme, kSchemeLength) != 0) {
        return TRACKER_CUSTOM_LOG(TRACKER_ERROR_INTERNAL, "initialize");
    }
    if (!create_os_context()) return TRACKER_CUSTOM_LOG(TRACKER_ERROR_INTERNAL, "initialize");

    const char* path = config_.url + kSchemeLength;
    char reason[irvos::tracker::kPluginReasonSize];
    library_ = irvos::tracker::open_plugin_library(path, reason);
    if (!library_) {
        destroy_os_context();
        internal_logf(TRACKER_LOG_LEVEL_ERROR, "%s(%i): plug-in \"%s\" not loaded: %s", kLogFile, __LINE__, path,
                      reason);
        return TRACKER_CUSTOM_LOG(TRACKER_ERROR_INTERNAL, "initialize");
    }
    bind_functions();
    void* const initialize_symbol = functions_[static_cast<size_t>(PluginFunction::initialize)];
    if (initialize_symbol == nullptr) {
        destroy_os_context();
        return TRACKER_CUSTOM_LOG(TRACKER_ERROR_NOT_SUPPORTED, "initialize");
    }
    tracker_error_t result = reinterpret_cast<Initialize>(initialize_symbol)(&context_);
    if (result == TRACKER_ERROR_NO_ERROR && on_connected != nullptr) {
        result = on_connected(this, user_data);
        // The plug-in started: it ends before the tracker goes, or its threads would outlive the
        // library they run in.
        void* const terminate_symbol = functions_[static_cast<size_t>(PluginFunction::terminate)];
        if (result != TRACKER_ERROR_NO_ERROR && terminate_symbol != nullptr) {
            TRACKER_CUSTOM_LOG(reinterpret_cast<Initialize>(terminate_symbol)(&context_), "terminate");
        }
    }
    if (result != TRACKER_ERROR_NO_ERROR) {
        // The library stays open until the tracker is destroyed or initialized again.
        destroy_os_context();
        return TRACKER_CUSTOM_LOG(result, "initialize");
    }
    return TRACKER_ERROR_NO_ERROR;
}

// Without custom_terminate nothing is ended: the data event and the context stay.
tracker_error_t tracker_custom_t::terminate() {
    void* const symbol = functions_[static_cast<size_t>(PluginFunction::terminate)];
    if (symbol == nullptr) return TRACKER_CUSTOM_LOG(TRACKER_ERROR_NOT_SUPPORTED, "terminate");
    const tracker_error_t result = reinterpret_cast<Initialize>(symbol)(&context_);
    TRACKER_CUSTOM_LOG(result, "terminate");
    destroy_os_context();
    return TRACKER_CUSTOM_LOG(result, "terminate");
}

// Waits on the data event; deliveries made before the call are not counted. A plug-in tracker
// cannot be waited on together with another connection, so `extra` is not used.
tracker_error_t tracker_custom_t::wait_for_data(uint64_t timeout_us, tracker_time_out_info_t* info,
                                                transport_t* /*extra*/) {
    if (info == nullptr) return TRACKER_CUSTOM_LOG(TRACKER_ERROR_INTERNAL, "wait_for_data");
    if (data_event() == nullptr) return TRACKER_CUSTOM_LOG(TRACKER_ERROR_INTERNAL, "wait_for_data");
    // The event counts in 32-bit microseconds; a longer wait is cut to the longest it can do.
    const auto timeout = static_cast<uint32_t>(timeout_us < UINT32_MAX ? timeout_us : UINT32_MAX);
    info->timed_out = sif_simp_event_timedwait(data_event(), 1, timeout) != 0 ? 1 : 0;
    return TRACKER_ERROR_NO_ERROR;
}

// The plug-in tracker has no transports to hand out.
tracker_error_t tracker_custom_t::acquire_transports(tracker_transports_t* /*transports*/) {
    return TRACKER_ERROR_NOT_SUPPORTED;
}
tracker_error_t tracker_custom_t::release_transports() { return TRACKER_ERROR_NOT_SUPPORTED; }
