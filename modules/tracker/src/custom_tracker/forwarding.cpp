// The operations a plug-in serves: each calls the library's function of its name with the
// context record and its own arguments. A few operations have no plug-in function and are
// never supported.
#include "modules/tracker/src/custom_tracker/tracker_custom.h"

// Forwards the operation `op` with its arguments.
#define FORWARD(op, ...) forward<&tracker_t::op>(PluginFunction::op __VA_OPT__(, ) __VA_ARGS__)

// The operation's name does two jobs inside FORWARD: &tracker_t::get_device_info gives the
// signature, and PluginFunction::get_device_info picks the slot, here index 2, after initialize
// and terminate. bind_functions fills that slot from the symbol "custom_get_device_info". The slot
// is a bare address, so changing a signature in tracker_t also changes what a plug-in must export.
tracker_error_t tracker_custom_t::get_device_info(tracker_device_info_t* info) { return FORWARD(get_device_info, info); }
tracker_error_t tracker_custom_t::get_device_properties(tracker_device_properties_t* properties) {
    return FORWARD(get_device_properties, properties);
}
tracker_error_t tracker_custom_t::get_device_status(tracker_device_status_t* status) {
    return FORWARD(get_device_status, status);
}
// The slot stays bound after terminate and after a failed initialize; close_library is what zeroes
// it. A filled slot therefore means that the library is open and exports the function, not that
// the plug-in is initialized.
tracker_error_t tracker_custom_t::get_capabilities(tracker_capabilities_t* capabilities) {
    return FORWARD(get_capabilities, capabilities);
}
tracker_error_t tracker_custom_t::get_device_protocol_version(uint32_t* version) {
    return FORWARD(get_device_protocol_version, version);
}
// The caller's receiver and user_data go to the plug-in as a pair. Calls to this receiver do not
// pass through delivered(), so unlike stream records they do not signal the data event.
tracker_error_t tracker_custom_t::enumerate_stream_types(tracker_stream_type_receiver_t receiver, void* user_data) {
    return FORWARD(enumerate_stream_types, receiver, user_data);
}
tracker_error_t tracker_custom_t::enumerate_stream_type_columns(tracker_stream_id_t stream,
                                                                tracker_stream_type_column_receiver_t receiver,
                                                                void* user_data) {
    return FORWARD(enumerate_stream_type_columns, stream, receiver, user_data);
}
// Without arguments __VA_OPT__ drops the comma, giving
// forward<&tracker_t::gaze_start>(PluginFunction::gaze_start). Gaze records come back by another
// path: the plug-in calls context_.receive_gaze_data, which hands them to config_.gaze_receiver.
// The result here says nothing about whether a record has arrived yet.
tracker_error_t tracker_custom_t::gaze_start() { return FORWARD(gaze_start); }
tracker_error_t tracker_custom_t::gaze_stop() { return FORWARD(gaze_stop); }
tracker_error_t tracker_custom_t::presence_start() { return FORWARD(presence_start); }
tracker_error_t tracker_custom_t::presence_stop() { return FORWARD(presence_stop); }
tracker_error_t tracker_custom_t::image_start() { return FORWARD(image_start); }
tracker_error_t tracker_custom_t::image_stop() { return FORWARD(image_stop); }
tracker_error_t tracker_custom_t::clean_ir_start() { return FORWARD(clean_ir_start); }
tracker_error_t tracker_custom_t::clean_ir_stop() { return FORWARD(clean_ir_stop); }
tracker_error_t tracker_custom_t::wearable_start() { return FORWARD(wearable_start); }
tracker_error_t tracker_custom_t::wearable_stop() { return FORWARD(wearable_stop); }
tracker_error_t tracker_custom_t::diagnostics_image_start() { return FORWARD(diagnostics_image_start); }
tracker_error_t tracker_custom_t::diagnostics_image_stop() { return FORWARD(diagnostics_image_stop); }
tracker_error_t tracker_custom_t::digital_syncport_data_start() { return FORWARD(digital_syncport_data_start); }
tracker_error_t tracker_custom_t::digital_syncport_data_stop() { return FORWARD(digital_syncport_data_stop); }
tracker_error_t tracker_custom_t::head_pose_start() { return FORWARD(head_pose_start); }
tracker_error_t tracker_custom_t::head_pose_stop() { return FORWARD(head_pose_stop); }
// This name already begins with "custom_", so bind_functions looks it up unchanged as
// "custom_stream_start" and not as "custom_custom_stream_start".
tracker_error_t tracker_custom_t::custom_stream_start() { return FORWARD(custom_stream_start); }
tracker_error_t tracker_custom_t::custom_stream_stop() { return FORWARD(custom_stream_stop); }
#if defined(IRVOS_PLATMOD_BUILD)
// The guard must match the one around IRVOS_TRACKER_PLUGIN_REVISION_STREAMS, because the two
// enumerators exist only in that build. They take slots 27 and 28 there, which moves get_track_box
// from 27 to 29 and shifts the later slots with it. Slot numbers are thus not comparable between
// builds; symbol names are.
tracker_error_t tracker_custom_t::et_image_start() { return FORWARD(et_image_start); }
tracker_error_t tracker_custom_t::et_image_stop() { return FORWARD(et_image_stop); }
#endif
tracker_error_t tracker_custom_t::get_track_box(tracker_track_box_t* track_box) {
    return FORWARD(get_track_box, track_box);
}
tracker_error_t tracker_custom_t::get_display_area(tracker_display_area_t* display_area) {
    return FORWARD(get_display_area, display_area);
}
tracker_error_t tracker_custom_t::set_display_area(const tracker_display_area_t* display_area) {
    return FORWARD(set_display_area, display_area);
}
// The answer comes back through `writable`, while the returned error tells how the call itself
// went. set_display_area does not ask this first, so a caller that depends on the answer has to
// query it.
tracker_error_t tracker_custom_t::display_area_writable(uint32_t* writable) {
    return FORWARD(display_area_writable, writable);
}
tracker_error_t tracker_custom_t::get_lens_configuration(tracker_lens_configuration_t* configuration) {
    return FORWARD(get_lens_configuration, configuration);
}
tracker_error_t tracker_custom_t::set_lens_configuration(const tracker_lens_configuration_t* configuration) {
    return FORWARD(set_lens_configuration, configuration);
}
tracker_error_t tracker_custom_t::lens_configuration_writable(uint32_t* writable) {
    return FORWARD(lens_configuration_writable, writable);
}
tracker_error_t tracker_custom_t::calibration_start() { return FORWARD(calibration_start); }
// The coordinates go on as given, with no range check in this wrapper. The 2D and 3D forms are
// separate symbols, "custom_calibration_add_point" and "custom_calibration_add_point_3d", so a
// plug-in can export one without the other.
tracker_error_t tracker_custom_t::calibration_add_point(float x, float y) {
    return FORWARD(calibration_add_point, x, y);
}
tracker_error_t tracker_custom_t::calibration_add_point_3d(float x, float y, float z) {
    return FORWARD(calibration_add_point_3d, x, y, z);
}
tracker_error_t tracker_custom_t::calibration_remove_point(float x, float y) {
    return FORWARD(calibration_remove_point, x, y);
}
tracker_error_t tracker_custom_t::calibration_remove_point_3d(float x, float y, float z) {
    return FORWARD(calibration_remove_point_3d, x, y, z);
}
tracker_error_t tracker_custom_t::calibration_clear() { return FORWARD(calibration_clear); }
tracker_error_t tracker_custom_t::calibration_compute_and_apply() { return FORWARD(calibration_compute_and_apply); }
// This has its own slot and symbol, apart from calibration_compute_and_apply. Nothing here falls
// back from one to the other when a plug-in exports only one of them.
tracker_error_t tracker_custom_t::calibration_compute_and_apply_per_eye(tracker_enabled_eye_t* calibrated) {
    return FORWARD(calibration_compute_and_apply_per_eye, calibrated);
}
tracker_error_t tracker_custom_t::calibration_stop() { return FORWARD(calibration_stop); }
// `data` and `size` describe one buffer and must stay in this order and agree with each other; the
// wrapper neither copies the bytes nor looks at them.
tracker_error_t tracker_custom_t::calibration_apply(const void* data, size_t size) {
    return FORWARD(calibration_apply, data, size);
}
tracker_error_t tracker_custom_t::calibration_retrieve(tracker_blob_receiver_t receiver, void* user_data) {
    return FORWARD(calibration_retrieve, receiver, user_data);
}
// The two uses of the name differ: the first becomes the qualified tracker_t::timesync and
// PluginFunction::timesync, the second is the parameter, which hides the member function inside
// this body.
tracker_error_t tracker_custom_t::timesync(tracker_timesync_t* timesync) { return FORWARD(timesync, timesync); }
tracker_error_t tracker_custom_t::enumerate_output_frequencies(tracker_output_frequency_receiver_t receiver,
                                                               void* user_data) {
    return FORWARD(enumerate_output_frequencies, receiver, user_data);
}
tracker_error_t tracker_custom_t::set_output_frequency(float frequency) {
    return FORWARD(set_output_frequency, frequency);
}
tracker_error_t tracker_custom_t::get_output_frequency(float* frequency) {
    return FORWARD(get_output_frequency, frequency);
}
tracker_error_t tracker_custom_t::enumerate_frequencies(tracker_frequencies_receiver_t receiver, void* user_data) {
    return FORWARD(enumerate_frequencies, receiver, user_data);
}
// Both values have the same type, so swapping them would still compile. Keep the order `first`,
// `second` the same here, in set_frequencies and in the plug-in's function.
tracker_error_t tracker_custom_t::get_frequencies(uint32_t* first, uint32_t* second) {
    return FORWARD(get_frequencies, first, second);
}
tracker_error_t tracker_custom_t::set_frequencies(uint32_t first, uint32_t second) {
    return FORWARD(set_frequencies, first, second);
}
// The parameter points to a whole array of 64 characters, so the size is part of the type and a
// buffer of another length does not compile. The setter takes a plain string instead, which
// carries no such limit in its type.
tracker_error_t tracker_custom_t::get_device_name(char (*name)[64]) { return FORWARD(get_device_name, name); }
tracker_error_t tracker_custom_t::set_device_name(const char* name) { return FORWARD(set_device_name, name); }
tracker_error_t tracker_custom_t::get_lowblinkmode(uint32_t* mode) { return FORWARD(get_lowblinkmode, mode); }
tracker_error_t tracker_custom_t::set_lowblinkmode(uint32_t mode) { return FORWARD(set_lowblinkmode, mode); }
tracker_error_t tracker_custom_t::get_illumination_mode(char (*mode)[64]) {
    return FORWARD(get_illumination_mode, mode);
}
tracker_error_t tracker_custom_t::set_illumination_mode(const char* mode) {
    return FORWARD(set_illumination_mode, mode);
}
tracker_error_t tracker_custom_t::enumerate_illumination_modes(tracker_name_receiver_t receiver, void* user_data) {
    return FORWARD(enumerate_illumination_modes, receiver, user_data);
}
#if defined(IRVOS_RESEARCH_BUILD)
// These three exist only in the research build, where they raise the function count from 79 to 82.
// The guard has to agree with IRVOS_TRACKER_PLUGIN_FACE_TYPES, or the PluginFunction names used
// here would be undeclared.
tracker_error_t tracker_custom_t::get_face_type(char (*face_type)[TRACKER_FACE_TYPE_SIZE]) {
    return FORWARD(get_face_type, face_type);
}
tracker_error_t tracker_custom_t::set_face_type(const char* face_type) { return FORWARD(set_face_type, face_type); }
tracker_error_t tracker_custom_t::enumerate_face_types(tracker_name_receiver_t receiver, void* user_data) {
    return FORWARD(enumerate_face_types, receiver, user_data);
}
#endif
tracker_error_t tracker_custom_t::get_geometry_mounting(tracker_geometry_mounting_t* mounting) {
    return FORWARD(get_geometry_mounting, mounting);
}
tracker_error_t tracker_custom_t::enumerate_extensions(tracker_extension_receiver_t receiver, void* user_data) {
    return FORWARD(enumerate_extensions, receiver, user_data);
}
tracker_error_t tracker_custom_t::enumerate_enabled_extensions(tracker_extension_receiver_t receiver,
                                                               void* user_data) {
    return FORWARD(enumerate_enabled_extensions, receiver, user_data);
}
tracker_error_t tracker_custom_t::enable_extension(uint32_t extension) {
    return FORWARD(enable_extension, extension);
}
// The prefix test looks only at the first seven characters, and this name starts with "send_cu",
// so the symbol is "custom_send_custom_command".
tracker_error_t tracker_custom_t::send_custom_command(void* data, size_t size, tracker_blob_receiver_t receiver,
                                                      void* user_data) {
    return FORWARD(send_custom_command, data, size, receiver, user_data);
}
tracker_error_t tracker_custom_t::diagnostics_dump_images(int first, int second) {
    return FORWARD(diagnostics_dump_images, first, second);
}
tracker_error_t tracker_custom_t::diagnostics_get_data(int kind, tracker_blob_receiver_t receiver, void* user_data) {
    return FORWARD(diagnostics_get_data, kind, receiver, user_data);
}
// The plug-in delivers what it has through the receivers, from here or from its own threads.
tracker_error_t tracker_custom_t::process_data() { return FORWARD(process_data); }
// Here `on_connected` is passed to the plug-in, whereas initialize calls it itself and ends the
// plug-in if it fails. This wrapper does no such cleanup.
tracker_error_t tracker_custom_t::reconnect(tracker_on_connected_t on_connected, void* user_data) {
    return FORWARD(reconnect, on_connected, user_data);
}
tracker_error_t tracker_custom_t::power_save_activate() { return FORWARD(power_save_activate); }
tracker_error_t tracker_custom_t::power_save_deactivate() { return FORWARD(power_save_deactivate); }
tracker_error_t tracker_custom_t::remote_wake_activate() { return FORWARD(remote_wake_activate); }
tracker_error_t tracker_custom_t::remote_wake_deactivate() { return FORWARD(remote_wake_deactivate); }
tracker_error_t tracker_custom_t::pause_device() { return FORWARD(pause_device); }
tracker_error_t tracker_custom_t::resume_device() { return FORWARD(resume_device); }
tracker_error_t tracker_custom_t::persistent_file_read(const char* name, tracker_blob_receiver_t receiver,
                                                       void* user_data) {
    return FORWARD(persistent_file_read, name, receiver, user_data);
}
// `data` is not const, so the type does not promise the caller that its buffer is left unchanged.
tracker_error_t tracker_custom_t::persistent_file_write(const char* name, void* data, size_t size) {
    return FORWARD(persistent_file_write, name, data, size);
}
tracker_error_t tracker_custom_t::persistent_file_erase(const char* name) {
    return FORWARD(persistent_file_erase, name);
}
#if defined(IRVOS_PLATMOD_BUILD)
// This pair and the one in the other branch fill the same place, the last two slots, so exactly
// one pair is built. With the two image functions the total here is 79 + 2 = 81. Defining the
// research macro as well would add three more and fail the static_assert on 81.
tracker_error_t tracker_custom_t::get_enabled_eye(tracker_enabled_eye_t* eye) { return FORWARD(get_enabled_eye, eye); }
tracker_error_t tracker_custom_t::set_enabled_eye(tracker_enabled_eye_t eye) { return FORWARD(set_enabled_eye, eye); }
#else
// The getter takes a pointer and the setter a value, both of tracker_enabled_eye_t, just as in the
// other branch; only the operation and symbol names differ.
tracker_error_t tracker_custom_t::get_combined_gaze_factor(tracker_enabled_eye_t* eye) {
    return FORWARD(get_combined_gaze_factor, eye);
}
tracker_error_t tracker_custom_t::set_combined_gaze_factor(tracker_enabled_eye_t eye) {
    return FORWARD(set_combined_gaze_factor, eye);
}
#endif

