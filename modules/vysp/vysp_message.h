/* The parser's side: one decoded message (vysp_message_t), the handler that receives it and
 * vysp_parse_message, which cuts frames from the bytes of a connection. Everything a message
 * points to (texts, arrays, the single profile) is lent for the handler call only. */
#ifndef IRVOS_MODULES_VYSP_VYSP_MESSAGE_H
#define IRVOS_MODULES_VYSP_VYSP_MESSAGE_H

#include <stddef.h>
#include <stdint.h>

#include "modules/vysp/vysp_context.h"
#include "modules/vysp/vysp_enums.h"
#include "modules/vysp/vysp_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every answer record starts with op_error, so payload.result.op_error reads it for any
 * answer type (1, 3, 5, 7, 10, 12, 14, 17, 19, 21, 23, 25, 29, 31, 34, 36, 39, 41, 43, and 46 in
 * the research build). */
typedef struct vysp_op_result_t {
    vysp_op_error_t op_error;
} vysp_op_result_t;

typedef struct vysp_request_initialize_data_t { /* type 2 */
    const char* url;                             /* null when absent */
    uint32_t client_id;
} vysp_request_initialize_data_t;

typedef struct vysp_response_initialize_data_t { /* type 3 */
    vysp_op_error_t op_error;
    vysp_features_t features; /* feature_4 to feature_7 are not read and stay 0 */
} vysp_response_initialize_data_t;

typedef struct vysp_head_pose_data_t { /* type 8 (union members 8 and 49) */
    int64_t timestamp_us;
    float position_x, position_y, position_z;
    float rotation_x, rotation_y, rotation_z;
    uint32_t position_validity; /* 1 when absent, otherwise as sent */
    uint32_t rotation_validity_x, rotation_validity_y, rotation_validity_z;
} vysp_head_pose_data_t;

typedef struct vysp_response_get_display_info_data_t { /* type 10 */
    vysp_op_error_t op_error;
    const char* display_id; /* null when absent */
    uint32_t physical_size_mm_x;
    uint32_t physical_size_mm_y;
} vysp_response_get_display_info_data_t;

typedef struct vysp_gaze_point_data_t { /* type 15 */
    uint32_t validity;                  /* 1 valid, 0 invalid */
    int64_t timestamp_us;
    float x, y;
} vysp_gaze_point_data_t;

typedef struct vysp_response_list_devices_data_t { /* type 17 */
    vysp_op_error_t op_error;
    const vysp_device_info_t* devices; /* null when the count is 0 */
    int32_t device_count;
} vysp_response_list_devices_data_t;

typedef struct vysp_request_launch_config_tool_data_t { /* type 18 */
    vysp_config_tool_t tool;
} vysp_request_launch_config_tool_data_t;

typedef struct vysp_response_list_profiles_data_t { /* type 21 */
    vysp_op_error_t op_error;
    const vysp_profile_t* profiles; /* correction and tracked_eyes exactly as sent */
    int32_t profile_count;
} vysp_response_list_profiles_data_t;

typedef struct vysp_response_get_current_profile_data_t { /* type 23 */
    vysp_op_error_t op_error;
    const vysp_profile_t* profile; /* never null */
} vysp_response_get_current_profile_data_t;

typedef struct vysp_request_set_current_profile_data_t { /* type 24 */
    const vysp_profile_t* profile;                       /* never null */
} vysp_request_set_current_profile_data_t;

typedef struct vysp_request_notify_stream_status_data_t { /* type 26 */
    const vysp_stream_t* started;
    int32_t started_count;
    const vysp_stream_t* stopped;
    int32_t stopped_count;
} vysp_request_notify_stream_status_data_t;

typedef struct vysp_wearable_data_t { /* type 32 */
    int64_t timestamp_us;
    uint32_t first_validity; /* 1 valid, 0 invalid */
    float first_x, first_y, first_z;
    uint32_t second_validity;
    float second_x, second_y, second_z;
} vysp_wearable_data_t;

