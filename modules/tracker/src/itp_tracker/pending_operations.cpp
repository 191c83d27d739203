// Queries, settings, calibration and maintenance operations that this tracker does not offer
// yet: each answers TRACKER_ERROR_NOT_SUPPORTED without traffic. Each becomes one run_request
// (version gate and argument checks first, then build, send, validate_package and read) in a
// file of its family: device information and settings, calibration, maintenance.
#include "modules/tracker/src/itp_tracker/tracker_itp.h"

namespace {
// The stubs look at neither the connection nor their arguments, so the answer is the same before
// initialize, while connected and after terminate, and nothing is logged.
constexpr tracker_error_t kNotYet = TRACKER_ERROR_NOT_SUPPORTED;
}  // namespace

// Device information and settings.
tracker_error_t tracker_itp_t::get_device_info(tracker_device_info_t*) { return kNotYet; }
// The output pointer is neither checked nor written. The caller's structure keeps its old content,
// so the return value must be looked at before any field is read.
tracker_error_t tracker_itp_t::get_device_properties(tracker_device_properties_t*) { return kNotYet; }
tracker_error_t tracker_itp_t::get_device_status(tracker_device_status_t*) { return kNotYet; }
tracker_error_t tracker_itp_t::get_capabilities(tracker_capabilities_t*) { return kNotYet; }
// The receiver is not called even once. A caller that counts entries sees zero and can tell this
// from an empty list only by the returned error.
tracker_error_t tracker_itp_t::enumerate_stream_types(tracker_stream_type_receiver_t, void*) { return kNotYet; }
// The stream id is not looked at, so an unknown stream gets the same answer as a known one.
tracker_error_t tracker_itp_t::enumerate_stream_type_columns(tracker_stream_id_t, tracker_stream_type_column_receiver_t,
                                                             void*) {
    return kNotYet;
}
// A track box notification carries no value, so for now a receiver learns that the box changed but
// cannot fetch the new one here.
tracker_error_t tracker_itp_t::get_track_box(tracker_track_box_t*) { return kNotYet; }
// The three corners that come with a display area notification are handed to the receiver and not
// kept for this getter.
tracker_error_t tracker_itp_t::get_display_area(tracker_display_area_t*) { return kNotYet; }
// The area is not read, so a null pointer or impossible corners are answered like a good area, and
// the tracker's setting stays as it was.
tracker_error_t tracker_itp_t::set_display_area(const tracker_display_area_t*) { return kNotYet; }
// The flag is left unwritten; the error means that the question was not answered, not that the
// area is read-only.
tracker_error_t tracker_itp_t::display_area_writable(uint32_t*) { return kNotYet; }
tracker_error_t tracker_itp_t::get_lens_configuration(tracker_lens_configuration_t*) { return kNotYet; }
tracker_error_t tracker_itp_t::set_lens_configuration(const tracker_lens_configuration_t*) { return kNotYet; }
tracker_error_t tracker_itp_t::lens_configuration_writable(uint32_t*) { return kNotYet; }
tracker_error_t tracker_itp_t::enumerate_output_frequencies(tracker_output_frequency_receiver_t, void*) {
    return kNotYet;
}
// No range is applied: zero, a negative number and NaN all get the same answer as a usable
// frequency.
tracker_error_t tracker_itp_t::set_output_frequency(float) { return kNotYet; }
tracker_error_t tracker_itp_t::get_output_frequency(float*) { return kNotYet; }
tracker_error_t tracker_itp_t::enumerate_frequencies(tracker_frequencies_receiver_t, void*) { return kNotYet; }
// Both outputs stay untouched, so neither may be used after the call, even when the caller needs
// only one of them.
tracker_error_t tracker_itp_t::get_frequencies(uint32_t*, uint32_t*) { return kNotYet; }
tracker_error_t tracker_itp_t::set_frequencies(uint32_t, uint32_t) { return kNotYet; }
// The parameter is a pointer to an array of exactly 64 characters, so a buffer of another size
// does not compile. No terminator is written here, so an uninitialized buffer must not be printed
// afterwards.
tracker_error_t tracker_itp_t::get_device_name(char (*)[64]) { return kNotYet; }
tracker_error_t tracker_itp_t::set_device_name(const char*) { return kNotYet; }
tracker_error_t tracker_itp_t::get_lowblinkmode(uint32_t*) { return kNotYet; }
tracker_error_t tracker_itp_t::set_lowblinkmode(uint32_t) { return kNotYet; }
tracker_error_t tracker_itp_t::get_illumination_mode(char (*)[64]) { return kNotYet; }
tracker_error_t tracker_itp_t::set_illumination_mode(const char*) { return kNotYet; }
tracker_error_t tracker_itp_t::enumerate_illumination_modes(tracker_name_receiver_t, void*) { return kNotYet; }
tracker_error_t tracker_itp_t::get_geometry_mounting(tracker_geometry_mounting_t*) { return kNotYet; }
tracker_error_t tracker_itp_t::get_configuration_key(uint8_t*, const char*) { return kNotYet; }
// There is no fallback to BOTH as in the notification of the same setting; the caller's variable
// simply keeps its value.
tracker_error_t tracker_itp_t::get_combined_gaze_factor(tracker_enabled_eye_t*) { return kNotYet; }
tracker_error_t tracker_itp_t::set_combined_gaze_factor(tracker_enabled_eye_t) { return kNotYet; }

