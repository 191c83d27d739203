/* The platform-module interface, version 1: the plain functions that a platform module
 * ("libplatmod*.so") exports and the engine binds by name, the records that cross between them
 * and the three callbacks the engine hands over at creation (device changes, log lines, a clock).
 *
 * The module owns its context (platmod_t) and its device records (platmod_device_t); both are
 * opaque to the engine, which only passes the pointers back. A device pointer stays valid until
 * platmod_destroy, also after the device was reported removed: a tracker that comes back under
 * the same URL is reported with the same pointer. Every record handed to a callback is lent for
 * the duration of the call; the engine copies what it keeps.
 *
 * Threads: every function may be called from any engine thread. The module calls the device
 * callback and the gaze-point and user-presence callbacks from its own threads, and also on an
 * engine thread: its first update pass runs inside platmod_create, and packets that arrive while
 * a per-device call waits for the tracker are delivered inside that call. A subscription callback
 * never runs after its unsubscribe has returned.
 *
 * Calls from inside a callback: the module calls the engine (the device callback, the gaze-point,
 * user-presence and head-pose callbacks, the calibration receiver, the log function) while it
 * holds what most of its functions need (the tracker's lock, the device's callback lock, the
 * thread platmod_destroy joins). So from inside one of a module's callbacks, on the thread that
 * runs it, only these may be called on that module: platmod_get_api_version,
 * platmod_get_display_area, platmod_set_fw_upgrade_allowed and the head-pose-2 and wearable
 * functions. Every other function of it answers PLATMOD_ERROR_NOT_AVAILABLE at once, does
 * nothing and logs one error line. From inside the log function, only platmod_get_api_version and
 * the head-pose-2 and wearable functions may be called, on any module. Other threads are never
 * refused. */
#ifndef IRVOS_VYS_MODULES_PLATMOD_SPEC_PLATMOD_H
#define IRVOS_VYS_MODULES_PLATMOD_SPEC_PLATMOD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What platmod_get_api_version answers; the engine refuses any other value. */
#define PLATMOD_API_VERSION 1u

typedef struct platmod_t platmod_t;
typedef struct platmod_device_t platmod_device_t;

typedef uint32_t platmod_error_t;
enum {
    PLATMOD_ERROR_NO_ERROR = 0,
    PLATMOD_ERROR_INTERNAL = 1,            /* a tracker operation failed other than by connection */
    PLATMOD_ERROR_INVALID_PARAMETER = 2,   /* a required pointer is missing */
    PLATMOD_ERROR_VERSION_MISMATCH = 3,    /* engine loader only */
    PLATMOD_ERROR_ALLOCATION_FAILED = 4,   /* platmod_create could not make a resource */
    PLATMOD_ERROR_NOT_SUPPORTED = 5,       /* head pose 2 and wearable operations */
    PLATMOD_ERROR_NOT_AVAILABLE = 6,       /* engine loader; the module: a call from inside one of
                                              its callbacks that would wait for itself */
    PLATMOD_ERROR_UNKNOWN_DEVICE_URL = 7,
    PLATMOD_ERROR_ALREADY_CREATED = 8,
    PLATMOD_ERROR_ALREADY_SUBSCRIBED = 9,  /* a callback of that stream is registered */
    PLATMOD_ERROR_NOT_SUBSCRIBED = 10,     /* no callback of that stream is registered */
    PLATMOD_ERROR_CONNECTION_FAILED = 11   /* not connected, or the connection failed meanwhile */
};

typedef uint32_t platmod_log_level_t;
enum {
    PLATMOD_LOG_LEVEL_ERROR = 0,
    PLATMOD_LOG_LEVEL_WARNING = 1,
    PLATMOD_LOG_LEVEL_INFO = 2,
    PLATMOD_LOG_LEVEL_DEBUG = 3,
    PLATMOD_LOG_LEVEL_TRACE = 4
};

/* The engine's log sink; either member may be null (then nothing is logged). */
typedef struct platmod_logging_t {
    void (*log_func)(platmod_log_level_t level, const char* text, void* log_context);
    void* log_context;
} platmod_logging_t;

/* The engine's clock, microseconds; stamps every device change. clock_func must not be null. */
typedef struct platmod_clock_t {
    int64_t (*clock_func)(void* clock_context);
    void* clock_context;
} platmod_clock_t;

typedef uint32_t platmod_device_change_kind_t;
enum { PLATMOD_DEVICE_ADDED = 0, PLATMOD_DEVICE_CHANGED = 1, PLATMOD_DEVICE_REMOVED = 2 };

/* Why a device is or is not ready; the module never reports 0. */
typedef uint32_t platmod_device_readiness_t;
enum {
    PLATMOD_DEVICE_READINESS_UPGRADING_FIRMWARE = 1,
    PLATMOD_DEVICE_READINESS_DISPLAY_AREA_NOT_SET = 2, /* top-left corner at (-2, 2, 0) mm */
    PLATMOD_DEVICE_READINESS_READY = 3,
    PLATMOD_DEVICE_READINESS_CALIBRATING = 4,
    PLATMOD_DEVICE_READINESS_TRACKER_CODE = 5,         /* the tracker's state code is not 0 */
    PLATMOD_DEVICE_READINESS_PAUSED = 6,               /* paused, or on hold */
    PLATMOD_DEVICE_READINESS_FAILED = 7
};

typedef uint32_t platmod_stream_t;
enum { PLATMOD_STREAM_GAZE_POINT = 0, PLATMOD_STREAM_USER_PRESENCE = 1, PLATMOD_STREAM_HEAD_POSE = 2 };

#define PLATMOD_URL_SIZE 256u
#define PLATMOD_MAX_STREAMS 64u

