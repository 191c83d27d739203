/* The values that the service protocol's u32 fields carry. Each type is a plain uint32_t so
 * that records keep the width they have on the wire; the constants name the known values.
 * Values outside a range are folded by the builders and the parser (see docs/vysp.md). */
#ifndef IRVOS_MODULES_VYSP_VYSP_ENUMS_H
#define IRVOS_MODULES_VYSP_VYSP_ENUMS_H

#include <stdint.h>

/* The result of an operation, field op_error of every answer (0 to 7; 8 or more folds to 1). */
typedef uint32_t vysp_op_error_t;
enum {
    VYSP_OP_ERROR_NO_ERROR = 0,
    VYSP_OP_ERROR_UNKNOWN = 1,
    VYSP_OP_ERROR_NOT_SUPPORTED = 2,
    VYSP_OP_ERROR_CLIENT_NOT_FOUND = 3,
    VYSP_OP_ERROR_ALREADY_SUBSCRIBED = 4,
    VYSP_OP_ERROR_NOT_SUBSCRIBED = 5,
    VYSP_OP_ERROR_INVALID_OPERATION = 6,
    VYSP_OP_ERROR_OPERATION_FAILED = 7
};

/* A data stream (1 to 14; 0 means no valid stream; 14 has no name and is carried as is). */
typedef uint32_t vysp_stream_t;
enum {
    VYSP_STREAM_NONE = 0,
    VYSP_STREAM_GAZE_POINT = 1,
    VYSP_STREAM_GAZE_ORIGIN = 2,
    VYSP_STREAM_EYE_POSITION_NORMALIZED = 3,
    VYSP_STREAM_GAZE_DATA = 4,
    VYSP_STREAM_FOVEATED_GAZE_POINT = 5,
    VYSP_STREAM_GAZE_RAW = 6,
    VYSP_STREAM_USER_PRESENCE = 7,
    VYSP_STREAM_IMAGE = 8,
    VYSP_STREAM_CLEAN_IR = 9,
    VYSP_STREAM_WEARABLE = 10,
    VYSP_STREAM_DIAGNOSTICS_IMAGE = 11,
    VYSP_STREAM_DIGITAL_SYNCPORT = 12,
    VYSP_STREAM_HEAD_POSE = 13,
    VYSP_STREAM_MAX = 14
};

/* A tracker's readiness as the engine reports it (0 to 7; the engine assigns the values). */
typedef uint32_t vysp_device_readiness_t;
enum { VYSP_DEVICE_READINESS_READY = 3, VYSP_DEVICE_READINESS_MAX = 7 };

/* A change of the device list. */
typedef uint32_t vysp_list_change_t;
enum {
    VYSP_LIST_CHANGE_ADDED = 0,
    VYSP_LIST_CHANGE_REMOVED = 1,
    VYSP_LIST_CHANGE_CHANGED = 2
};

/* What a device entry says about its display. */
typedef uint32_t vysp_display_info_state_t;
enum {
    VYSP_DISPLAY_INFO_STATE_UNAVAILABLE = 0,
    VYSP_DISPLAY_INFO_STATE_LOOKUP_FAILED = 1,
    VYSP_DISPLAY_INFO_STATE_NO_VIRTUAL_BOUNDS = 2,
    VYSP_DISPLAY_INFO_STATE_WITH_VIRTUAL_BOUNDS = 3
};

/* Which configuration step the engine starts (0 to 7; the engine assigns the values). */
typedef uint32_t vysp_config_tool_t;
enum { VYSP_CONFIG_TOOL_MAX = 7 };

/* The user presence status as the engine reports it (0 to 2). */
typedef uint32_t vysp_user_presence_status_t;
enum { VYSP_USER_PRESENCE_STATUS_MAX = 2 };

/* The decoded message type (vysp_message_t.type): the union member for 1 to 44; the head-pose
 * members 45 to 49 arrive as 4 to 8; 0 means no op or an op above 49. The research build reads
 * the statistics members 50 and 51 as 45 and 46. */
