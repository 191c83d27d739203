/* The streams family of the client function interface: gaze point, gaze origin, normalized eye
 * position, user presence, head pose and notifications. One subscriber per stream and device;
 * the callbacks run on the thread that calls irvos_device_process_callbacks, with records lent
 * for the duration of the call. Time stamps are microseconds on the system clock
 * (irvos_system_clock). From inside a callback every entry point that takes a device answers
 * IRVOS_ERROR_CALLBACK_IN_PROGRESS. A subscription survives a lost connection: its stream
 * restarts with the next successful irvos_device_reconnect. */
#ifndef IRVOS_SRC_API_IRVOS_STREAMS_H
#define IRVOS_SRC_API_IRVOS_STREAMS_H

#include <stdint.h>

#include "src/api/irvos_api.h"
#include "src/api/irvos_device.h"
#include "src/api/irvos_shared_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The point on the display the user looks at, normalized (0..1 across the display area) and
 * smoothed; 0, 0 when invalid. */
typedef struct irvos_gaze_point_t {
    int64_t time_us;
    irvos_validity_t validity;
    float position[2];
} irvos_gaze_point_t;

/* Each eye's position in millimetres, display-centred, averaged over the last 50 ms. */
typedef struct irvos_gaze_origin_t {
    int64_t time_us;
    irvos_validity_t left_validity;
    float left_mm[3];
    irvos_validity_t right_validity;
    float right_mm[3];
} irvos_gaze_origin_t;

/* Each eye's position normalized to the track box, averaged over the last 50 ms. */
typedef struct irvos_eye_position_normalized_t {
    int64_t time_us;
    irvos_validity_t left_validity;
    float left[3];
    irvos_validity_t right_validity;
    float right[3];
} irvos_eye_position_normalized_t;

typedef enum irvos_user_presence_status_t {
    IRVOS_USER_PRESENCE_STATUS_UNKNOWN = 0,
    IRVOS_USER_PRESENCE_STATUS_AWAY = 1,
    IRVOS_USER_PRESENCE_STATUS_PRESENT = 2
} irvos_user_presence_status_t;

typedef struct irvos_head_pose_t {
    int64_t time_us;
    irvos_validity_t position_validity;
    float position_mm[3];
    irvos_validity_t rotation_validity[3]; /* x, y, z */
    float rotation[3];                     /* radians about x, y, z */
} irvos_head_pose_t;

typedef enum irvos_notification_type_t {
    IRVOS_NOTIFICATION_TYPE_CALIBRATION_STATE_CHANGED = 0,
    IRVOS_NOTIFICATION_TYPE_STREAMS_STATE_CHANGED = 1,
    IRVOS_NOTIFICATION_TYPE_TRACK_BOX_CHANGED = 2,
    IRVOS_NOTIFICATION_TYPE_DISPLAY_AREA_CHANGED = 3,
    IRVOS_NOTIFICATION_TYPE_FREQUENCY_CHANGED = 4,
    IRVOS_NOTIFICATION_TYPE_POWER_SAVE_STATE_CHANGED = 5,
    IRVOS_NOTIFICATION_TYPE_PAUSED_STATE_CHANGED = 6,
    IRVOS_NOTIFICATION_TYPE_CUSTOM = 7,
    IRVOS_NOTIFICATION_TYPE_NUMBER_KEY_7_CHANGED = 8,
    IRVOS_NOTIFICATION_TYPE_COMBINED_GAZE_FACTOR_CHANGED = 9,
    IRVOS_NOTIFICATION_TYPE_TEXT_KEY_5_CHANGED = 10,
    IRVOS_NOTIFICATION_TYPE_TEXT_KEY_6_CHANGED = 11,
#if defined(IRVOS_RESEARCH_BUILD)
    IRVOS_NOTIFICATION_TYPE_FACE_TYPE_CHANGED = 12 /* research build: the new face type's name (text) */
#endif
} irvos_notification_type_t;

/* Which member of irvos_notification_t::value holds the value. */
typedef enum irvos_notification_value_type_t {
    IRVOS_NOTIFICATION_VALUE_TYPE_NONE = 0,
    IRVOS_NOTIFICATION_VALUE_TYPE_FLOAT = 1,
    IRVOS_NOTIFICATION_VALUE_TYPE_STATE = 2,
    IRVOS_NOTIFICATION_VALUE_TYPE_DISPLAY_AREA = 3,
    IRVOS_NOTIFICATION_VALUE_TYPE_UINT = 4,
    IRVOS_NOTIFICATION_VALUE_TYPE_ENABLED_EYE = 5,
    IRVOS_NOTIFICATION_VALUE_TYPE_STRING = 6
} irvos_notification_value_type_t;

typedef struct irvos_notification_t {
    irvos_notification_type_t type;
    irvos_notification_value_type_t value_type;
    union {
        float float_value;
        int32_t state; /* 0 or 1 */
        irvos_display_area_t display_area;
        uint32_t uint_value;
        irvos_enabled_eye_t enabled_eye;
        char text[512]; /* at most 511 characters */
    } value;
} irvos_notification_t;

typedef void (*irvos_gaze_point_callback_t)(const irvos_gaze_point_t* gaze_point, void* user_data);
typedef void (*irvos_gaze_origin_callback_t)(const irvos_gaze_origin_t* gaze_origin, void* user_data);
typedef void (*irvos_eye_position_normalized_callback_t)(const irvos_eye_position_normalized_t* eye_position,
                                                         void* user_data);
/* Called only when the status changed. */
typedef void (*irvos_user_presence_callback_t)(irvos_user_presence_status_t status, int64_t time_us,
                                               void* user_data);
typedef void (*irvos_head_pose_callback_t)(const irvos_head_pose_t* head_pose, void* user_data);
typedef void (*irvos_notification_callback_t)(const irvos_notification_t* notification, void* user_data);

/* Gaze point, gaze origin and eye position share the tracker's gaze stream: the first of them
 * starts it and the last unsubscription stops it. */
irvos_error_t irvos_gaze_point_subscribe(irvos_device_t* device, irvos_gaze_point_callback_t callback, void* user_data);
irvos_error_t irvos_gaze_point_unsubscribe(irvos_device_t* device);
irvos_error_t irvos_gaze_origin_subscribe(irvos_device_t* device, irvos_gaze_origin_callback_t callback,
                                          void* user_data);
irvos_error_t irvos_gaze_origin_unsubscribe(irvos_device_t* device);
irvos_error_t irvos_eye_position_normalized_subscribe(irvos_device_t* device,
                                                      irvos_eye_position_normalized_callback_t callback,
                                                      void* user_data);
irvos_error_t irvos_eye_position_normalized_unsubscribe(irvos_device_t* device);
/* IRVOS_ERROR_NOT_SUPPORTED on a device without any presence source. */
irvos_error_t irvos_user_presence_subscribe(irvos_device_t* device, irvos_user_presence_callback_t callback,
                                            void* user_data);
irvos_error_t irvos_user_presence_unsubscribe(irvos_device_t* device);
/* IRVOS_ERROR_NOT_AVAILABLE on a tracker that has no head-pose stream of its own. */
irvos_error_t irvos_head_pose_subscribe(irvos_device_t* device, irvos_head_pose_callback_t callback, void* user_data);
irvos_error_t irvos_head_pose_unsubscribe(irvos_device_t* device);
irvos_error_t irvos_notifications_subscribe(irvos_device_t* device, irvos_notification_callback_t callback,
                                            void* user_data);
irvos_error_t irvos_notifications_unsubscribe(irvos_device_t* device);

#ifdef __cplusplus
}
#endif

#endif