/* NUL-terminated texts of the connected tracker. */
typedef struct platmod_device_info_t {
    char serial_number[128];
    char model[64];
    char generation[64];
    char firmware_version[128];
    char extra_info[128]; /* the tracker's device property 0, when it reports one */
} platmod_device_info_t;

typedef struct platmod_device_change_t {
    platmod_device_change_kind_t kind;
    platmod_device_readiness_t readiness;
    int64_t timestamp_us; /* the engine's clock when the change was reported */
    char url[PLATMOD_URL_SIZE];
    uint32_t info_valid; /* 1: info was read from the connected tracker; 0 on removal */
    platmod_device_info_t info;
    uint32_t streams_valid; /* always 1 */
    platmod_stream_t streams[PLATMOD_MAX_STREAMS];
    uint32_t stream_count; /* 3 once the tracker has been connected, 0 before */
} platmod_device_change_t;

/* Microseconds on the module's system clock; the filtered point in normalised display
 * coordinates, (0, 0) when no eye is valid. */
typedef struct platmod_gaze_point_t {
    int64_t timestamp_us;
    uint32_t validity; /* 1 when at least one eye is valid */
    float position_xy[2];
} platmod_gaze_point_t;

/* Millimetres and radians; an invalid record has every validity and value 0. */
typedef struct platmod_head_pose_t {
    int64_t timestamp_us;
    uint32_t position_validity;
    float position_xyz[3];
    uint32_t rotation_validity_xyz[3];
    float rotation_xyz[3];
} platmod_head_pose_t;

/* Three corners, x, y, z in millimetres in the tracker's coordinate system. */
typedef struct platmod_display_area_t {
    float top_left[3];
    float top_right[3];
    float bottom_left[3];
} platmod_display_area_t;

typedef void (*platmod_device_callback_t)(platmod_t* module, platmod_device_t* device,
                                          const platmod_device_change_t* change, void* context);
typedef void (*platmod_gaze_point_callback_t)(const platmod_gaze_point_t* gaze_point, void* context);
/* status 0, 1 or 2 as the tracker reports it; time stamp on the module's system clock. */
typedef void (*platmod_user_presence_callback_t)(uint32_t status, int64_t timestamp_us, void* context);
typedef void (*platmod_head_pose_callback_t)(const platmod_head_pose_t* head_pose, void* context);
/* Streams this module does not offer; their subscribe functions never read the callback. */
typedef void (*platmod_head_pose2_callback_t)(const void* record, void* context);
typedef void (*platmod_wearable_callback_t)(const void* record, void* context);
/* Called once, on the calling thread, before platmod_calibration_retrieve returns. */
typedef void (*platmod_calibration_receiver_t)(const void* data, size_t size, void* user_data);

uint32_t platmod_get_api_version(void);

/* Creates the module and runs its first scan for trackers on the calling thread: trackers present
 * now are reported ADDED before this returns (and before *out is set), as far as their connection
 * is made within 2 s; a tracker that takes longer (one that does not answer) does not hold this
 * call up and is reported later from the module's own thread. library_path is not read.
 * fw_upgrade_allowed 1 allows firmware uploads, any other value blocks them. */
platmod_error_t platmod_create(const char* library_path, platmod_device_callback_t device_callback,
                               void* device_callback_context, uint32_t fw_upgrade_allowed,
                               platmod_logging_t logging, platmod_clock_t clock, platmod_t** out);
/* Stops everything (a connection being made is waited for, up to the tracker's time-outs) and frees
 * the module; PLATMOD_ERROR_NOT_AVAILABLE from inside one of its callbacks. */
platmod_error_t platmod_destroy(platmod_t* module);
platmod_error_t platmod_set_fw_upgrade_allowed(platmod_t* module, uint32_t value);

platmod_error_t platmod_get_display_area(platmod_device_t* device, platmod_display_area_t* display_area);
platmod_error_t platmod_set_display_area(platmod_device_t* device, const platmod_display_area_t* display_area);
platmod_error_t platmod_calibration_retrieve(platmod_device_t* device, platmod_calibration_receiver_t receiver,
                                             void* user_data);
platmod_error_t platmod_calibration_apply(platmod_device_t* device, const void* data, size_t size);

platmod_error_t platmod_gaze_point_subscribe(platmod_device_t* device, platmod_gaze_point_callback_t callback,
                                             void* context);
/* This and the two unsubscribes below end the subscription whatever the tracker's state; a
 * tracker that is not connected is not told and the answer is PLATMOD_ERROR_NO_ERROR (its next
 * connection does not start the stream). */
platmod_error_t platmod_gaze_point_unsubscribe(platmod_device_t* device);
platmod_error_t platmod_user_presence_subscribe(platmod_device_t* device, platmod_user_presence_callback_t callback,
                                                void* context);
platmod_error_t platmod_user_presence_unsubscribe(platmod_device_t* device);
platmod_error_t platmod_head_pose_subscribe(platmod_device_t* device, platmod_head_pose_callback_t callback,
                                            void* context);
platmod_error_t platmod_head_pose_unsubscribe(platmod_device_t* device);
/* Always PLATMOD_ERROR_NOT_SUPPORTED, whatever the arguments. */
platmod_error_t platmod_head_pose2_subscribe(platmod_device_t* device, platmod_head_pose2_callback_t callback,
                                             void* context);
platmod_error_t platmod_head_pose2_unsubscribe(platmod_device_t* device);
platmod_error_t platmod_wearable_subscribe(platmod_device_t* device, platmod_wearable_callback_t callback,
                                           void* context);
platmod_error_t platmod_wearable_unsubscribe(platmod_device_t* device);

#ifdef __cplusplus
}
#endif

#endif