// Calibration.
tracker_error_t tracker_itp_t::calibration_start() { return kNotYet; }
// No calibration state is entered, so the calls below do not depend on a start before them, and a
// stop without a start gets the same answer as any other.
tracker_error_t tracker_itp_t::calibration_start_ex(tracker_enabled_eye_t) { return kNotYet; }
tracker_error_t tracker_itp_t::calibration_add_point(float, float) { return kNotYet; }
tracker_error_t tracker_itp_t::calibration_add_point_3d(float, float, float) { return kNotYet; }
// The last parameter is an output and is not written, so it says nothing about which eyes took the
// point.
tracker_error_t tracker_itp_t::calibration_add_point_per_eye(float, float, tracker_enabled_eye_t,
                                                             tracker_enabled_eye_t*) {
    return kNotYet;
}
tracker_error_t tracker_itp_t::calibration_remove_point(float, float) { return kNotYet; }
tracker_error_t tracker_itp_t::calibration_remove_point_3d(float, float, float) { return kNotYet; }
tracker_error_t tracker_itp_t::calibration_remove_point_per_eye(float, float, tracker_enabled_eye_t) { return kNotYet; }
tracker_error_t tracker_itp_t::calibration_clear() { return kNotYet; }
tracker_error_t tracker_itp_t::calibration_compute_and_apply() { return kNotYet; }
tracker_error_t tracker_itp_t::calibration_compute_and_apply_per_eye(tracker_enabled_eye_t*) { return kNotYet; }
tracker_error_t tracker_itp_t::calibration_stop() { return kNotYet; }
// The block is not read or kept, so it remains the caller's to free, and a null pointer with a
// nonzero size is not noticed.
tracker_error_t tracker_itp_t::calibration_apply(const void*, size_t) { return kNotYet; }
// The receiver is not called, so a buffer that it would have filled stays as the caller left it.
tracker_error_t tracker_itp_t::calibration_retrieve(tracker_blob_receiver_t, void*) { return kNotYet; }

// Extensions, custom command, diagnostics, power and pause, persistent files.
tracker_error_t tracker_itp_t::enumerate_extensions(tracker_extension_receiver_t, void*) { return kNotYet; }
tracker_error_t tracker_itp_t::enumerate_enabled_extensions(tracker_extension_receiver_t, void*) { return kNotYet; }
tracker_error_t tracker_itp_t::enable_extension(uint32_t) { return kNotYet; }
// The command bytes are neither sent nor changed, although the pointer is not const.
tracker_error_t tracker_itp_t::send_custom_command(void*, size_t, tracker_blob_receiver_t, void*) { return kNotYet; }
tracker_error_t tracker_itp_t::diagnostics_dump_images(int, int) { return kNotYet; }
tracker_error_t tracker_itp_t::diagnostics_get_data(int, tracker_blob_receiver_t, void*) { return kNotYet; }
tracker_error_t tracker_itp_t::power_save_activate() { return kNotYet; }
tracker_error_t tracker_itp_t::power_save_deactivate() { return kNotYet; }
tracker_error_t tracker_itp_t::remote_wake_activate() { return kNotYet; }
tracker_error_t tracker_itp_t::remote_wake_deactivate() { return kNotYet; }
tracker_error_t tracker_itp_t::pause_device() { return kNotYet; }
tracker_error_t tracker_itp_t::resume_device() { return kNotYet; }
tracker_error_t tracker_itp_t::persistent_file_read(const char*, tracker_blob_receiver_t, void*) { return kNotYet; }
tracker_error_t tracker_itp_t::persistent_file_write(const char*, void*, size_t) { return kNotYet; }
tracker_error_t tracker_itp_t::persistent_file_erase(const char*) { return kNotYet; }
tracker_error_t tracker_itp_t::persistent_file_enumerate(tracker_name_receiver_t, void*) { return kNotYet; }
