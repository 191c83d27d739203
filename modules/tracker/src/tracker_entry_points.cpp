// The tracker_ entry functions: each forwards to the operation of the tracker it is given and
// returns its result unchanged. None checks the handle.
#include "modules/tracker/src/tracker_interface.h"

extern "C" {

// Gives C callers a flat set of functions over the abstract tracker, where the virtual call picks
// the implementation that tracker_create chose by URL scheme. A handle is usable from a successful
// tracker_create until tracker_destroy; calling through a null or destroyed one is undefined
// behaviour. Nothing is stored or locked between calls here, so any rule about call order or
// threads comes from the implementation. Pointers, receivers and user_data are handed on as given,
// which leaves the checking of arguments to the implementation too.
tracker_error_t tracker_get_device_info(tracker_t* tracker, tracker_device_info_t* info) {
    return tracker->get_device_info(info);
}
// The method behind this entry has a longer name, get_device_properties. The status and protocol
// version entries differ in the same way, so a search for the entry's name alone misses the
// implementations.
tracker_error_t tracker_get_properties(tracker_t* tracker, tracker_device_properties_t* properties) {
    return tracker->get_device_properties(properties);
}
tracker_error_t tracker_get_status(tracker_t* tracker, tracker_device_status_t* status) {
    return tracker->get_device_status(status);
}
tracker_error_t tracker_get_capabilities(tracker_t* tracker, tracker_capabilities_t* capabilities) {
    return tracker->get_capabilities(capabilities);
}
tracker_error_t tracker_get_protocol_version(tracker_t* tracker, uint32_t* version) {
    return tracker->get_device_protocol_version(version);
}
// Results come through the receiver, not through a returned list. A C function pointer carries no
// context of its own, so user_data is the caller's way to reach its state from inside the
// receiver, and it must stay valid for as long as the receiver can be called.
tracker_error_t tracker_enumerate_stream_types(tracker_t* tracker, tracker_stream_type_receiver_t receiver,
                                               void* user_data) {
    return tracker->enumerate_stream_types(receiver, user_data);
}
tracker_error_t tracker_enumerate_stream_type_columns(tracker_t* tracker, tracker_stream_id_t stream,
                                                      tracker_stream_type_column_receiver_t receiver, void* user_data) {
    return tracker->enumerate_stream_type_columns(stream, receiver, user_data);
}
// The start and stop entries take neither a receiver nor a buffer. Stream data reaches the caller
// by another path: wearable rows, for example, go to the wearable_receiver of the tracker's
// configuration when process_wearable runs.
tracker_error_t tracker_gaze_start(tracker_t* tracker) { return tracker->gaze_start(); }
tracker_error_t tracker_gaze_stop(tracker_t* tracker) { return tracker->gaze_stop(); }
tracker_error_t tracker_presence_start(tracker_t* tracker) { return tracker->presence_start(); }
tracker_error_t tracker_presence_stop(tracker_t* tracker) { return tracker->presence_stop(); }
tracker_error_t tracker_image_start(tracker_t* tracker) { return tracker->image_start(); }
tracker_error_t tracker_image_stop(tracker_t* tracker) { return tracker->image_stop(); }
tracker_error_t tracker_clean_ir_start(tracker_t* tracker) { return tracker->clean_ir_start(); }
tracker_error_t tracker_clean_ir_stop(tracker_t* tracker) { return tracker->clean_ir_stop(); }
tracker_error_t tracker_wearable_start(tracker_t* tracker) { return tracker->wearable_start(); }
tracker_error_t tracker_wearable_stop(tracker_t* tracker) { return tracker->wearable_stop(); }
tracker_error_t tracker_diagnostics_image_start(tracker_t* tracker) { return tracker->diagnostics_image_start(); }
tracker_error_t tracker_diagnostics_image_stop(tracker_t* tracker) { return tracker->diagnostics_image_stop(); }
tracker_error_t tracker_digital_syncport_data_start(tracker_t* tracker) {
    return tracker->digital_syncport_data_start();
}
tracker_error_t tracker_digital_syncport_data_stop(tracker_t* tracker) { return tracker->digital_syncport_data_stop(); }
tracker_error_t tracker_head_pose_start(tracker_t* tracker) { return tracker->head_pose_start(); }
tracker_error_t tracker_head_pose_stop(tracker_t* tracker) { return tracker->head_pose_stop(); }
#if defined(IRVOS_PLATMOD_BUILD)
// The condition has to match the one around the same pair in tracker_interface.h. If this side
// were compiled without the other, the calls would name members that tracker_t does not have.
tracker_error_t tracker_et_image_start(tracker_t* tracker) { return tracker->et_image_start(); }
tracker_error_t tracker_et_image_stop(tracker_t* tracker) { return tracker->et_image_stop(); }
#endif
tracker_error_t tracker_custom_stream_start(tracker_t* tracker) { return tracker->custom_stream_start(); }
tracker_error_t tracker_custom_stream_stop(tracker_t* tracker) { return tracker->custom_stream_stop(); }
tracker_error_t tracker_get_track_box(tracker_t* tracker, tracker_track_box_t* track_box) {
    return tracker->get_track_box(track_box);
}
tracker_error_t tracker_get_display_area(tracker_t* tracker, tracker_display_area_t* display_area) {
    return tracker->get_display_area(display_area);
}
// The setters for the display area and the lens configuration take a pointer to const, while the
// getters take a writable one, so passing a const structure to a getter is refused by the
// compiler.
tracker_error_t tracker_set_display_area(tracker_t* tracker, const tracker_display_area_t* display_area) {
    return tracker->set_display_area(display_area);
}
// Two answers come back: the return value tells whether the query worked, and *writable holds the
// yes or no. A result of TRACKER_ERROR_NO_ERROR alone does not say that the display area can be
// set.
tracker_error_t tracker_display_area_writable(tracker_t* tracker, uint32_t* writable) {
    return tracker->display_area_writable(writable);
}
tracker_error_t tracker_get_lens_configuration(tracker_t* tracker, tracker_lens_configuration_t* configuration) {
    return tracker->get_lens_configuration(configuration);
}
tracker_error_t tracker_set_lens_configuration(tracker_t* tracker, const tracker_lens_configuration_t* configuration) {
    return tracker->set_lens_configuration(configuration);
}
tracker_error_t tracker_lens_configuration_writable(tracker_t* tracker, uint32_t* writable) {
    return tracker->lens_configuration_writable(writable);
}
tracker_error_t tracker_calibration_start(tracker_t* tracker) { return tracker->calibration_start(); }
// Functions with C linkage cannot be overloaded, so a variant with other parameters needs its own
// name. That is why the _ex, _3d and _per_eye entries stand beside the plain ones.
tracker_error_t tracker_calibration_start_ex(tracker_t* tracker, tracker_enabled_eye_t eye) {
    return tracker->calibration_start_ex(eye);
}
tracker_error_t tracker_calibration_add_point(tracker_t* tracker, float x, float y) {
    return tracker->calibration_add_point(x, y);
}
tracker_error_t tracker_calibration_add_point_3d(tracker_t* tracker, float x, float y, float z) {
    return tracker->calibration_add_point_3d(x, y, z);
}
// The requested eye goes in by value and the collected eye comes back through the pointer. Because
// the two parameters differ in type, swapping them does not compile.
tracker_error_t tracker_calibration_add_point_per_eye(tracker_t* tracker, float x, float y,
                                                      tracker_enabled_eye_t requested,
                                                      tracker_enabled_eye_t* collected) {
    return tracker->calibration_add_point_per_eye(x, y, requested, collected);
}
tracker_error_t tracker_calibration_remove_point(tracker_t* tracker, float x, float y) {
    return tracker->calibration_remove_point(x, y);
}
tracker_error_t tracker_calibration_remove_point_3d(tracker_t* tracker, float x, float y, float z) {
    return tracker->calibration_remove_point_3d(x, y, z);
}
// Unlike the matching add entry, this one has no output parameter, so the returned error is all
// the caller learns.
tracker_error_t tracker_calibration_remove_point_per_eye(tracker_t* tracker, float x, float y,
                                                         tracker_enabled_eye_t eye) {
    return tracker->calibration_remove_point_per_eye(x, y, eye);
}
tracker_error_t tracker_calibration_clear(tracker_t* tracker) { return tracker->calibration_clear(); }
tracker_error_t tracker_calibration_compute_and_apply(tracker_t* tracker) {
    return tracker->calibration_compute_and_apply();
}
// The plain compute entry reports only an error, while this one also has calibrated as an output.
// Callers that need to know the eye must use this form.
tracker_error_t tracker_calibration_compute_and_apply_per_eye(tracker_t* tracker, tracker_enabled_eye_t* calibrated) {
    return tracker->calibration_compute_and_apply_per_eye(calibrated);
}
tracker_error_t tracker_calibration_stop(tracker_t* tracker) { return tracker->calibration_stop(); }
// The size is taken on trust from the caller and must not exceed the bytes readable at data. The
// pointer is to const, so a buffer held as read-only can be passed without a cast.
tracker_error_t tracker_calibration_apply(tracker_t* tracker, const void* data, size_t size) {
    return tracker->calibration_apply(data, size);
}
// There is no buffer or size parameter, so the calibration data and its length can reach the
// caller only through the receiver.
tracker_error_t tracker_calibration_retrieve(tracker_t* tracker, tracker_blob_receiver_t receiver, void* user_data) {
    return tracker->calibration_retrieve(receiver, user_data);
}
tracker_error_t tracker_timesync(tracker_t* tracker, tracker_timesync_t* timesync) {
    return tracker->timesync(timesync);
}
tracker_error_t tracker_enumerate_output_frequencies(tracker_t* tracker, tracker_output_frequency_receiver_t receiver,
                                                     void* user_data) {
    return tracker->enumerate_output_frequencies(receiver, user_data);
}
// No range is checked here: zero, a negative number or NaN reaches the implementation unchanged.
tracker_error_t tracker_set_output_frequency(tracker_t* tracker, float frequency) {
    return tracker->set_output_frequency(frequency);
}
tracker_error_t tracker_get_output_frequency(tracker_t* tracker, float* frequency) {
    return tracker->get_output_frequency(frequency);
}
tracker_error_t tracker_enumerate_frequencies(tracker_t* tracker, tracker_frequencies_receiver_t receiver,
                                              void* user_data) {
    return tracker->enumerate_frequencies(receiver, user_data);
}
// Both outputs have the same type, so the compiler cannot notice first and second being exchanged.
// The order must be kept here, in the setter below and in the implementations.
tracker_error_t tracker_get_frequencies(tracker_t* tracker, uint32_t* first, uint32_t* second) {
    return tracker->get_frequencies(first, second);
}
tracker_error_t tracker_set_frequencies(tracker_t* tracker, uint32_t first, uint32_t second) {
    return tracker->set_frequencies(first, second);
}
// The parameter points to a whole array of 64 characters, so its length is part of the type. A
// caller with char name[64] passes &name, and an array of 32 does not match.
tracker_error_t tracker_get_device_name(tracker_t* tracker, char (*name)[64]) { return tracker->get_device_name(name); }
// Here the length is no longer part of the type. A plain const char pointer says nothing about how
// long the name is, and no limit is applied before the call.
tracker_error_t tracker_set_device_name(tracker_t* tracker, const char* name) { return tracker->set_device_name(name); }
tracker_error_t tracker_get_lowblinkmode(tracker_t* tracker, uint32_t* mode) { return tracker->get_lowblinkmode(mode); }
tracker_error_t tracker_set_lowblinkmode(tracker_t* tracker, uint32_t mode) { return tracker->set_lowblinkmode(mode); }
tracker_error_t tracker_get_illumination_mode(tracker_t* tracker, char (*mode)[64]) {
    return tracker->get_illumination_mode(mode);
}
tracker_error_t tracker_set_illumination_mode(tracker_t* tracker, const char* mode) {
    return tracker->set_illumination_mode(mode);
}
tracker_error_t tracker_enumerate_illumination_modes(tracker_t* tracker, tracker_name_receiver_t receiver,
                                                     void* user_data) {
    return tracker->enumerate_illumination_modes(receiver, user_data);
}
#if defined(IRVOS_RESEARCH_BUILD)
// The array length comes from TRACKER_FACE_TYPE_SIZE, not the literal 64 of the device name and
// illumination mode, so buffers for those are not interchangeable with this one unless the sizes
// happen to be equal.
tracker_error_t tracker_get_face_type(tracker_t* tracker, char (*face_type)[TRACKER_FACE_TYPE_SIZE]) {
    return tracker->get_face_type(face_type);
}
tracker_error_t tracker_set_face_type(tracker_t* tracker, const char* face_type) {
    return tracker->set_face_type(face_type);
}
tracker_error_t tracker_enumerate_face_types(tracker_t* tracker, tracker_name_receiver_t receiver, void* user_data) {
    return tracker->enumerate_face_types(receiver, user_data);
}
#endif
tracker_error_t tracker_get_geometry_mounting(tracker_t* tracker, tracker_geometry_mounting_t* mounting) {
    return tracker->get_geometry_mounting(mounting);
}
tracker_error_t tracker_enumerate_extensions(tracker_t* tracker, tracker_extension_receiver_t receiver,
                                             void* user_data) {
    return tracker->enumerate_extensions(receiver, user_data);
}
// This entry and the one above have identical signatures, so forwarding to the wrong one of the
// two methods would still compile. The names are the only guard.
tracker_error_t tracker_enumerate_enabled_extensions(tracker_t* tracker, tracker_extension_receiver_t receiver,
                                                     void* user_data) {
    return tracker->enumerate_enabled_extensions(receiver, user_data);
}
tracker_error_t tracker_enable_extension(tracker_t* tracker, uint32_t extension) {
    return tracker->enable_extension(extension);
}
// The data pointer is not to const, so the signature lets an implementation write into the command
// buffer. Callers should not pass memory that has to stay unchanged or is read-only.
tracker_error_t tracker_send_custom_command(tracker_t* tracker, void* data, size_t size,
                                            tracker_blob_receiver_t receiver, void* user_data) {
    return tracker->send_custom_command(data, size, receiver, user_data);
}
tracker_error_t tracker_diagnostics_dump_images(tracker_t* tracker, int first, int second) {
    return tracker->diagnostics_dump_images(first, second);
}
// The kind is a plain int and not an enumeration, so the compiler accepts any number and the
// implementation has to sort out those it does not know.
tracker_error_t tracker_diagnostics_get_data(tracker_t* tracker, int kind, tracker_blob_receiver_t receiver,
                                             void* user_data) {
    return tracker->diagnostics_get_data(kind, receiver, user_data);
}
tracker_error_t tracker_acquire_transports(tracker_t* tracker, tracker_transports_t* transports) {
    return tracker->acquire_transports(transports);
}
tracker_error_t tracker_release_transports(tracker_t* tracker) { return tracker->release_transports(); }
// Waiting and processing are separate steps for the caller: this entry does not go on to call
// process_data. The timeout is passed on without any conversion.
tracker_error_t tracker_wait_for_data(tracker_t* tracker, uint64_t timeout_us, tracker_time_out_info_t* info,
                                      transport_t* extra) {
    return tracker->wait_for_data(timeout_us, info, extra);
}
tracker_error_t tracker_process_data(tracker_t* tracker) { return tracker->process_data(); }
// The handle is passed by value, so a reconnect cannot replace it; the caller goes on using the
// same pointer whatever the result.
tracker_error_t tracker_reconnect(tracker_t* tracker, tracker_on_connected_t on_connected, void* user_data) {
    return tracker->reconnect(on_connected, user_data);
}
tracker_error_t tracker_power_save_activate(tracker_t* tracker) { return tracker->power_save_activate(); }
tracker_error_t tracker_power_save_deactivate(tracker_t* tracker) { return tracker->power_save_deactivate(); }
tracker_error_t tracker_remote_wake_activate(tracker_t* tracker) { return tracker->remote_wake_activate(); }
tracker_error_t tracker_remote_wake_deactivate(tracker_t* tracker) { return tracker->remote_wake_deactivate(); }
tracker_error_t tracker_pause_device(tracker_t* tracker) { return tracker->pause_device(); }
tracker_error_t tracker_resume_device(tracker_t* tracker) { return tracker->resume_device(); }
tracker_error_t tracker_persistent_file_read(tracker_t* tracker, const char* name, tracker_blob_receiver_t receiver,
                                             void* user_data) {
    return tracker->persistent_file_read(name, receiver, user_data);
}
// The data pointer is not to const here, in contrast to tracker_calibration_apply, so a caller
// holding read-only bytes needs a writable copy.
tracker_error_t tracker_persistent_file_write(tracker_t* tracker, const char* name, void* data, size_t size) {
    return tracker->persistent_file_write(name, data, size);
}
tracker_error_t tracker_persistent_file_erase(tracker_t* tracker, const char* name) {
    return tracker->persistent_file_erase(name);
}
tracker_error_t tracker_persistent_file_enumerate(tracker_t* tracker, tracker_name_receiver_t receiver,
                                                  void* user_data) {
    return tracker->persistent_file_enumerate(receiver, user_data);
}
// The output comes before the key, the reverse of the name-first order in the file entries. No
// size goes with out, so the caller must provide room for everything the implementation writes.
tracker_error_t tracker_get_configuration_key(tracker_t* tracker, uint8_t* out, const char* key) {
    return tracker->get_configuration_key(out, key);
}
#if defined(IRVOS_PLATMOD_BUILD)
// The exported names depend on the build: this pair exists only with IRVOS_PLATMOD_BUILD and the
// combined gaze factor pair only without it. A client that links to one pair does not link against
// the other build.
tracker_error_t tracker_get_enabled_eye(tracker_t* tracker, tracker_enabled_eye_t* eye) {
    return tracker->get_enabled_eye(eye);
}
tracker_error_t tracker_set_enabled_eye(tracker_t* tracker, tracker_enabled_eye_t eye) {
    return tracker->set_enabled_eye(eye);
}
#else
tracker_error_t tracker_get_combined_gaze_factor(tracker_t* tracker, tracker_enabled_eye_t* eye) {
    return tracker->get_combined_gaze_factor(eye);
}
tracker_error_t tracker_set_combined_gaze_factor(tracker_t* tracker, tracker_enabled_eye_t eye) {
    return tracker->set_combined_gaze_factor(eye);
}
#endif

}  // extern "C"
