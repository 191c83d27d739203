/* The internal family of the client function interface: what the tracker offers beyond the
 * public streams. Its stream and column lists and its extensions, five further data streams
 * (eye images, clean infrared images, diagnostics images, raw gaze samples, a steadied gaze
 * point for foveated rendering) and a custom binary stream, custom commands, diagnostics, power
 * save, remote wake, pause and resume, the device properties, an internal capability and stream
 * query, configuration keys and the combined gaze factor.
 *
 * Streams follow the pattern of the streams family; their callbacks run on the thread that calls
 * irvos_device_process_callbacks and the records (pixel data included) are lent for the call.
 * Enumeration receivers run as callbacks on the calling thread. The receivers of
 * irvos_send_custom_command and irvos_diagnostics_get_data run while the device is locked: they
 * must not call functions of the same device. */
#ifndef IRVOS_SRC_API_IRVOS_INTERNAL_H
#define IRVOS_SRC_API_IRVOS_INTERNAL_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "src/api/irvos_api.h"
#include "src/api/irvos_capabilities.h"
#include "src/api/irvos_device.h"
#include "src/api/irvos_shared_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Records of the engine-service family. */
typedef struct irvos_display_info_t irvos_display_info_t;
typedef struct irvos_enumerated_device_t irvos_enumerated_device_t;

typedef enum irvos_field_presence_t {
    IRVOS_FIELD_PRESENCE_ABSENT = 0,
    IRVOS_FIELD_PRESENCE_PRESENT = 1
} irvos_field_presence_t;

