/* The tracker interface: one set of plain functions through which the client runtime talks to an
 * eye tracker, whatever reaches it. tracker_create picks the implementation from the URL scheme
 * ("irvos-itp://NAME" and "iet-tcp://HOST": the itp tracker; "irvos-custom://PATH": a plug-in
 * library) and builds it in a buffer that the caller owns; every other function forwards to the
 * tracker it is given. Data come back through the receivers of tracker_config_t, on the thread
 * that reads them (tracker_process_data, a request that meets data while it waits for its answer,
 * or tracker_timesync). Records handed to receivers are lent for the duration of the call.
 *
 * No function here checks the tracker handle: a null handle is the caller's error (except
 * tracker_destroy, which refuses it). No exception leaves these functions.
 *
 * The platform module carries its own revision of this library, built from the same sources with
 * IRVOS_PLATMOD_BUILD defined (marked "revision" below): an eye-tracker image stream, enabled-eye
 * operations in place of the combined gaze factor, longer wearable rows, a custom-stream record
 * and 512-byte configuration keys. The research SDK's build (IRVOS_RESEARCH_BUILD, marked "research
 * build") adds the face-type operations and notification, a fifth capability and 512-byte
 * configuration keys. */
#ifndef IRVOS_MODULES_TRACKER_TRACKER_H
#define IRVOS_MODULES_TRACKER_TRACKER_H

#include <stddef.h>
#include <stdint.h>

#include "modules/tracker/modules/transport/transport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Smallest caller buffers for tracker_create, by implementation. */
#if defined(IRVOS_PLATMOD_BUILD)
#define TRACKER_ITP_BUFFER_SIZE 46512u
#define TRACKER_CUSTOM_BUFFER_SIZE 1904u
#elif defined(IRVOS_RESEARCH_BUILD)
#define TRACKER_ITP_BUFFER_SIZE 54696u
#define TRACKER_CUSTOM_BUFFER_SIZE 1904u
#else
#define TRACKER_ITP_BUFFER_SIZE 46504u
#define TRACKER_CUSTOM_BUFFER_SIZE 1880u
#endif

#define TRACKER_URL_SIZE 256u

typedef struct tracker_t tracker_t;

/* Plug-in libraries may answer codes beyond these (they print as undefined errors); in C++ the
 * type has a fixed underlying type so that every such code is a value of it. */
