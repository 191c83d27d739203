// A test plug-in that tells which build it is: the same source is built once per identity
// (PLUGIN_IDENTITY, a single letter), and each build answers the device-information query with a
// serial number and model of its own, counted from its own custom_initialize calls. Two copies
// opened at once must each answer for themselves.
#include <cstdio>

#include "modules/tracker/tracker_plugin.h"

#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

int g_initialized = 0;  // this build's own: another build of the source has another

}  // namespace

PLUGIN_EXPORT tracker_error_t custom_initialize(tracker_custom_context_t* /*context*/) {
    ++g_initialized;
    return TRACKER_ERROR_NO_ERROR;
}

PLUGIN_EXPORT tracker_error_t custom_terminate(tracker_custom_context_t* /*context*/) { return TRACKER_ERROR_NO_ERROR; }

PLUGIN_EXPORT tracker_error_t custom_get_device_info(tracker_custom_context_t* /*context*/,
                                                     tracker_device_info_t* info) {
    std::snprintf(info->serial_number, sizeof info->serial_number, "PLUG%s-0001", PLUGIN_IDENTITY);
    std::snprintf(info->model, sizeof info->model, "plug-in %s", PLUGIN_IDENTITY);
    std::snprintf(info->firmware_version, sizeof info->firmware_version, "%d", g_initialized);
    return TRACKER_ERROR_NO_ERROR;
}

PLUGIN_EXPORT tracker_error_t custom_enumerate_stream_types(tracker_custom_context_t* /*context*/,
                                                            tracker_stream_type_receiver_t /*receiver*/,
                                                            void* /*user_data*/) {
    return TRACKER_ERROR_NO_ERROR;  // no streams
}

PLUGIN_EXPORT tracker_error_t custom_get_display_area(tracker_custom_context_t* /*context*/,
                                                      tracker_display_area_t* area) {
    *area = tracker_display_area_t{};
    return TRACKER_ERROR_NO_ERROR;
}

PLUGIN_EXPORT tracker_error_t custom_timesync(tracker_custom_context_t* /*context*/, tracker_timesync_t* timesync) {
    *timesync = tracker_timesync_t{100, 200, 150};
    return TRACKER_ERROR_NO_ERROR;
}
