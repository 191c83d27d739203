// A test plug-in that serves every operation. Each call is reported to the tracker as a custom
// notification whose text names the operation (and for some, the arguments), so a test sees
// what reached the plug-in through its own notification receiver. custom_process_data delivers
// one record of every kind; a few operations keep or hand back values (display area, name,
// custom command echo, calibration blob, time synchronisation).
#include <cstdio>
#include <cstring>

#include "modules/tracker/tracker_plugin.h"

// C linkage keeps each exported name unmangled, so the symbol is spelled exactly custom_ plus the
// operation. Default visibility keeps it exported even when the library is built with hidden
// symbols.
#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The plug-in's state, kept in the context record's word of its own.
struct State {
    // Starts as zeros, so custom_get_display_area gives an all-zero area until one has been set.
    tracker_display_area_t display_area{};
    // Same size as the array custom_get_device_name fills, which lets that function copy it whole.
    char name[64] = "plug-in tracker";
};

// Valid only between custom_initialize and custom_terminate. Nothing is checked here, and after
// custom_terminate the pointer is null.
State& state_of(tracker_custom_context_t* c) { return *static_cast<State*>(c->plugin_data); }

// Reports one text to the tracker and always answers TRACKER_ERROR_NO_ERROR, so an operation can
// end with `return note(...)`. The record lives on this stack frame and its address is good only
// during the call.
tracker_error_t note(tracker_custom_context_t* c, const char* text) {
    tracker_notification_t n{};
    n.type = TRACKER_NOTIFICATION_TYPE_CUSTOM;
    n.value_type = TRACKER_NOTIFICATION_VALUE_TYPE_STRING;
    // The text goes through "%s", so a percent sign in it is not taken as a format. Text longer
    // than string_value is cut and still terminated.
    std::snprintf(n.value.string_value, sizeof n.value.string_value, "%s", text);
    c->receive_notification(c->tracker, &n);
    return TRACKER_ERROR_NO_ERROR;
}

// Folds a row of results into the earliest failure: no error then A gives A, and A then B stays A.
// Both arguments are evaluated before the call, so a delivery written as `next` is made even when
// an earlier one has failed.
tracker_error_t first_failure(tracker_error_t so_far, tracker_error_t next) {
    return so_far != TRACKER_ERROR_NO_ERROR ? so_far : next;
}

}  // namespace

// The state has to exist before any operation that uses state_of. The report goes out while
// initialization is still running, before the tracker has its answer.
PLUGIN_EXPORT tracker_error_t custom_initialize(tracker_custom_context_t* c) {
    c->plugin_data = new State();
    return note(c, "initialize");
}

// The one operation here besides custom_process_data that sends no note. It frees what
// custom_initialize allocated, so the two calls must be paired.
PLUGIN_EXPORT tracker_error_t custom_terminate(tracker_custom_context_t* c) {
    delete &state_of(c);
    c->plugin_data = nullptr;
    return TRACKER_ERROR_NO_ERROR;
}

// Operations that only report that they were called.
#define NOTED(operation, ...)                                                                                \
    PLUGIN_EXPORT tracker_error_t custom_##operation(tracker_custom_context_t* c __VA_OPT__(, ) __VA_ARGS__) { \
        return note(c, #operation);                                                                        \
    }

