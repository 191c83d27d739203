// The functions a plug-in library may export, in the tracker interface's order: one per tracker
// operation that the plug-in serves. Each is looked up as "custom_" + the operation's name
// (the custom stream's start and stop already begin with "custom_").
#pragma once

#include <cstddef>

// The platform module's revision (IRVOS_PLATMOD_BUILD) looks up the eye-tracker image pair right
// after the custom stream's and names the last pair after the enabled eye; the research build
// (IRVOS_RESEARCH_BUILD) looks up the three optional face-type functions after the illumination
// modes'.
#if defined(IRVOS_RESEARCH_BUILD)
#define IRVOS_TRACKER_PLUGIN_FACE_TYPES(X) X(get_face_type) X(set_face_type) X(enumerate_face_types)
#else
#define IRVOS_TRACKER_PLUGIN_FACE_TYPES(X)
#endif
#if defined(IRVOS_PLATMOD_BUILD)
#define IRVOS_TRACKER_PLUGIN_REVISION_STREAMS(X) X(et_image_start) X(et_image_stop)
#define IRVOS_TRACKER_PLUGIN_EYE_PAIR(X) X(get_enabled_eye) X(set_enabled_eye)
#else
#define IRVOS_TRACKER_PLUGIN_REVISION_STREAMS(X)
#define IRVOS_TRACKER_PLUGIN_EYE_PAIR(X) X(get_combined_gaze_factor) X(set_combined_gaze_factor)
#endif

#define IRVOS_TRACKER_PLUGIN_FUNCTIONS(X)                                                                \
    X(initialize) X(terminate) X(get_device_info) X(get_device_properties) X(get_device_status)         \
    X(get_capabilities) X(get_device_protocol_version) X(enumerate_stream_types)                        \
    X(enumerate_stream_type_columns) X(gaze_start) X(gaze_stop) X(presence_start) X(presence_stop)      \
    X(image_start) X(image_stop) X(clean_ir_start) X(clean_ir_stop) X(wearable_start) X(wearable_stop)  \
    X(diagnostics_image_start) X(diagnostics_image_stop) X(digital_syncport_data_start)                 \
    X(digital_syncport_data_stop) X(head_pose_start) X(head_pose_stop) X(custom_stream_start)           \
    X(custom_stream_stop) IRVOS_TRACKER_PLUGIN_REVISION_STREAMS(X) X(get_track_box) X(get_display_area) \
    X(set_display_area) X(display_area_writable) X(get_lens_configuration) X(set_lens_configuration)    \
    X(lens_configuration_writable) X(calibration_start) X(calibration_add_point)                         \
    X(calibration_add_point_3d) X(calibration_remove_point) X(calibration_remove_point_3d)              \
    X(calibration_clear) X(calibration_compute_and_apply) X(calibration_compute_and_apply_per_eye)      \
    X(calibration_stop) X(calibration_apply) X(calibration_retrieve) X(timesync)                        \
    X(enumerate_output_frequencies) X(set_output_frequency) X(get_output_frequency)                     \
    X(enumerate_frequencies) X(get_frequencies) X(set_frequencies) X(get_device_name)                   \
    X(set_device_name) X(get_lowblinkmode) X(set_lowblinkmode) X(get_illumination_mode)                 \
    X(set_illumination_mode) X(enumerate_illumination_modes) IRVOS_TRACKER_PLUGIN_FACE_TYPES(X)         \
    X(get_geometry_mounting)                                                                            \
    X(enumerate_extensions) X(enumerate_enabled_extensions) X(enable_extension) X(send_custom_command)  \
    X(diagnostics_dump_images) X(diagnostics_get_data) X(process_data) X(reconnect)                     \
    X(power_save_activate) X(power_save_deactivate) X(remote_wake_activate) X(remote_wake_deactivate)   \
    X(pause_device) X(resume_device) X(persistent_file_read) X(persistent_file_write)                   \
    X(persistent_file_erase) IRVOS_TRACKER_PLUGIN_EYE_PAIR(X)

namespace irvos::tracker {

// A plug-in function by the operation it serves.
enum class PluginFunction : size_t {
#define IRVOS_TRACKER_PLUGIN_ENUM(operation) operation,
    IRVOS_TRACKER_PLUGIN_FUNCTIONS(IRVOS_TRACKER_PLUGIN_ENUM)
#undef IRVOS_TRACKER_PLUGIN_ENUM
};

inline constexpr const char* kPluginOperations[] = {
#define IRVOS_TRACKER_PLUGIN_NAME(operation) #operation,
    IRVOS_TRACKER_PLUGIN_FUNCTIONS(IRVOS_TRACKER_PLUGIN_NAME)
#undef IRVOS_TRACKER_PLUGIN_NAME
};

inline constexpr size_t kPluginFunctionCount = sizeof kPluginOperations / sizeof kPluginOperations[0];
#if defined(IRVOS_PLATMOD_BUILD)
static_assert(kPluginFunctionCount == 81);
#elif defined(IRVOS_RESEARCH_BUILD)
static_assert(kPluginFunctionCount == 82);
#else
static_assert(kPluginFunctionCount == 79);
#endif

// The operation's name, as log lines name it.
inline const char* operation_name(PluginFunction function) {
    return kPluginOperations[static_cast<size_t>(function)];
}

}  // namespace irvos::tracker
