// The abstract tracker: every operation of the tracker interface as a pure virtual function, in
// the order of the interface's slots (the platform module's revision, IRVOS_PLATMOD_BUILD, has
// the eye-tracker image pair after the head-pose pair and names the last pair after the enabled
// eye; the research build, IRVOS_RESEARCH_BUILD, has the face-type trio after the illumination
// modes). Implementations (the itp tracker, the plug-in tracker) derive from it and override all
// of them; the tracker_ entry functions forward here. The class
// has no data members, so a tracker's memory is entirely its implementation's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modules/tracker/tracker.h"

// Sets the contract between the C entry functions and the tracker implementations, so that callers
// can work with a tracker without knowing its class. The factory constructs an implementation in
// the caller's buffer, calls initialize, and hands out the pointer only if that succeeds;
// tracker_destroy later calls terminate and then the destructor. Since the methods are pure
// virtual, one added here must be overridden in each implementation, or the factory's construct no
// longer compiles for it. The position of a method matters as well as its name, so every unit that
// shares a tracker must be built with the same build macros.
struct tracker_t {
    // Declaring the deleted copy constructor below suppresses the implicit default constructor, so
    // it has to be asked for explicitly or no derived class could be default constructed.
    tracker_t() = default;
    // A tracker lives at a fixed address in its caller's buffer, and a copy made through this base
    // would lose the derived part. Deleting both copy operations also leaves the class without
    // move operations.
    tracker_t(const tracker_t&) = delete;
    tracker_t& operator=(const tracker_t&) = delete;

    // Ends the object in place; frees what the tracker allocated, not the caller's buffer.
    virtual ~tracker_t() = default;

