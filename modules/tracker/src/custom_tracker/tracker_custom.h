// The plug-in tracker: the tracker interface served by a library named by an
// "irvos-custom://PATH" URL. Every operation calls the library's function of the matching name
// (plugin_functions.h) with the context record and the operation's own arguments; the library
// hands data back through the receivers in the record, each of which also signals the data
// event that wait_for_data waits on.
//
// The tracker opens no connection, starts no thread and takes no lock: the caller (the device
// core) serialises operations, and receivers run on whatever thread the plug-in calls them from.
// The object lives in the caller's buffer and allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modules/sif/sif.h"
#include "platform/plugins/plugin_files.h"
#include "modules/tracker/src/custom_tracker/plugin_functions.h"
#include "modules/tracker/src/tracker_interface.h"
#include "modules/tracker/tracker_plugin.h"

class tracker_custom_t final : public tracker_t {
public:
    tracker_custom_t();
    ~tracker_custom_t() override;  // closes the library

    tracker_error_t initialize(const tracker_config_t* config, const tracker_custom_alloc_t* alloc,
                               const tracker_custom_log_t* log, tracker_on_connected_t on_connected,
                               void* user_data) override;
    tracker_error_t terminate() override;
    tracker_error_t get_device_info(tracker_device_info_t* info) override;
    tracker_error_t get_device_properties(tracker_device_properties_t* properties) override;
    tracker_error_t get_device_status(tracker_device_status_t* status) override;
    tracker_error_t get_capabilities(tracker_capabilities_t* capabilities) override;
    tracker_error_t get_device_protocol_version(uint32_t* version) override;
    tracker_error_t enumerate_stream_types(tracker_stream_type_receiver_t receiver, void* user_data) override;
    tracker_error_t enumerate_stream_type_columns(tracker_stream_id_t stream,
                                                  tracker_stream_type_column_receiver_t receiver,
                                                  void* user_data) override;
    tracker_error_t gaze_start() override;
    tracker_error_t gaze_stop() override;
    tracker_error_t presence_start() override;
    tracker_error_t presence_stop() override;
    tracker_error_t image_start() override;
    tracker_error_t image_stop() override;
    tracker_error_t clean_ir_start() override;
    tracker_error_t clean_ir_stop() override;
    tracker_error_t wearable_start() override;
    tracker_error_t wearable_stop() override;
    tracker_error_t diagnostics_image_start() override;
    tracker_error_t diagnostics_image_stop() override;
    tracker_error_t digital_syncport_data_start() override;
    tracker_error_t digital_syncport_data_stop() override;
    tracker_error_t head_pose_start() override;
    tracker_error_t head_pose_stop() override;
#if defined(IRVOS_PLATMOD_BUILD)
    tracker_error_t et_image_start() override;
    tracker_error_t et_image_stop() override;
#endif
    tracker_error_t custom_stream_start() override;
    tracker_error_t custom_stream_stop() override;
    tracker_error_t get_track_box(tracker_track_box_t* track_box) override;
    tracker_error_t get_display_area(tracker_display_area_t* display_area) override;
    tracker_error_t set_display_area(const tracker_display_area_t* display_area) override;
    tracker_error_t display_area_writable(uint32_t* writable) override;
    tracker_error_t get_lens_configuration(tracker_lens_configuration_t* configuration) override;
    tracker_error_t set_lens_configuration(const tracker_lens_configuration_t* configuration) override;
    tracker_error_t lens_configuration_writable(uint32_t* writable) override;
    tracker_error_t calibration_start() override;
    tracker_error_t calibration_start_ex(tracker_enabled_eye_t eye) override;
    tracker_error_t calibration_add_point(float x, float y) override;
    tracker_error_t calibration_add_point_3d(float x, float y, float z) override;
    tracker_error_t calibration_add_point_per_eye(float x, float y, tracker_enabled_eye_t requested,
                                                  tracker_enabled_eye_t* collected) override;
    tracker_error_t calibration_remove_point(float x, float y) override;
    tracker_error_t calibration_remove_point_3d(float x, float y, float z) override;
    tracker_error_t calibration_remove_point_per_eye(float x, float y, tracker_enabled_eye_t eye) override;
    tracker_error_t calibration_clear() override;
    tracker_error_t calibration_compute_and_apply() override;
    tracker_error_t calibration_compute_and_apply_per_eye(tracker_enabled_eye_t* calibrated) override;
    tracker_error_t calibration_stop() override;
    tracker_error_t calibration_apply(const void* data, size_t size) override;
    tracker_error_t calibration_retrieve(tracker_blob_receiver_t receiver, void* user_data) override;
    tracker_error_t timesync(tracker_timesync_t* timesync) override;
    tracker_error_t enumerate_output_frequencies(tracker_output_frequency_receiver_t receiver,
                                                 void* user_data) override;
    tracker_error_t set_output_frequency(float frequency) override;
    tracker_error_t get_output_frequency(float* frequency) override;
    tracker_error_t enumerate_frequencies(tracker_frequencies_receiver_t receiver, void* user_data) override;
    tracker_error_t get_frequencies(uint32_t* first, uint32_t* second) override;
    tracker_error_t set_frequencies(uint32_t first, uint32_t second) override;
    tracker_error_t get_device_name(char (*name)[64]) override;
    tracker_error_t set_device_name(const char* name) override;
    tracker_error_t get_lowblinkmode(uint32_t* mode) override;
    tracker_error_t set_lowblinkmode(uint32_t mode) override;
    tracker_error_t get_illumination_mode(char (*mode)[64]) override;
    tracker_error_t set_illumination_mode(const char* mode) override;
    tracker_error_t enumerate_illumination_modes(tracker_name_receiver_t receiver, void* user_data) override;
#if defined(IRVOS_RESEARCH_BUILD)
    tracker_error_t get_face_type(char (*face_type)[TRACKER_FACE_TYPE_SIZE]) override;
    tracker_error_t set_face_type(const char* face_type) override;
    tracker_error_t enumerate_face_types(tracker_name_receiver_t receiver, void* user_data) override;
#endif
    tracker_error_t get_geometry_mounting(tracker_geometry_mounting_t* mounting) override;
    tracker_error_t enumerate_extensions(tracker_extension_receiver_t receiver, void* user_data) override;
    tracker_error_t enumerate_enabled_extensions(tracker_extension_receiver_t receiver, void* user_data) override;
    tracker_error_t enable_extension(uint32_t extension) override;
    tracker_error_t send_custom_command(void* data, size_t size, tracker_blob_receiver_t receiver,
                                        void* user_data) override;
    tracker_error_t diagnostics_dump_images(int first, int second) override;
    tracker_error_t diagnostics_get_data(int kind, tracker_blob_receiver_t receiver, void* user_data) override;
    tracker_error_t acquire_transports(tracker_transports_t* transports) override;
    tracker_error_t release_transports() override;
    tracker_error_t wait_for_data(uint64_t timeout_us, tracker_time_out_info_t* info, transport_t* extra) override;
    tracker_error_t process_data() override;
    tracker_error_t reconnect(tracker_on_connected_t on_connected, void* user_data) override;
    tracker_error_t power_save_activate() override;
    tracker_error_t power_save_deactivate() override;
    tracker_error_t remote_wake_activate() override;
    tracker_error_t remote_wake_deactivate() override;
    tracker_error_t pause_device() override;
    tracker_error_t resume_device() override;
    tracker_error_t persistent_file_read(const char* name, tracker_blob_receiver_t receiver, void* user_data) override;
    tracker_error_t persistent_file_write(const char* name, void* data, size_t size) override;
    tracker_error_t persistent_file_erase(const char* name) override;
    tracker_error_t persistent_file_enumerate(tracker_name_receiver_t receiver, void* user_data) override;
    tracker_error_t get_configuration_key(uint8_t* out, const char* key) override;
#if defined(IRVOS_PLATMOD_BUILD)
    tracker_error_t get_enabled_eye(tracker_enabled_eye_t* eye) override;
    tracker_error_t set_enabled_eye(tracker_enabled_eye_t eye) override;
#else
    tracker_error_t get_combined_gaze_factor(tracker_enabled_eye_t* eye) override;
    tracker_error_t set_combined_gaze_factor(tracker_enabled_eye_t eye) override;
#endif