#ifdef __cplusplus
typedef enum tracker_error_t : int {
#else
typedef enum tracker_error_t {
#endif
    TRACKER_ERROR_NO_ERROR = 0,
    TRACKER_ERROR_INTERNAL = 1,
    TRACKER_ERROR_NOT_SUPPORTED = 2,
    TRACKER_ERROR_INVALID_PARAMETER = 3,
    TRACKER_ERROR_CONNECTION_FAILED = 4,
    TRACKER_ERROR_BUFFER_TOO_SMALL = 5,
    TRACKER_ERROR_ALLOCATION_FAILED = 6,
    TRACKER_ERROR_OPERATION_FAILED = 7,
    TRACKER_ERROR_FIRMWARE_NO_RESPONSE = 8,
    TRACKER_ERROR_BAD_STATE = 9,
    TRACKER_ERROR_TOO_MANY_SUBSCRIBERS = 10
} tracker_error_t;

/* The printable name of a result, e.g. "TRACKER_ERROR_INTERNAL"; a value above 10 gives
 * "Undefined tracker error (0x%x)." in a buffer of the calling thread, valid until that thread's
 * next such conversion. */
const char* tracker_string_from_error(tracker_error_t error);

typedef enum tracker_log_level_t {
    TRACKER_LOG_LEVEL_ERROR = 0,
    TRACKER_LOG_LEVEL_WARNING = 1,
    TRACKER_LOG_LEVEL_INFO = 2,
    TRACKER_LOG_LEVEL_DEBUG = 3,
    TRACKER_LOG_LEVEL_TRACE = 4
} tracker_log_level_t;

/* The caller's log sink and allocator. Both are optional as a whole; when given, every function
 * in them is required. */
typedef struct tracker_custom_log_t {
    void* user_data;
    void (*log_func)(void* user_data, tracker_log_level_t level, const char* text);
} tracker_custom_log_t;

typedef struct tracker_custom_alloc_t {
    void* user_data;
    void* (*alloc_func)(void* user_data, size_t size);
    void (*free_func)(void* user_data, void* memory);
} tracker_custom_alloc_t;

/* Called once after each successful connection, on the connecting thread; a non-zero result
 * makes the connection attempt fail with that result. Operations of the same tracker may be
 * called from inside it (not tracker_reconnect, tracker_destroy). */
typedef tracker_error_t (*tracker_on_connected_t)(tracker_t* tracker, void* user_data);

/* ---- Data records. Time stamps are microseconds on the tracker's clock unless said otherwise;
 * validity codes and pass-through values are the tracker's own. ---- */

typedef uint32_t tracker_field_presence_t;
enum { TRACKER_FIELD_PRESENCE_ABSENT = 0, TRACKER_FIELD_PRESENCE_PRESENT = 1 };

typedef uint32_t tracker_active_state_t;
enum { TRACKER_ACTIVE_STATE_INACTIVE = 0, TRACKER_ACTIVE_STATE_ACTIVE = 1 };

typedef uint32_t tracker_enabled_eye_t;
enum { TRACKER_ENABLED_EYE_LEFT = 1, TRACKER_ENABLED_EYE_RIGHT = 2, TRACKER_ENABLED_EYE_BOTH = 3 };

typedef struct tracker_gaze_eye_t {
    float gaze_origin_mm[3];
    float eye_position_normalized[3];
    float gaze_point_xyz[3];
    float gaze_point_normalized[2];
    float eye_scalar;
    uint32_t validity;
} tracker_gaze_eye_t;

/* Each presence/value pair is stored presence first; 22 comes before 21. */
typedef struct tracker_gaze_data_t {
    int64_t timestamp_us;
    tracker_gaze_eye_t left;
    tracker_gaze_eye_t right;
    float combined_gaze_point[2];
    uint32_t combined_gaze_point_validity;
    tracker_field_presence_t syncport_presence;
    uint32_t syncport_value;
    tracker_field_presence_t extra_15_presence;
    uint32_t extra_15;
    tracker_field_presence_t extra_16_presence;
    uint32_t extra_16;
    tracker_field_presence_t extra_17_presence;
    uint32_t extra_17;
    tracker_field_presence_t extra_18_presence;
    uint32_t extra_18;
    tracker_field_presence_t extra_19_presence;
    uint32_t extra_19;
    tracker_field_presence_t extra_20_presence;
    uint32_t extra_20;
    tracker_field_presence_t extra_22_presence;
    uint32_t extra_22;
    tracker_field_presence_t extra_21_presence;
    uint32_t extra_21;
    tracker_field_presence_t eyeball_left_presence;
    float eyeball_left[3];
    tracker_field_presence_t eyeball_right_presence;
    float eyeball_right[3];
} tracker_gaze_data_t;

typedef struct tracker_presence_data_t {
    int64_t timestamp_us;
    int32_t status; /* 0, 1 and 2 are the known values */
} tracker_presence_data_t;

typedef struct tracker_image_t {
    int64_t timestamp_us;
    uint32_t bits_per_pixel;
    uint32_t width;
    uint32_t height;
    uint64_t data_size; /* bytes of pixel data handed with the record */
} tracker_image_t;

typedef struct tracker_clean_ir_t {
    int64_t timestamp_us;
    uint32_t bits_per_pixel;
    uint32_t width;
    uint32_t height;
    uint64_t data_size;
    uint8_t column6_present; /* 1 when the row carried column 6 */
} tracker_clean_ir_t;

typedef struct tracker_diagnostics_image_t {
    int64_t timestamp_us;
    uint32_t column2;
    uint32_t column3;
    uint32_t column4;
    uint32_t column5;
    uint32_t column6;
    uint64_t data_size;
} tracker_diagnostics_image_t;

typedef struct tracker_wearable_eye_t {
    float point_a[3];
    uint32_t point_a_validity; /* non-zero: valid */
    float point_b[3];
    uint32_t point_b_validity;
    float value_a;             /* negative: not available */
    float value_b;
    float position_2d[2];      /* a negative component: not available */
} tracker_wearable_eye_t;

#if defined(IRVOS_PLATMOD_BUILD)
/* Revision: 21 columns; 18 to 21 are a point and a value per eye, each with a presence flag. */
typedef struct tracker_wearable_extra_t {
    tracker_field_presence_t presence; /* 1 when the row carried the point's column */
    uint32_t value;
    float point[3];
} tracker_wearable_extra_t;

typedef struct tracker_wearable_data_t {
    int64_t timestamp_us;
    uint32_t column15;
    uint32_t column14;
    tracker_wearable_eye_t left;
    tracker_wearable_eye_t right;
    tracker_wearable_extra_t extra_20; /* columns 20 (point) and 21 (value) */
    tracker_wearable_extra_t extra_18; /* columns 18 (point) and 19 (value) */
} tracker_wearable_data_t;
#else
typedef struct tracker_wearable_data_t {
    int64_t timestamp_us;
    uint32_t column15;
    uint32_t column14;
    tracker_wearable_eye_t left;
    tracker_wearable_eye_t right;
} tracker_wearable_data_t;
#endif

typedef struct tracker_digital_syncport_data_t {
    int64_t timestamp_us;
    uint32_t value;
    uint32_t signal;
} tracker_digital_syncport_data_t;

typedef struct tracker_head_pose_data_t {
    int64_t timestamp_us;
    uint32_t position_validity;
    float position_xyz[3];
    uint32_t rotation_validity_xyz[3];
    float rotation_xyz[3];
} tracker_head_pose_data_t;

#if defined(IRVOS_PLATMOD_BUILD)
/* Revision: one LED of an eye-tracker image, as the tracker describes it. */
typedef struct tracker_led_configuration_t {
    uint32_t first;
    uint32_t second;
    uint32_t third;
    float value;
} tracker_led_configuration_t;

#define TRACKER_ET_IMAGE_MAX_LEDS 64u

/* Revision: an eye-tracker image row (xds stream 1288); the pixels are handed beside it. */
typedef struct tracker_et_image_t {
    int64_t timestamp_us;                  /* column 1 */
    uint32_t columns_2_to_19[18];          /* columns 2 to 19 */
    float columns_20_21[2];                /* columns 20 and 21 */
    uint32_t led_count;                    /* column 22, at most 64 */
    tracker_led_configuration_t leds[TRACKER_ET_IMAGE_MAX_LEDS]; /* column 23, the first led_count */
    int64_t column_24;
    uint32_t column_25;
    uint64_t data_size;                    /* bytes of pixel data (column 26) */
} tracker_et_image_t;

/* Revision: the custom stream's block. */
typedef struct tracker_custom_stream_data_t {
    uint64_t reserved; /* always 0 */
    uint64_t size;
    const void* data;
} tracker_custom_stream_data_t;
#endif

/* System-clock values come from sif_get_timestamp_us. */
typedef struct tracker_timesync_t {
    int64_t system_request_time_us;
    int64_t system_response_time_us;
    int64_t tracker_time_us;
} tracker_timesync_t;

/* Three corners in millimetres. */
typedef struct tracker_display_area_t {
    float top_left_mm_xyz[3];
    float top_right_mm_xyz[3];
    float bottom_left_mm_xyz[3];
} tracker_display_area_t;

/* What changed; the itp notification each comes from is named after the type. */
typedef uint32_t tracker_notification_type_t;
enum {
    TRACKER_NOTIFICATION_TYPE_CALIBRATION_STARTED = 0,  /* 1040, state 1 */
    TRACKER_NOTIFICATION_TYPE_CALIBRATION_STOPPED = 1,  /* 1050, state 0 */
    TRACKER_NOTIFICATION_TYPE_CUSTOM = 2,               /* plug-in trackers only */
    TRACKER_NOTIFICATION_TYPE_STREAMS_ACTIVE = 3,       /* 1271, state 1 */
    TRACKER_NOTIFICATION_TYPE_STREAMS_INACTIVE = 4,     /* 1272, state 0 */
    TRACKER_NOTIFICATION_TYPE_TRACK_BOX_CHANGED = 5,    /* 1410, no value */
    TRACKER_NOTIFICATION_TYPE_DISPLAY_AREA_CHANGED = 6, /* 1450, display area */
    TRACKER_NOTIFICATION_TYPE_FREQUENCY_CHANGED = 7,    /* 1640 and 1680, float */
    TRACKER_NOTIFICATION_TYPE_POWER_SAVE_ACTIVE = 8,    /* 3020, state 1 */
    TRACKER_NOTIFICATION_TYPE_POWER_SAVE_INACTIVE = 9,  /* 3030, state 0 */
    TRACKER_NOTIFICATION_TYPE_RESUMED = 10,             /* 3110 with 0, state 0 */
    TRACKER_NOTIFICATION_TYPE_PAUSED = 11,              /* 3110 with 1, state 1 */
    TRACKER_NOTIFICATION_TYPE_COMBINED_GAZE_FACTOR = 12, /* 3180, enabled eye */
    TRACKER_NOTIFICATION_TYPE_STATUS_NUMBER_KEY_7 = 13, /* 3220, unsigned */
    TRACKER_NOTIFICATION_TYPE_STATUS_TEXT_KEY_5 = 14,   /* 3200, string */
    TRACKER_NOTIFICATION_TYPE_STATUS_TEXT_KEY_6 = 15,   /* 3210, string */
#if defined(IRVOS_RESEARCH_BUILD)
    TRACKER_NOTIFICATION_TYPE_FACE_TYPE_CHANGED = 16    /* research build: 3330, string (the new name) */
#endif
};

typedef uint32_t tracker_notification_value_type_t;
enum {
    TRACKER_NOTIFICATION_VALUE_TYPE_NONE = 0,
    TRACKER_NOTIFICATION_VALUE_TYPE_FLOAT = 1,
    TRACKER_NOTIFICATION_VALUE_TYPE_STATE = 2,
    TRACKER_NOTIFICATION_VALUE_TYPE_DISPLAY_AREA = 3,
    TRACKER_NOTIFICATION_VALUE_TYPE_UINT = 4,
    TRACKER_NOTIFICATION_VALUE_TYPE_ENABLED_EYE = 5,
    TRACKER_NOTIFICATION_VALUE_TYPE_STRING = 6
};

#define TRACKER_NOTIFICATION_STRING_SIZE 512u

typedef struct tracker_notification_t {
    tracker_notification_type_t type;
    tracker_notification_value_type_t value_type;
    union {
        float float_value;
        tracker_active_state_t state;
        tracker_display_area_t display_area;
        uint32_t uint_value;
        tracker_enabled_eye_t enabled_eye;
        char string_value[TRACKER_NOTIFICATION_STRING_SIZE]; /* at most 511 characters */
    } value;
} tracker_notification_t;

/* ---- Records of the query operations. ---- */

typedef struct tracker_device_info_t {
    char serial_number[128]; /* its first five characters are the model code */
    char model[64];
    char generation[64];
    char firmware_version[128];
} tracker_device_info_t;

typedef struct tracker_device_properties_t {
    char integration_type[120];
    tracker_field_presence_t integration_type_presence;
    uint32_t property_1;
    tracker_field_presence_t property_1_presence;
    char platform_type[120];
    tracker_field_presence_t platform_type_presence;
    char subplatform_type[120];
    tracker_field_presence_t subplatform_type_presence;
    uint32_t gaze_hid_enabled;
    tracker_field_presence_t gaze_hid_enabled_presence;
} tracker_device_properties_t;

typedef struct tracker_device_status_t {
    tracker_active_state_t state_key_1;
    tracker_field_presence_t state_key_1_presence;
    tracker_active_state_t state_key_0;
    tracker_field_presence_t state_key_0_presence;
    tracker_active_state_t state_key_3;
    tracker_field_presence_t state_key_3_presence;
    tracker_active_state_t state_key_2;
    tracker_field_presence_t state_key_2_presence;
    tracker_active_state_t state_key_8;
    tracker_field_presence_t state_key_8_presence;
    uint32_t number_key_7;
    tracker_field_presence_t number_key_7_presence;
    char text_key_5[512];
    tracker_field_presence_t text_key_5_presence;
    char text_key_6[512];
    tracker_field_presence_t text_key_6_presence;
} tracker_device_status_t;

typedef struct tracker_capabilities_t {
    uint32_t capability_0;
    uint32_t capability_1;
    uint32_t combined_gaze_factor;
    uint32_t calibration_per_eye;
#if defined(IRVOS_RESEARCH_BUILD)
    uint32_t face_type; /* research build: capability id 4 */
#endif
} tracker_capabilities_t;

typedef struct tracker_track_box_t {
    float corners[8][3];
} tracker_track_box_t;

typedef struct tracker_lens_configuration_t {
    float lens_1_xyz[3];
    float lens_2_xyz[3];
} tracker_lens_configuration_t;

typedef struct tracker_geometry_mounting_t {
    int32_t guides;
    float width_mm;
    float angle_deg;
    float external_offset_mm_xyz[3];
    float internal_offset_mm_xyz[3];
} tracker_geometry_mounting_t;

/* The tracker's stream numbering. */
typedef uint32_t tracker_stream_id_t;
enum {
    TRACKER_STREAM_ID_NONE = 0,
    TRACKER_STREAM_ID_GAZE = 1,
    TRACKER_STREAM_ID_IMAGE = 2,
    TRACKER_STREAM_ID_CLEAN_IR = 3,
    TRACKER_STREAM_ID_PRESENCE = 4,
    TRACKER_STREAM_ID_WEARABLE = 5,
    TRACKER_STREAM_ID_1290 = 6,
    TRACKER_STREAM_ID_CUSTOM = 7,
    TRACKER_STREAM_ID_DIAGNOSTICS_IMAGE = 8,
    TRACKER_STREAM_ID_DIGITAL_SYNCPORT = 9,
    TRACKER_STREAM_ID_HEAD_POSE = 10,
#if defined(IRVOS_PLATMOD_BUILD)
    TRACKER_STREAM_ID_ET_IMAGE = 11,
    TRACKER_STREAM_ID_1283 = 13
#else
    TRACKER_STREAM_ID_1283 = 11
#endif
};

typedef struct tracker_stream_type_t {
    tracker_stream_id_t stream_id;
    uint32_t info;
    char first_text[64];
    char second_text[64];
} tracker_stream_type_t;

typedef struct tracker_stream_type_column_t {
    uint32_t column_id;
    uint32_t second_value;
    uint32_t third_value;
    char first_text[64];
    char second_text[64];
} tracker_stream_type_column_t;

typedef struct tracker_extension_t {
    uint32_t first_value;
    uint32_t second_value;
    char name[64];
    uint32_t third_value;
} tracker_extension_t;

/* ---- Receivers: return 1 when the record was taken; anything else (and a missing receiver when
 * data of its kind arrive) makes the delivering call report TRACKER_ERROR_OPERATION_FAILED. ---- */

typedef int (*tracker_gaze_receiver_t)(void* user_data, const tracker_gaze_data_t* data);
typedef int (*tracker_presence_receiver_t)(void* user_data, const tracker_presence_data_t* data);
typedef int (*tracker_image_receiver_t)(void* user_data, const tracker_image_t* image, const void* pixels);
typedef int (*tracker_clean_ir_receiver_t)(void* user_data, const tracker_clean_ir_t* frame, const void* data);
typedef int (*tracker_wearable_receiver_t)(void* user_data, const tracker_wearable_data_t* data);
typedef int (*tracker_diagnostics_image_receiver_t)(void* user_data, const tracker_diagnostics_image_t* image,
                                                    const void* data);
typedef int (*tracker_digital_syncport_data_receiver_t)(void* user_data,
                                                        const tracker_digital_syncport_data_t* data);
typedef int (*tracker_notification_receiver_t)(void* user_data, const tracker_notification_t* notification);
/* May change the record; tracker_timesync hands the caller the changed record. */
typedef int (*tracker_timesync_receiver_t)(void* user_data, tracker_timesync_t* data);
typedef int (*tracker_head_pose_receiver_t)(void* user_data, const tracker_head_pose_data_t* data);
#if defined(IRVOS_PLATMOD_BUILD)
typedef int (*tracker_et_image_receiver_t)(void* user_data, const tracker_et_image_t* image, const void* pixels);
typedef int (*tracker_custom_stream_receiver_t)(void* user_data, const tracker_custom_stream_data_t* data);
#else
typedef int (*tracker_custom_stream_receiver_t)(void* user_data, const void* data, size_t size);
#endif

/* The creation record; the tracker copies it. Every receiver may be null. */
typedef struct tracker_config_t {
    char url[TRACKER_URL_SIZE]; /* NUL-terminated, at most 255 characters */
    void* user_data;            /* first argument of every receiver */
    tracker_gaze_receiver_t gaze_receiver;
    tracker_presence_receiver_t presence_receiver;
    tracker_image_receiver_t image_receiver;
    tracker_clean_ir_receiver_t clean_ir_receiver;
    tracker_wearable_receiver_t wearable_receiver;
    tracker_diagnostics_image_receiver_t diagnostics_image_receiver;
    tracker_digital_syncport_data_receiver_t digital_syncport_data_receiver;
    tracker_notification_receiver_t notification_receiver;
    tracker_timesync_receiver_t timesync_receiver;
    tracker_head_pose_receiver_t head_pose_receiver;
#if defined(IRVOS_PLATMOD_BUILD)
    tracker_et_image_receiver_t et_image_receiver;
#endif
    tracker_custom_stream_receiver_t custom_stream_receiver;
} tracker_config_t;

/* Receivers of the listing operations (called once per item, before the operation returns). */
typedef void (*tracker_stream_type_receiver_t)(const tracker_stream_type_t* type, void* user_data);
typedef void (*tracker_stream_type_column_receiver_t)(const tracker_stream_type_column_t* column, void* user_data);
typedef void (*tracker_blob_receiver_t)(const void* data, size_t size, void* user_data);
typedef void (*tracker_output_frequency_receiver_t)(float frequency, void* user_data);
typedef void (*tracker_frequencies_receiver_t)(uint32_t first, uint32_t second, void* user_data);
typedef void (*tracker_name_receiver_t)(const char* name, void* user_data);
typedef void (*tracker_extension_receiver_t)(const tracker_extension_t* extension, void* user_data);

/* Out record of tracker_acquire_transports: either the command transport and the request wake-up
 * (this thread now holds the tracker until tracker_release_transports), or only the data wake-up
 * (another thread holds it; wait on that signal instead). */
typedef struct tracker_transports_t {
    transport_t* command;
    transport_t* request_wakeup;
    transport_t* data_wakeup;
} tracker_transports_t;

typedef struct tracker_time_out_info_t {
    uint32_t timed_out; /* 1 when the wait ended by its timeout */
} tracker_time_out_info_t;

/* ---- Creation. ---- */

/* Builds the tracker for config->url in `buffer` (at least TRACKER_ITP_BUFFER_SIZE bytes for an
 * itp URL), connects it and sets *out. On failure *out is untouched and the buffer may be used
 * again. The buffer stays the caller's and must outlive the tracker. */
tracker_error_t tracker_create(tracker_t** out, const tracker_config_t* config, const tracker_custom_alloc_t* alloc,
                               const tracker_custom_log_t* log, void* buffer, size_t buffer_size,
                               tracker_on_connected_t on_connected, void* user_data);
/* Closes every connection and ends the object in place (the buffer is not freed). Null gives
 * TRACKER_ERROR_INTERNAL; a live tracker always gives 0. */
tracker_error_t tracker_destroy(tracker_t* tracker);

/* ---- Operations. ---- */

tracker_error_t tracker_get_device_info(tracker_t* tracker, tracker_device_info_t* info);
tracker_error_t tracker_get_properties(tracker_t* tracker, tracker_device_properties_t* properties);
tracker_error_t tracker_get_status(tracker_t* tracker, tracker_device_status_t* status);
tracker_error_t tracker_get_capabilities(tracker_t* tracker, tracker_capabilities_t* capabilities);
tracker_error_t tracker_get_protocol_version(tracker_t* tracker, uint32_t* version);
tracker_error_t tracker_enumerate_stream_types(tracker_t* tracker, tracker_stream_type_receiver_t receiver,
                                               void* user_data);
tracker_error_t tracker_enumerate_stream_type_columns(tracker_t* tracker, tracker_stream_id_t stream,
                                                      tracker_stream_type_column_receiver_t receiver,
                                                      void* user_data);
tracker_error_t tracker_gaze_start(tracker_t* tracker);
tracker_error_t tracker_gaze_stop(tracker_t* tracker);
tracker_error_t tracker_presence_start(tracker_t* tracker);
tracker_error_t tracker_presence_stop(tracker_t* tracker);
tracker_error_t tracker_image_start(tracker_t* tracker);
tracker_error_t tracker_image_stop(tracker_t* tracker);
tracker_error_t tracker_clean_ir_start(tracker_t* tracker);
tracker_error_t tracker_clean_ir_stop(tracker_t* tracker);
tracker_error_t tracker_wearable_start(tracker_t* tracker);
tracker_error_t tracker_wearable_stop(tracker_t* tracker);
tracker_error_t tracker_diagnostics_image_start(tracker_t* tracker);
tracker_error_t tracker_diagnostics_image_stop(tracker_t* tracker);
tracker_error_t tracker_digital_syncport_data_start(tracker_t* tracker);
tracker_error_t tracker_digital_syncport_data_stop(tracker_t* tracker);
tracker_error_t tracker_head_pose_start(tracker_t* tracker);
tracker_error_t tracker_head_pose_stop(tracker_t* tracker);
#if defined(IRVOS_PLATMOD_BUILD)
tracker_error_t tracker_et_image_start(tracker_t* tracker);
tracker_error_t tracker_et_image_stop(tracker_t* tracker);
#endif
tracker_error_t tracker_custom_stream_start(tracker_t* tracker);
tracker_error_t tracker_custom_stream_stop(tracker_t* tracker);
tracker_error_t tracker_get_track_box(tracker_t* tracker, tracker_track_box_t* track_box);
tracker_error_t tracker_get_display_area(tracker_t* tracker, tracker_display_area_t* display_area);
tracker_error_t tracker_set_display_area(tracker_t* tracker, const tracker_display_area_t* display_area);
tracker_error_t tracker_display_area_writable(tracker_t* tracker, uint32_t* writable);
tracker_error_t tracker_get_lens_configuration(tracker_t* tracker, tracker_lens_configuration_t* configuration);
tracker_error_t tracker_set_lens_configuration(tracker_t* tracker, const tracker_lens_configuration_t* configuration);
tracker_error_t tracker_lens_configuration_writable(tracker_t* tracker, uint32_t* writable);
tracker_error_t tracker_calibration_start(tracker_t* tracker);
tracker_error_t tracker_calibration_start_ex(tracker_t* tracker, tracker_enabled_eye_t eye);
tracker_error_t tracker_calibration_add_point(tracker_t* tracker, float x, float y);
tracker_error_t tracker_calibration_add_point_3d(tracker_t* tracker, float x, float y, float z);
tracker_error_t tracker_calibration_add_point_per_eye(tracker_t* tracker, float x, float y,
                                                      tracker_enabled_eye_t requested,
                                                      tracker_enabled_eye_t* collected);
tracker_error_t tracker_calibration_remove_point(tracker_t* tracker, float x, float y);
tracker_error_t tracker_calibration_remove_point_3d(tracker_t* tracker, float x, float y, float z);
tracker_error_t tracker_calibration_remove_point_per_eye(tracker_t* tracker, float x, float y,
                                                         tracker_enabled_eye_t eye);
tracker_error_t tracker_calibration_clear(tracker_t* tracker);
tracker_error_t tracker_calibration_compute_and_apply(tracker_t* tracker);
tracker_error_t tracker_calibration_compute_and_apply_per_eye(tracker_t* tracker, tracker_enabled_eye_t* calibrated);
tracker_error_t tracker_calibration_stop(tracker_t* tracker);
tracker_error_t tracker_calibration_apply(tracker_t* tracker, const void* data, size_t size);
tracker_error_t tracker_calibration_retrieve(tracker_t* tracker, tracker_blob_receiver_t receiver, void* user_data);
/* One time-synchronisation round trip on a connection of its own; takes no tracker lock. Two
 * threads must not run it on the same tracker at once. */
tracker_error_t tracker_timesync(tracker_t* tracker, tracker_timesync_t* timesync);
tracker_error_t tracker_enumerate_output_frequencies(tracker_t* tracker, tracker_output_frequency_receiver_t receiver,
                                                     void* user_data);
tracker_error_t tracker_set_output_frequency(tracker_t* tracker, float frequency);
tracker_error_t tracker_get_output_frequency(tracker_t* tracker, float* frequency);
tracker_error_t tracker_enumerate_frequencies(tracker_t* tracker, tracker_frequencies_receiver_t receiver,
                                              void* user_data);
tracker_error_t tracker_get_frequencies(tracker_t* tracker, uint32_t* first, uint32_t* second);
tracker_error_t tracker_set_frequencies(tracker_t* tracker, uint32_t first, uint32_t second);
tracker_error_t tracker_get_device_name(tracker_t* tracker, char (*name)[64]);
tracker_error_t tracker_set_device_name(tracker_t* tracker, const char* name);
tracker_error_t tracker_get_lowblinkmode(tracker_t* tracker, uint32_t* mode);
tracker_error_t tracker_set_lowblinkmode(tracker_t* tracker, uint32_t mode);
tracker_error_t tracker_get_illumination_mode(tracker_t* tracker, char (*mode)[64]);
tracker_error_t tracker_set_illumination_mode(tracker_t* tracker, const char* mode);
tracker_error_t tracker_enumerate_illumination_modes(tracker_t* tracker, tracker_name_receiver_t receiver,
                                                     void* user_data);
#if defined(IRVOS_RESEARCH_BUILD)
/* Research build: the tracker's face type (3300, 3310, 3320); names hold at most 63 characters. */
#define TRACKER_FACE_TYPE_SIZE 64u
tracker_error_t tracker_get_face_type(tracker_t* tracker, char (*face_type)[TRACKER_FACE_TYPE_SIZE]);
tracker_error_t tracker_set_face_type(tracker_t* tracker, const char* face_type);
tracker_error_t tracker_enumerate_face_types(tracker_t* tracker, tracker_name_receiver_t receiver, void* user_data);
#endif
tracker_error_t tracker_get_geometry_mounting(tracker_t* tracker, tracker_geometry_mounting_t* mounting);
tracker_error_t tracker_enumerate_extensions(tracker_t* tracker, tracker_extension_receiver_t receiver,
                                             void* user_data);
tracker_error_t tracker_enumerate_enabled_extensions(tracker_t* tracker, tracker_extension_receiver_t receiver,
                                                     void* user_data);
tracker_error_t tracker_enable_extension(tracker_t* tracker, uint32_t extension);
tracker_error_t tracker_send_custom_command(tracker_t* tracker, void* data, size_t size,
                                            tracker_blob_receiver_t receiver, void* user_data);
tracker_error_t tracker_diagnostics_dump_images(tracker_t* tracker, int first, int second);
tracker_error_t tracker_diagnostics_get_data(tracker_t* tracker, int kind, tracker_blob_receiver_t receiver,
                                             void* user_data);
/* Hands out the transports to wait on; see tracker_transports_t. Twice without a release in
 * between gives TRACKER_ERROR_OPERATION_FAILED. */
tracker_error_t tracker_acquire_transports(tracker_t* tracker, tracker_transports_t* transports);
tracker_error_t tracker_release_transports(tracker_t* tracker);
/* Waits up to `timeout_us` for data (or for `extra`, which may be null); never reads. */
tracker_error_t tracker_wait_for_data(tracker_t* tracker, uint64_t timeout_us, tracker_time_out_info_t* info,
                                      transport_t* extra);
/* Reads what arrived and hands it to the receivers; returns 0 at once when another thread holds
 * the tracker (that thread delivers instead). */
tracker_error_t tracker_process_data(tracker_t* tracker);
tracker_error_t tracker_reconnect(tracker_t* tracker, tracker_on_connected_t on_connected, void* user_data);
tracker_error_t tracker_power_save_activate(tracker_t* tracker);
tracker_error_t tracker_power_save_deactivate(tracker_t* tracker);
tracker_error_t tracker_remote_wake_activate(tracker_t* tracker);
tracker_error_t tracker_remote_wake_deactivate(tracker_t* tracker);
tracker_error_t tracker_pause_device(tracker_t* tracker);
tracker_error_t tracker_resume_device(tracker_t* tracker);
tracker_error_t tracker_persistent_file_read(tracker_t* tracker, const char* name, tracker_blob_receiver_t receiver,
                                             void* user_data);
tracker_error_t tracker_persistent_file_write(tracker_t* tracker, const char* name, void* data, size_t size);
tracker_error_t tracker_persistent_file_erase(tracker_t* tracker, const char* name);
tracker_error_t tracker_persistent_file_enumerate(tracker_t* tracker, tracker_name_receiver_t receiver,
                                                  void* user_data);
#if defined(IRVOS_PLATMOD_BUILD) || defined(IRVOS_RESEARCH_BUILD)
#define TRACKER_CONFIGURATION_KEY_SIZE 512u
#else
#define TRACKER_CONFIGURATION_KEY_SIZE 64u
#endif
/* `out` holds at least TRACKER_CONFIGURATION_KEY_SIZE bytes. */
tracker_error_t tracker_get_configuration_key(tracker_t* tracker, uint8_t* out, const char* key);
#if defined(IRVOS_PLATMOD_BUILD)
/* Revision: the same operations (3160, 3170) as the combined gaze factor, under their own names. */
tracker_error_t tracker_get_enabled_eye(tracker_t* tracker, tracker_enabled_eye_t* eye);
tracker_error_t tracker_set_enabled_eye(tracker_t* tracker, tracker_enabled_eye_t eye);
#else
tracker_error_t tracker_get_combined_gaze_factor(tracker_t* tracker, tracker_enabled_eye_t* eye);
tracker_error_t tracker_set_combined_gaze_factor(tracker_t* tracker, tracker_enabled_eye_t eye);
#endif

#ifdef __cplusplus
}
#endif

#endif