    // Runs once from tracker_create, straight after construction; being a method, it can return an
    // error where a constructor could not. If it fails, the factory destroys the object without
    // calling terminate, so whatever it had acquired by then must be released by initialize itself
    // or by the destructor.
    virtual tracker_error_t initialize(const tracker_config_t* config, const tracker_custom_alloc_t* alloc,
                                       const tracker_custom_log_t* log, tracker_on_connected_t on_connected,
                                       void* user_data) = 0;
    // tracker_destroy ignores this result and runs the destructor next, so the destructor must
    // cope with a terminate that failed. It must also cope with one that never ran, as after a
    // failed initialize.
    virtual tracker_error_t terminate() = 0;
    virtual tracker_error_t get_device_info(tracker_device_info_t* info) = 0;
    virtual tracker_error_t get_device_properties(tracker_device_properties_t* properties) = 0;
    virtual tracker_error_t get_device_status(tracker_device_status_t* status) = 0;
    virtual tracker_error_t get_capabilities(tracker_capabilities_t* capabilities) = 0;
    virtual tracker_error_t get_device_protocol_version(uint32_t* version) = 0;
    virtual tracker_error_t enumerate_stream_types(tracker_stream_type_receiver_t receiver, void* user_data) = 0;
    virtual tracker_error_t enumerate_stream_type_columns(tracker_stream_id_t stream,
                                                          tracker_stream_type_column_receiver_t receiver,
                                                          void* user_data) = 0;
    virtual tracker_error_t gaze_start() = 0;
    virtual tracker_error_t gaze_stop() = 0;
    virtual tracker_error_t presence_start() = 0;
    virtual tracker_error_t presence_stop() = 0;
    virtual tracker_error_t image_start() = 0;
    virtual tracker_error_t image_stop() = 0;
    virtual tracker_error_t clean_ir_start() = 0;
    virtual tracker_error_t clean_ir_stop() = 0;
    virtual tracker_error_t wearable_start() = 0;
    virtual tracker_error_t wearable_stop() = 0;
    virtual tracker_error_t diagnostics_image_start() = 0;
    virtual tracker_error_t diagnostics_image_stop() = 0;
    virtual tracker_error_t digital_syncport_data_start() = 0;
    virtual tracker_error_t digital_syncport_data_stop() = 0;
    virtual tracker_error_t head_pose_start() = 0;
    virtual tracker_error_t head_pose_stop() = 0;
#if defined(IRVOS_PLATMOD_BUILD)
    // These two slots move all later ones. On the usual ABIs, which number virtual functions in
    // order of declaration, custom_stream_start sits two places further on in this build, and code
    // compiled without the macro would call et_image_start in its place.
    virtual tracker_error_t et_image_start() = 0;
    virtual tracker_error_t et_image_stop() = 0;
#endif
    virtual tracker_error_t custom_stream_start() = 0;
    virtual tracker_error_t custom_stream_stop() = 0;
    virtual tracker_error_t get_track_box(tracker_track_box_t* track_box) = 0;
    virtual tracker_error_t get_display_area(tracker_display_area_t* display_area) = 0;
    virtual tracker_error_t set_display_area(const tracker_display_area_t* display_area) = 0;
    virtual tracker_error_t display_area_writable(uint32_t* writable) = 0;
    virtual tracker_error_t get_lens_configuration(tracker_lens_configuration_t* configuration) = 0;
    virtual tracker_error_t set_lens_configuration(const tracker_lens_configuration_t* configuration) = 0;
    virtual tracker_error_t lens_configuration_writable(uint32_t* writable) = 0;
    virtual tracker_error_t calibration_start() = 0;
    virtual tracker_error_t calibration_start_ex(tracker_enabled_eye_t eye) = 0;
    virtual tracker_error_t calibration_add_point(float x, float y) = 0;
    virtual tracker_error_t calibration_add_point_3d(float x, float y, float z) = 0;
    // An override has two eye values to keep apart: requested is the input, and collected is where
    // the outcome is written.
    virtual tracker_error_t calibration_add_point_per_eye(float x, float y, tracker_enabled_eye_t requested,
                                                          tracker_enabled_eye_t* collected) = 0;
    virtual tracker_error_t calibration_remove_point(float x, float y) = 0;
    virtual tracker_error_t calibration_remove_point_3d(float x, float y, float z) = 0;
    virtual tracker_error_t calibration_remove_point_per_eye(float x, float y, tracker_enabled_eye_t eye) = 0;
    virtual tracker_error_t calibration_clear() = 0;
    virtual tracker_error_t calibration_compute_and_apply() = 0;
    virtual tracker_error_t calibration_compute_and_apply_per_eye(tracker_enabled_eye_t* calibrated) = 0;
    virtual tracker_error_t calibration_stop() = 0;
    virtual tracker_error_t calibration_apply(const void* data, size_t size) = 0;
    virtual tracker_error_t calibration_retrieve(tracker_blob_receiver_t receiver, void* user_data) = 0;
    virtual tracker_error_t timesync(tracker_timesync_t* timesync) = 0;
    virtual tracker_error_t enumerate_output_frequencies(tracker_output_frequency_receiver_t receiver,
                                                         void* user_data) = 0;
    virtual tracker_error_t set_output_frequency(float frequency) = 0;
    virtual tracker_error_t get_output_frequency(float* frequency) = 0;
    virtual tracker_error_t enumerate_frequencies(tracker_frequencies_receiver_t receiver, void* user_data) = 0;
    virtual tracker_error_t get_frequencies(uint32_t* first, uint32_t* second) = 0;
    virtual tracker_error_t set_frequencies(uint32_t first, uint32_t second) = 0;
    // The array type gives an override its limit: at most 64 characters may be written, including
    // the terminating zero.
    virtual tracker_error_t get_device_name(char (*name)[64]) = 0;
    virtual tracker_error_t set_device_name(const char* name) = 0;
    virtual tracker_error_t get_lowblinkmode(uint32_t* mode) = 0;
    virtual tracker_error_t set_lowblinkmode(uint32_t mode) = 0;
    virtual tracker_error_t get_illumination_mode(char (*mode)[64]) = 0;
    virtual tracker_error_t set_illumination_mode(const char* mode) = 0;
    virtual tracker_error_t enumerate_illumination_modes(tracker_name_receiver_t receiver, void* user_data) = 0;
#if defined(IRVOS_RESEARCH_BUILD)
    // Three more slots are added here. With both build macros set, get_geometry_mounting lies five
    // places later than with neither: two from the image pair and three from this trio.
    virtual tracker_error_t get_face_type(char (*face_type)[TRACKER_FACE_TYPE_SIZE]) = 0;
    virtual tracker_error_t set_face_type(const char* face_type) = 0;
    virtual tracker_error_t enumerate_face_types(tracker_name_receiver_t receiver, void* user_data) = 0;
#endif
    virtual tracker_error_t get_geometry_mounting(tracker_geometry_mounting_t* mounting) = 0;
    virtual tracker_error_t enumerate_extensions(tracker_extension_receiver_t receiver, void* user_data) = 0;
    virtual tracker_error_t enumerate_enabled_extensions(tracker_extension_receiver_t receiver, void* user_data) = 0;
    virtual tracker_error_t enable_extension(uint32_t extension) = 0;
    virtual tracker_error_t send_custom_command(void* data, size_t size, tracker_blob_receiver_t receiver,
                                                void* user_data) = 0;
    virtual tracker_error_t diagnostics_dump_images(int first, int second) = 0;
    virtual tracker_error_t diagnostics_get_data(int kind, tracker_blob_receiver_t receiver, void* user_data) = 0;
    virtual tracker_error_t acquire_transports(tracker_transports_t* transports) = 0;
    // No transports are passed back in, so an override can work only from what the tracker itself
    // has kept since acquire_transports.
    virtual tracker_error_t release_transports() = 0;
    virtual tracker_error_t wait_for_data(uint64_t timeout_us, tracker_time_out_info_t* info, transport_t* extra) = 0;
    virtual tracker_error_t process_data() = 0;
    // Takes the same callback and user_data pair as initialize, so the caller can supply different
    // ones from those given at creation.
    virtual tracker_error_t reconnect(tracker_on_connected_t on_connected, void* user_data) = 0;
    virtual tracker_error_t power_save_activate() = 0;
    virtual tracker_error_t power_save_deactivate() = 0;
    virtual tracker_error_t remote_wake_activate() = 0;
    virtual tracker_error_t remote_wake_deactivate() = 0;
    virtual tracker_error_t pause_device() = 0;
    virtual tracker_error_t resume_device() = 0;
    virtual tracker_error_t persistent_file_read(const char* name, tracker_blob_receiver_t receiver,
                                                 void* user_data) = 0;
    virtual tracker_error_t persistent_file_write(const char* name, void* data, size_t size) = 0;
    virtual tracker_error_t persistent_file_erase(const char* name) = 0;
    virtual tracker_error_t persistent_file_enumerate(tracker_name_receiver_t receiver, void* user_data) = 0;
    virtual tracker_error_t get_configuration_key(uint8_t* out, const char* key) = 0;
#if defined(IRVOS_PLATMOD_BUILD)
    // Both branches declare two methods with the same parameter types in the same two places. The
    // choice therefore changes the names but not the number of slots, unlike the conditional
    // blocks above.
    virtual tracker_error_t get_enabled_eye(tracker_enabled_eye_t* eye) = 0;
    virtual tracker_error_t set_enabled_eye(tracker_enabled_eye_t eye) = 0;
#else
    virtual tracker_error_t get_combined_gaze_factor(tracker_enabled_eye_t* eye) = 0;
    virtual tracker_error_t set_combined_gaze_factor(tracker_enabled_eye_t eye) = 0;
#endif
};