// Operations that no plug-in serves.
tracker_error_t tracker_custom_t::calibration_start_ex(tracker_enabled_eye_t /*eye*/) {
    // PluginFunction has no enumerator for this operation, so FORWARD would not compile and the
    // name is written out by hand. Serving it would take an entry in
    // IRVOS_TRACKER_PLUGIN_FUNCTIONS and a new count in the static_asserts.
    return not_supported(__LINE__, "calibration_start_ex");
}
// `collected` is not written, so a caller must check the returned error before reading it.
tracker_error_t tracker_custom_t::calibration_add_point_per_eye(float /*x*/, float /*y*/,
                                                                tracker_enabled_eye_t /*requested*/,
                                                                tracker_enabled_eye_t* /*collected*/) {
    return not_supported(__LINE__, "calibration_add_point_per_eye");
}
tracker_error_t tracker_custom_t::calibration_remove_point_per_eye(float /*x*/, float /*y*/,
                                                                   tracker_enabled_eye_t /*eye*/) {
    return not_supported(__LINE__, "calibration_remove_point_per_eye");
}
// The receiver is never called, so an absence of names does not mean that there are no files.
// Reading, writing and erasing by name are still forwarded.
tracker_error_t tracker_custom_t::persistent_file_enumerate(tracker_name_receiver_t /*receiver*/,
                                                            void* /*user_data*/) {
    return not_supported(__LINE__, "persistent_file_enumerate");
}
// Nothing is written to the output buffer.
tracker_error_t tracker_custom_t::get_configuration_key(uint8_t* /*out*/, const char* /*key*/) {
    return not_supported(__LINE__, "get_configuration_key");
}