typedef uint32_t vysp_op_type_t;
enum {
    VYSP_OP_TYPE_NONE = 0,
    VYSP_OP_TYPE_INVALID_OPERATION = 1,
    VYSP_OP_TYPE_REQUEST_INITIALIZE = 2,
    VYSP_OP_TYPE_RESPONSE_INITIALIZE = 3,
    VYSP_OP_TYPE_REQUEST_HEADPOSE_START = 4,
    VYSP_OP_TYPE_RESPONSE_HEADPOSE_START = 5,
    VYSP_OP_TYPE_REQUEST_HEADPOSE_STOP = 6,
    VYSP_OP_TYPE_RESPONSE_HEADPOSE_STOP = 7,
    VYSP_OP_TYPE_SUBSCRIPTION_HEADPOSE = 8,
    VYSP_OP_TYPE_REQUEST_GET_DISPLAY_INFO = 9,
    VYSP_OP_TYPE_RESPONSE_GET_DISPLAY_INFO = 10,
    VYSP_OP_TYPE_REQUEST_GAZE_POINT_START = 11,
    VYSP_OP_TYPE_RESPONSE_GAZE_POINT_START = 12,
    VYSP_OP_TYPE_REQUEST_GAZE_POINT_STOP = 13,
    VYSP_OP_TYPE_RESPONSE_GAZE_POINT_STOP = 14,
    VYSP_OP_TYPE_SUBSCRIPTION_GAZE_POINT = 15,
    VYSP_OP_TYPE_REQUEST_LIST_DEVICES = 16,
    VYSP_OP_TYPE_RESPONSE_LIST_DEVICES = 17,
    VYSP_OP_TYPE_REQUEST_LAUNCH_CONFIG_TOOL = 18,
    VYSP_OP_TYPE_RESPONSE_LAUNCH_CONFIG_TOOL = 19,
    VYSP_OP_TYPE_REQUEST_LIST_PROFILES = 20,
    VYSP_OP_TYPE_RESPONSE_LIST_PROFILES = 21,
    VYSP_OP_TYPE_REQUEST_GET_CURRENT_PROFILE = 22,
    VYSP_OP_TYPE_RESPONSE_GET_CURRENT_PROFILE = 23,
    VYSP_OP_TYPE_REQUEST_SET_CURRENT_PROFILE = 24,
    VYSP_OP_TYPE_RESPONSE_SET_CURRENT_PROFILE = 25,
    VYSP_OP_TYPE_REQUEST_NOTIFY_STREAM_STATUS = 26,
    VYSP_OP_TYPE_RESPONSE_NOTIFY_STREAM_STATUS = 27,
    VYSP_OP_TYPE_REQUEST_WEARABLE_START = 28,
    VYSP_OP_TYPE_RESPONSE_WEARABLE_START = 29,
    VYSP_OP_TYPE_REQUEST_WEARABLE_STOP = 30,
    VYSP_OP_TYPE_RESPONSE_WEARABLE_STOP = 31,
    VYSP_OP_TYPE_SUBSCRIPTION_WEARABLE = 32,
    VYSP_OP_TYPE_REQUEST_DEVICE_LIST_CHANGES_START = 33,
    VYSP_OP_TYPE_RESPONSE_DEVICE_LIST_CHANGES_START = 34,
    VYSP_OP_TYPE_REQUEST_DEVICE_LIST_CHANGES_STOP = 35,
    VYSP_OP_TYPE_RESPONSE_DEVICE_LIST_CHANGES_STOP = 36,
    VYSP_OP_TYPE_SUBSCRIPTION_DEVICE_LIST_CHANGE = 37,
    VYSP_OP_TYPE_REQUEST_SET_FW_UPGRADE_ALLOWED = 38,
    VYSP_OP_TYPE_RESPONSE_SET_FW_UPGRADE_ALLOWED = 39,
    VYSP_OP_TYPE_REQUEST_USER_PRESENCE_START = 40,
    VYSP_OP_TYPE_RESPONSE_USER_PRESENCE_START = 41,
    VYSP_OP_TYPE_REQUEST_USER_PRESENCE_STOP = 42,
    VYSP_OP_TYPE_RESPONSE_USER_PRESENCE_STOP = 43,
    VYSP_OP_TYPE_SUBSCRIPTION_USER_PRESENCE = 44,
#if defined(IRVOS_RESEARCH_BUILD)
    VYSP_OP_TYPE_REQUEST_SEND_STATISTICS = 45,  /* union member 50 */
    VYSP_OP_TYPE_RESPONSE_SEND_STATISTICS = 46  /* union member 51 */
#endif
};

#endif