// NOTED(gaze_start) defines custom_gaze_start(c) and reports "gaze_start", without the prefix.
// __VA_OPT__ adds the comma only when parameter types follow. Those parameters stay unnamed, so
// the operations below succeed without writing their out parameters or calling their receivers; a
// caller finds its own values unchanged.
NOTED(get_device_properties, tracker_device_properties_t*)
NOTED(get_device_status, tracker_device_status_t*)
NOTED(get_capabilities, tracker_capabilities_t*)
NOTED(enumerate_stream_types, tracker_stream_type_receiver_t, void*)
NOTED(enumerate_stream_type_columns, tracker_stream_id_t, tracker_stream_type_column_receiver_t, void*)
NOTED(gaze_start)
NOTED(gaze_stop)
NOTED(presence_start)
NOTED(presence_stop)
NOTED(image_start)
NOTED(image_stop)
NOTED(clean_ir_start)
NOTED(clean_ir_stop)
NOTED(wearable_start)
NOTED(wearable_stop)
NOTED(diagnostics_image_start)
NOTED(diagnostics_image_stop)
NOTED(digital_syncport_data_start)
NOTED(digital_syncport_data_stop)
NOTED(head_pose_start)
NOTED(head_pose_stop)
NOTED(get_track_box, tracker_track_box_t*)
NOTED(display_area_writable, uint32_t*)
NOTED(get_lens_configuration, tracker_lens_configuration_t*)
NOTED(set_lens_configuration, const tracker_lens_configuration_t*)
NOTED(lens_configuration_writable, uint32_t*)
NOTED(calibration_start)
NOTED(calibration_add_point_3d, float, float, float)
NOTED(calibration_remove_point, float, float)
NOTED(calibration_remove_point_3d, float, float, float)
NOTED(calibration_clear)
NOTED(calibration_compute_and_apply)
NOTED(calibration_compute_and_apply_per_eye, tracker_enabled_eye_t*)
NOTED(calibration_stop)
NOTED(calibration_apply, const void*, size_t)
NOTED(enumerate_output_frequencies, tracker_output_frequency_receiver_t, void*)
NOTED(set_output_frequency, float)
NOTED(get_output_frequency, float*)
NOTED(enumerate_frequencies, tracker_frequencies_receiver_t, void*)
NOTED(get_frequencies, uint32_t*, uint32_t*)
NOTED(set_frequencies, uint32_t, uint32_t)
NOTED(get_lowblinkmode, uint32_t*)
NOTED(set_lowblinkmode, uint32_t)
NOTED(get_illumination_mode, char (*)[64])
NOTED(set_illumination_mode, const char*)
NOTED(enumerate_illumination_modes, tracker_name_receiver_t, void*)
NOTED(get_geometry_mounting, tracker_geometry_mounting_t*)
NOTED(enumerate_extensions, tracker_extension_receiver_t, void*)
NOTED(enumerate_enabled_extensions, tracker_extension_receiver_t, void*)
NOTED(enable_extension, uint32_t)
NOTED(diagnostics_dump_images, int, int)
NOTED(diagnostics_get_data, int, tracker_blob_receiver_t, void*)
NOTED(power_save_activate)
NOTED(power_save_deactivate)
NOTED(remote_wake_activate)
NOTED(remote_wake_deactivate)
NOTED(pause_device)
NOTED(resume_device)
NOTED(persistent_file_read, const char*, tracker_blob_receiver_t, void*)
NOTED(persistent_file_write, const char*, void*, size_t)
NOTED(persistent_file_erase, const char*)
NOTED(get_combined_gaze_factor, tracker_enabled_eye_t*)
NOTED(set_combined_gaze_factor, tracker_enabled_eye_t)

// The custom stream's operations carry the prefix in their own names already.
PLUGIN_EXPORT tracker_error_t custom_stream_start(tracker_custom_context_t* c) {
    // The report keeps the prefix here. NOTED(stream_start) would export the same symbol but
    // report "stream_start".
    return note(c, "custom_stream_start");
}
PLUGIN_EXPORT tracker_error_t custom_stream_stop(tracker_custom_context_t* c) { return note(c, "custom_stream_stop"); }

// Fills two texts and leaves the other fields of `info` as the caller passed them.
PLUGIN_EXPORT tracker_error_t custom_get_device_info(tracker_custom_context_t* c, tracker_device_info_t* info) {
    std::snprintf(info->serial_number, sizeof info->serial_number, "PLUGN-0001");
    std::snprintf(info->model, sizeof info->model, "PLUGN");
    return note(c, "get_device_info");
}

PLUGIN_EXPORT tracker_error_t custom_get_device_protocol_version(tracker_custom_context_t* c, uint32_t* version) {
    *version = 0x10008;
    return note(c, "get_device_protocol_version");
}

PLUGIN_EXPORT tracker_error_t custom_set_display_area(tracker_custom_context_t* c, const tracker_display_area_t* a) {
    // Copies the whole record, so the caller's area need not outlive the call.
    state_of(c).display_area = *a;
    return note(c, "set_display_area");
}

PLUGIN_EXPORT tracker_error_t custom_get_display_area(tracker_custom_context_t* c, tracker_display_area_t* a) {
    *a = state_of(c).display_area;
    return note(c, "get_display_area");
}

PLUGIN_EXPORT tracker_error_t custom_set_device_name(tracker_custom_context_t* c, const char* name) {
    // A name of 64 or more characters is cut to 63 plus the terminator: of 70 characters, the
    // first 63 are kept. `name` must not be null.
    std::snprintf(state_of(c).name, sizeof state_of(c).name, "%s", name);
    return note(c, "set_device_name");
}