    // Receivers, placed in the context record (receivers.cpp). Each hands the record to the
    // configuration's receiver of its kind with the configuration's user data, answers 0 when
    // that receiver returned 1 and TRACKER_ERROR_OPERATION_FAILED otherwise (a missing receiver
    // included), and signals the data event in every case.
    static tracker_error_t receive_gaze_data(tracker_t* tracker, const tracker_gaze_data_t* data);
    static tracker_error_t receive_presence_data(tracker_t* tracker, const tracker_presence_data_t* data);
    static tracker_error_t receive_wearable_data(tracker_t* tracker, const tracker_wearable_data_t* data);
    static tracker_error_t receive_image(tracker_t* tracker, const tracker_image_t* image, const void* pixels);
    static tracker_error_t receive_clean_ir_frame(tracker_t* tracker, const tracker_clean_ir_t* frame,
                                                  const void* data);
    static tracker_error_t receive_notification(tracker_t* tracker, const tracker_notification_t* notification);
    static tracker_error_t receive_timesync_data(tracker_t* tracker, tracker_timesync_t* data);
    static tracker_error_t receive_diagnostics_image(tracker_t* tracker, const tracker_diagnostics_image_t* image,
                                                     const void* data);
    static tracker_error_t receive_head_pose_data_tracker(tracker_t* tracker, const tracker_head_pose_data_t* data);