typedef struct vysp_device_list_change_data_t { /* type 37 */
    int64_t timestamp_us;
    char url[VYSP_URL_SIZE];
    vysp_list_change_t change;
    vysp_device_readiness_t readiness;
} vysp_device_list_change_data_t;

typedef struct vysp_request_set_fw_upgrade_allowed_data_t { /* type 38 */
    uint32_t allowed;                                       /* 1 allowed, 0 not */
} vysp_request_set_fw_upgrade_allowed_data_t;

typedef struct vysp_user_presence_data_t { /* type 44 */
    int64_t timestamp_us;
    vysp_user_presence_status_t status;
} vysp_user_presence_data_t;

#if defined(IRVOS_RESEARCH_BUILD)
/* Texts of the statistics messages: at most 255 characters and the terminator. */
#define VYSP_STATISTICS_TEXT_SIZE 256

typedef struct vysp_request_send_statistics_data_t { /* type 45 (union member 50), research build */
    char key[VYSP_STATISTICS_TEXT_SIZE];              /* longer texts are cut */
    char value[VYSP_STATISTICS_TEXT_SIZE];
} vysp_request_send_statistics_data_t;
#endif

/* One decoded message. The payload is zeroed before each message; members that a type does
 * not name stay zero. */
typedef struct vysp_message_t {
    uint32_t id;         /* transaction id, 0 when absent */
    vysp_op_type_t type; /* VYSP_OP_TYPE_* */
    union {
        vysp_op_result_t result;
        vysp_request_initialize_data_t request_initialize;
        vysp_response_initialize_data_t response_initialize;
        vysp_head_pose_data_t head_pose;
        vysp_response_get_display_info_data_t response_get_display_info;
        vysp_gaze_point_data_t gaze_point;
        vysp_response_list_devices_data_t response_list_devices;
        vysp_request_launch_config_tool_data_t request_launch_config_tool;
        vysp_response_list_profiles_data_t response_list_profiles;
        vysp_response_get_current_profile_data_t response_get_current_profile;
        vysp_request_set_current_profile_data_t request_set_current_profile;
        vysp_request_notify_stream_status_data_t request_notify_stream_status;
        vysp_wearable_data_t wearable;
        vysp_device_list_change_data_t device_list_change;
        vysp_request_set_fw_upgrade_allowed_data_t request_set_fw_upgrade_allowed;
        vysp_user_presence_data_t user_presence;
#if defined(IRVOS_RESEARCH_BUILD)
        vysp_request_send_statistics_data_t request_send_statistics; /* type 46 reads result.op_error */
#endif
    } payload;
} vysp_message_t;

typedef void (*vysp_message_handler_t)(const vysp_message_t* message, void* user_data);

/* The largest payload (frame size word) the parser accepts; a larger announced size is
 * rejected as soon as the header arrives. */
#define VYSP_MAX_PAYLOAD_SIZE (1024u * 1024u)

/* The most entries a decoded list (the devices of type 17, the profiles of type 21, each stream
 * list of type 26) may hold; a frame with a longer list is rejected like any malformed one.
 * The entries of a FlatBuffers vector may all share one table, so without this bound a 1 MiB
 * frame could ask for hundreds of megabytes of records. Engines send at most 20 devices and 10
 * profiles, and there are 13 streams. */
#define VYSP_MAX_LIST_LENGTH 256u

/* Appends `size` bytes to the context's input buffer and calls `handler` once per complete,
 * valid frame at its front, in order. Returns VYSP_ERROR_NO_ERROR when no byte is left over,
 * VYSP_ERROR_NEED_MORE_DATA when part of a frame stays buffered, VYSP_ERROR_INVALID_DATA when
 * a frame was rejected (everything buffered is dropped; frames handled before it stay
 * handled), VYSP_ERROR_INVALID_PARAMETER for bad arguments (the buffer is untouched). The
 * handler may call builders on the same context, but not vysp_parse_message. */
vysp_error_t vysp_parse_message(vysp_context_t* context, const void* data, size_t size,
                                vysp_message_handler_t handler, void* handler_user_data);

#ifdef __cplusplus
}
#endif

#endif