PLUGIN_EXPORT tracker_error_t custom_get_device_name(tracker_custom_context_t* c, char (*name)[64]) {
    // `name` points to an array, so sizeof *name is the full 64 bytes and not the size of a
    // pointer. The terminator is among them, because the stored name is always terminated.
    std::memcpy(*name, state_of(c).name, sizeof *name);
    return note(c, "get_device_name");
}

// Puts the arguments into the report with two decimals: 0.5 and 0.25 give "calibration_add_point
// 0.50 0.25". Points that differ only beyond the second decimal can therefore look the same to a
// test.
PLUGIN_EXPORT tracker_error_t custom_calibration_add_point(tracker_custom_context_t* c, float x, float y) {
    char text[96];
    std::snprintf(text, sizeof text, "calibration_add_point %.2f %.2f", x, y);
    return note(c, text);
}

PLUGIN_EXPORT tracker_error_t custom_calibration_retrieve(tracker_custom_context_t* c, tracker_blob_receiver_t receiver,
                                                          void* user_data) {
    static const char kBlob[] = "calibration";
    // Passes 11 bytes, the letters without the literal's terminator, so the receiver must go by
    // the size. It runs before the note is sent.
    receiver(kBlob, sizeof kBlob - 1, user_data);
    return note(c, "calibration_retrieve");
}

PLUGIN_EXPORT tracker_error_t custom_send_custom_command(tracker_custom_context_t* c, void* data, size_t size,
                                                         tracker_blob_receiver_t receiver, void* user_data) {
    // Echoes the caller's own buffer without a copy, so the receiver sees the same pointer and
    // size that came in.
    receiver(data, size, user_data);
    return note(c, "send_custom_command");
}

PLUGIN_EXPORT tracker_error_t custom_timesync(tracker_custom_context_t* c, tracker_timesync_t* timesync) {
    *timesync = tracker_timesync_t{100, 200, 150};
    // The record is filled first, then goes two ways: to the caller through `timesync` and to the
    // tracker through this call.
    c->receive_timesync_data(c->tracker, timesync);
    return note(c, "timesync");
}

PLUGIN_EXPORT tracker_error_t custom_reconnect(tracker_custom_context_t* c, tracker_on_connected_t on_connected,
                                               void* user_data) {
    // Reported before the callback runs, so the note comes ahead of whatever on_connected causes.
    // The callback's result is the answer, and a null callback counts as success.
    note(c, "reconnect");
    return on_connected != nullptr ? on_connected(c->tracker, user_data) : TRACKER_ERROR_NO_ERROR;
}

// One record of every kind the context record can carry; the first refusal is the answer.
PLUGIN_EXPORT tracker_error_t custom_process_data(tracker_custom_context_t* c) {
    // One four-byte buffer serves all three image kinds, and each record takes its size from
    // sizeof, so size and data stay in step.
    static const uint8_t kPixels[4] = {1, 2, 3, 4};
    tracker_t* const t = c->tracker;
    tracker_error_t result = TRACKER_ERROR_NO_ERROR;
    tracker_gaze_data_t gaze{};
    // The leading numbers of the records step from 1000 to 7000 in delivery order, which lets a
    // test tell the kinds apart. Fields not set here stay zero.
    gaze.timestamp_us = 1000;
    // The delivery is an argument, so a refusal does not stop the later ones. If gaze fails with A
    // and the image with B, all seven are still made and A is returned.
    result = first_failure(result, c->receive_gaze_data(t, &gaze));
    tracker_presence_data_t presence{2000, 2};
    result = first_failure(result, c->receive_presence_data(t, &presence));
    tracker_wearable_data_t wearable{};
    wearable.timestamp_us = 3000;
    result = first_failure(result, c->receive_wearable_data(t, &wearable));
    tracker_image_t image{4000, 8, 2, 2, sizeof kPixels};
    result = first_failure(result, c->receive_image(t, &image, kPixels));
    tracker_clean_ir_t clean_ir{5000, 8, 2, 2, sizeof kPixels, 1};
    result = first_failure(result, c->receive_clean_ir_frame(t, &clean_ir, kPixels));
    // The values are positional and follow this type's own field order: 2, 2 come before 8 here,
    // while the image record has 8 first.
    tracker_diagnostics_image_t diagnostics{6000, 2, 2, 8, 0, 1, sizeof kPixels};
    result = first_failure(result, c->receive_diagnostics_image(t, &diagnostics, kPixels));
    tracker_head_pose_data_t head_pose{};
    head_pose.timestamp_us = 7000;
    result = first_failure(result, c->receive_head_pose_data(t, &head_pose));
    return result;
}