    // Formats into 256 bytes (cut at 255 characters) and passes the text to the log sink.
    void internal_logf(tracker_log_level_t level, const char* format, ...) const
        __attribute__((format(printf, 3, 4)));

private:
    using PluginFunction = irvos::tracker::PluginFunction;

    // The plug-in function's type for a tracker operation: the context record first, then the
    // operation's own arguments.
    template <typename Method>
    struct Signature;
    template <typename... Args>
    struct Signature<tracker_error_t (tracker_t::*)(Args...)> {
        using type = tracker_error_t (*)(tracker_custom_context_t*, Args...);
    };

    // Calls the plug-in's function for `Method`: NOT_SUPPORTED (logged) when the library lacks
    // it, else its result, logged when it is not 0.
    template <auto Method, typename... Args>
    tracker_error_t forward(PluginFunction function, Args... args) {
        void* const symbol = functions_[static_cast<size_t>(function)];
        const char* const name = irvos::tracker::operation_name(function);
        if (symbol == nullptr) return log_error(__LINE__, TRACKER_ERROR_NOT_SUPPORTED, name);
        const auto call = reinterpret_cast<typename Signature<decltype(Method)>::type>(symbol);
        return log_error(__LINE__, call(&context_, args...), name);
    }

    // Logs "tracker_custom(<line>): error "<name>" (<code>) in function "<function>"" at the error
    // level and hands the error back; 0 passes silently.
    tracker_error_t log_error(int line, tracker_error_t error, const char* function) const;
    tracker_error_t not_supported(int line, const char* function) const {
        return log_error(line, TRACKER_ERROR_NOT_SUPPORTED, function);
    }

    static tracker_custom_t& of(tracker_t* tracker) { return *static_cast<tracker_custom_t*>(tracker); }
    sif_event* data_event() const { return static_cast<sif_event*>(context_.data_event); }
    // The answer of a delivery, after the data event was signalled.
    tracker_error_t delivered(bool taken) const;

    // Builds the OS context with its one event (the data event) in the object's region.
    bool create_os_context();
    // Destroys the data event and the OS context, when they exist.
    void destroy_os_context();
    // Looks up every plug-in function of the open library.
    void bind_functions();
    void close_library();

    bool has_alloc_ = false;
    tracker_custom_alloc_t alloc_{};  // kept, but the plug-in tracker allocates nothing
    bool has_log_ = false;
    tracker_custom_log_t log_{};
    tracker_config_t config_{};
    sif_context* os_context_ = nullptr;
    alignas(8) uint8_t os_region_[SIF_CONTEXT_REGION_SMALL];
    tracker_custom_context_t context_{};
    // Keeps the descriptor it was loaded through while it is mapped (plugin_library.h).
    irvos::plugins::Library library_;
    void* functions_[irvos::tracker::kPluginFunctionCount] = {};
};

// The factory places the object at the first suitably aligned address of the caller's buffer.
static_assert(sizeof(tracker_custom_t) + alignof(tracker_custom_t) - 1 <= TRACKER_CUSTOM_BUFFER_SIZE,
              "the plug-in tracker must fit the caller's buffer wherever the buffer starts");

#define TRACKER_CUSTOM_LOG(error, function) log_error(__LINE__, (error), (function))