/* The tracker's stream numbering. */
/* In C++ the type has a fixed underlying type, so that any value a caller passes is one of it. */
#ifdef __cplusplus
typedef enum irvos_stream_id_t : int32_t {
#else
typedef enum irvos_stream_id_t {
#endif
    IRVOS_STREAM_ID_NONE = 0,
    IRVOS_STREAM_ID_GAZE = 1,
    IRVOS_STREAM_ID_IMAGE = 2,
    IRVOS_STREAM_ID_CLEAN_IR = 3,
    IRVOS_STREAM_ID_PRESENCE = 4,
    IRVOS_STREAM_ID_WEARABLE = 5,
    IRVOS_STREAM_ID_1290 = 6,
    IRVOS_STREAM_ID_CUSTOM = 7,
    IRVOS_STREAM_ID_DIAGNOSTICS_IMAGE = 8,
    IRVOS_STREAM_ID_DIGITAL_SYNCPORT = 9,
    IRVOS_STREAM_ID_HEAD_POSE = 10,
    IRVOS_STREAM_ID_1283 = 11
} irvos_stream_id_t;

/* In C++ the type has a fixed underlying type, so that any value a caller passes is one of it. */
#ifdef __cplusplus
typedef enum irvos_internal_capability_t : int32_t {
#else
typedef enum irvos_internal_capability_t {
#endif
    /* The tracker's gaze stream carries both eyes' eyeball columns. */
    IRVOS_INTERNAL_CAPABILITY_EYEBALL = 0
} irvos_internal_capability_t;

/* In C++ the type has a fixed underlying type, so that any value a caller passes is one of it. */
#ifdef __cplusplus
typedef enum irvos_internal_stream_t : int32_t {
#else
typedef enum irvos_internal_stream_t {
#endif
    IRVOS_INTERNAL_STREAM_IMAGE = 0,
    IRVOS_INTERNAL_STREAM_CLEAN_IR = 1,
    IRVOS_INTERNAL_STREAM_CUSTOM = 2
} irvos_internal_stream_t;

/* Texts of the tracker's lists hold at most 63 characters. */
#define IRVOS_INTERNAL_TEXT_SIZE 64
/* Property texts hold at most 119 characters. */
#define IRVOS_PROPERTY_SIZE 120
#if defined(IRVOS_RESEARCH_BUILD)
#define IRVOS_CONFIGURATION_KEY_SIZE 512
#else
#define IRVOS_CONFIGURATION_KEY_SIZE 64
#endif

typedef struct irvos_stream_type_t {
    irvos_stream_id_t stream_id;
    uint32_t info;
    char first_text[IRVOS_INTERNAL_TEXT_SIZE];
    char second_text[IRVOS_INTERNAL_TEXT_SIZE];
} irvos_stream_type_t;

typedef struct irvos_stream_type_column_t {
    uint32_t column_id;
    uint32_t second_value;
    uint32_t third_value;
    char first_text[IRVOS_INTERNAL_TEXT_SIZE];
    char second_text[IRVOS_INTERNAL_TEXT_SIZE];
} irvos_stream_type_column_t;

typedef struct irvos_extension_t {
    uint32_t first_value;
    uint32_t second_value;
    char text[IRVOS_INTERNAL_TEXT_SIZE];
    uint32_t third_value;
} irvos_extension_t;

/* An eye image. `data` holds the frame's pixel bytes, valid during the callback only;
 * padding_per_pixel is (bytes x 8) / (width x height) - bits_per_pixel. */
typedef struct irvos_image_t {
    int64_t time_us; /* system clock */
    int32_t bits_per_pixel;
    int32_t padding_per_pixel;
    int32_t width;
    int32_t height;
    const void* data;
} irvos_image_t;

typedef struct irvos_clean_ir_image_t {
    int64_t time_us; /* system clock */
    int32_t bits_per_pixel;
    int32_t padding_per_pixel;
    int32_t width;
    int32_t height;
    const void* data;
    uint8_t column6_present;
} irvos_clean_ir_image_t;

typedef struct irvos_diagnostics_image_t {
    int64_t device_time_us; /* tracker clock */
    int64_t system_time_us;
    int32_t bits_per_pixel;
    int32_t padding_per_pixel;
    int32_t width;
    int32_t height;
    int32_t image_type; /* 0 a full image, 1 a cropped image */
    int32_t camera_id;
    const void* data;
} irvos_diagnostics_image_t;

/* One eye of a raw gaze sample, as the tracker sent it. */
typedef struct irvos_gaze_raw_eye_t {
    float gaze_origin_mm[3];
    float eye_position_normalized[3];
    float gaze_point_xyz[3];
    float gaze_point_normalized[2];
    float eye_scalar;
    uint32_t validity; /* the tracker's code */
} irvos_gaze_raw_eye_t;

/* A gaze sample as the tracker sent it: the time stamp on the tracker's clock, the validity codes
 * the tracker's own. Each optional value comes with its presence. */
typedef struct irvos_gaze_raw_t {
    int64_t timestamp_us;
    irvos_gaze_raw_eye_t left;
    irvos_gaze_raw_eye_t right;
    float combined_gaze_point[2];
    uint32_t combined_gaze_point_validity;
    irvos_field_presence_t syncport_presence;
    uint32_t syncport_value;
    irvos_field_presence_t extra_15_presence;
    uint32_t extra_15;
    irvos_field_presence_t extra_16_presence;
    uint32_t extra_16;
    irvos_field_presence_t extra_17_presence;
    uint32_t extra_17;
    irvos_field_presence_t extra_18_presence;
    uint32_t extra_18;
    irvos_field_presence_t extra_19_presence;
    uint32_t extra_19;
    irvos_field_presence_t extra_20_presence;
    uint32_t extra_20;
    irvos_field_presence_t extra_22_presence;
    uint32_t extra_22;
    irvos_field_presence_t extra_21_presence;
    uint32_t extra_21;
    irvos_field_presence_t eyeball_left_presence;
    float eyeball_left[3];
    irvos_field_presence_t eyeball_right_presence;
    float eyeball_right[3];
} irvos_gaze_raw_t;

/* The gaze point steadied for foveated rendering: it moves only when the eyes' point moved more
 * than 0.02 (normalized display units) from it. */
typedef struct irvos_foveated_rendering_gaze_point_t {
    int64_t time_us; /* system clock */
    irvos_validity_t validity;
    float position[2];
} irvos_foveated_rendering_gaze_point_t;

typedef void (*irvos_stream_type_receiver_t)(const irvos_stream_type_t* stream_type, void* user_data);
typedef void (*irvos_stream_type_column_receiver_t)(const irvos_stream_type_column_t* column, void* user_data);
typedef void (*irvos_extension_receiver_t)(const irvos_extension_t* extension, void* user_data);
/* The bytes are lent for the call. */
typedef void (*irvos_data_receiver_t)(const void* data, size_t size, void* user_data);
typedef void (*irvos_enumerated_device_receiver_t)(const irvos_enumerated_device_t* device, void* user_data);

typedef void (*irvos_image_callback_t)(const irvos_image_t* image, void* user_data);
typedef void (*irvos_clean_ir_callback_t)(const irvos_clean_ir_image_t* image, void* user_data);
typedef void (*irvos_diagnostics_image_callback_t)(const irvos_diagnostics_image_t* image, void* user_data);
typedef void (*irvos_gaze_raw_callback_t)(const irvos_gaze_raw_t* gaze_raw, void* user_data);
typedef void (*irvos_foveated_rendering_gaze_point_callback_t)(const irvos_foveated_rendering_gaze_point_t* point,
                                                               void* user_data);
/* One block as the tracker sent it, lent for the call. */
typedef void (*irvos_custom_stream_callback_t)(const void* data, size_t size, void* user_data);

/* The tracker's lists. */
irvos_error_t irvos_enumerate_stream_types(irvos_device_t* device, irvos_stream_type_receiver_t receiver,
                                           void* user_data);
irvos_error_t irvos_enumerate_stream_type_columns(irvos_device_t* device, irvos_stream_id_t stream,
                                                  irvos_stream_type_column_receiver_t receiver, void* user_data);
irvos_error_t irvos_enumerate_extensions(irvos_device_t* device, irvos_extension_receiver_t receiver, void* user_data);
irvos_error_t irvos_enumerate_enabled_extensions(irvos_device_t* device, irvos_extension_receiver_t receiver,
                                                 void* user_data);
irvos_error_t irvos_enable_extension(irvos_device_t* device, uint32_t extension);

/* Opaque requests: the answer goes to the receiver. */
irvos_error_t irvos_send_custom_command(irvos_device_t* device, const void* command, size_t size,
                                        irvos_data_receiver_t receiver, void* user_data);
irvos_error_t irvos_diagnostics_dump_images(irvos_device_t* device, int32_t first, int32_t second);
irvos_error_t irvos_diagnostics_get_data(irvos_device_t* device, int32_t selector, irvos_data_receiver_t receiver,
                                         void* user_data);

irvos_error_t irvos_power_save_activate(irvos_device_t* device);
irvos_error_t irvos_power_save_deactivate(irvos_device_t* device);
irvos_error_t irvos_remote_wake_activate(irvos_device_t* device);
irvos_error_t irvos_remote_wake_deactivate(irvos_device_t* device);
irvos_error_t irvos_pause_device(irvos_device_t* device);
irvos_error_t irvos_resume_device(irvos_device_t* device);

/* Properties read when the device was created; IRVOS_ERROR_NOT_SUPPORTED when the tracker did
 * not report them. */
irvos_error_t irvos_get_integration_type(irvos_device_t* device, char type[IRVOS_PROPERTY_SIZE]);
irvos_error_t irvos_get_platform_type(irvos_device_t* device, char type[IRVOS_PROPERTY_SIZE]);
irvos_error_t irvos_get_subplatform_type(irvos_device_t* device, char type[IRVOS_PROPERTY_SIZE]);
irvos_error_t irvos_get_gaze_hid_enabled(irvos_device_t* device, int32_t* enabled);

/* Asked of the tracker once per connection. */
irvos_error_t irvos_internal_capability_supported(irvos_device_t* device, irvos_internal_capability_t capability,
                                                  irvos_supported_t* supported);
irvos_error_t irvos_internal_stream_supported(irvos_device_t* device, irvos_internal_stream_t stream,
                                              irvos_supported_t* supported);
/* The key's value area, copied whole: IRVOS_CONFIGURATION_KEY_SIZE bytes (64; 512 in the research
 * build, whose callers must pass a 512-byte buffer). */
irvos_error_t irvos_get_configuration_key(irvos_device_t* device, uint8_t value[IRVOS_CONFIGURATION_KEY_SIZE],
                                          const char* key);
/* Which eyes the tracker's combined gaze point uses; IRVOS_ERROR_NOT_SUPPORTED on trackers that
 * do not combine it themselves. */
irvos_error_t irvos_get_combined_gaze_factor(irvos_device_t* device, irvos_enabled_eye_t* eyes);
irvos_error_t irvos_set_combined_gaze_factor(irvos_device_t* device, irvos_enabled_eye_t eyes);
/* Needs the engine service: IRVOS_ERROR_NOT_AVAILABLE in this build. */
irvos_error_t irvos_get_display_info(irvos_device_t* device, irvos_display_info_t* display_info);

irvos_error_t irvos_image_subscribe(irvos_device_t* device, irvos_image_callback_t callback, void* user_data);
irvos_error_t irvos_image_unsubscribe(irvos_device_t* device);
irvos_error_t irvos_clean_ir_subscribe(irvos_device_t* device, irvos_clean_ir_callback_t callback, void* user_data);
irvos_error_t irvos_clean_ir_unsubscribe(irvos_device_t* device);
irvos_error_t irvos_diagnostics_image_subscribe(irvos_device_t* device, irvos_diagnostics_image_callback_t callback,
                                                void* user_data);
irvos_error_t irvos_diagnostics_image_unsubscribe(irvos_device_t* device);
/* Raw gaze and the foveated point share the tracker's gaze stream with the other gaze streams. */
irvos_error_t irvos_gaze_raw_subscribe(irvos_device_t* device, irvos_gaze_raw_callback_t callback, void* user_data);
irvos_error_t irvos_gaze_raw_unsubscribe(irvos_device_t* device);
irvos_error_t irvos_foveated_rendering_gaze_point_subscribe(irvos_device_t* device,
                                                            irvos_foveated_rendering_gaze_point_callback_t callback,
                                                            void* user_data);
irvos_error_t irvos_foveated_rendering_gaze_point_unsubscribe(irvos_device_t* device);
irvos_error_t irvos_custom_stream_subscribe(irvos_device_t* device, irvos_custom_stream_callback_t callback,
                                            void* user_data);
irvos_error_t irvos_custom_stream_unsubscribe(irvos_device_t* device);

/* The engine's device list, through an API context: the engine service is not used by this
 * build, so IRVOS_ERROR_NOT_AVAILABLE and the receiver is never called. (The engine handle's own
 * listing is irvos_enumerate_devices.) */
irvos_error_t irvos_api_enumerate_devices(irvos_api_t* api, irvos_enumerated_device_receiver_t receiver,
                                          void* user_data);
/* Asks the engine service to allow or forbid firmware upgrades: IRVOS_ERROR_NOT_AVAILABLE in
 * this build, nothing is sent. */
irvos_error_t irvos_set_fw_upgrade_allowed(irvos_api_t* api, bool allowed);

#if defined(IRVOS_RESEARCH_BUILD)
/* Research build: hands a key and a value (each at most 255 characters) to the engine service,
 * over the link the device opened at its creation: IRVOS_ERROR_NOT_AVAILABLE without that link,
 * IRVOS_ERROR_NOT_SUPPORTED when the engine does not take statistics. Takes no device lock. */
#define IRVOS_STATISTICS_TEXT_MAX 255
irvos_error_t irvos_send_statistics(irvos_device_t* device, const char* key, const char* value);
#endif

#ifdef __cplusplus
}
#endif

#endif
