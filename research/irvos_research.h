/* libirvos_research: the research SDK's public records, status codes and handles.
 *
 * The library starts itself when it is loaded: it searches for trackers on this computer, in the
 * file "eyetrackers.txt" of the current folder and on the local network, keeps one object per
 * tracker address with a task thread of its own, and hands log lines, stream errors and its own
 * notifications to the program on one execution thread. Every function answers an
 * IrvosResearchStatus. */
#ifndef IRVOS_RESEARCH_IRVOS_RESEARCH_H
#define IRVOS_RESEARCH_IRVOS_RESEARCH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Marks the functions that libirvos_research.so exports; everything else stays inside. */
#define IRVOS_RESEARCH_EXPORT __attribute__((visibility("default")))

/* The result of every function: 0 success, 1 to 19 the library's own codes, 200 to 218 errors
 * of the client runtime (200 + its code), 400 to 410 errors of the firmware upgrade library
 * (399 + its code). */
typedef int32_t IrvosResearchStatus;

typedef enum QalvoStatus {
    QALVO_STATUS_OK = 0,
    QALVO_STATUS_FATAL_ERROR = 1,
    QALVO_STATUS_INITIALIZE_FAILED = 2,
    QALVO_STATUS_TERMINATE_FAILED = 3,
    QALVO_STATUS_LOCALBROWSER_CREATE_FAILED = 4,
    QALVO_STATUS_LOCALBROWSER_POLL_FAILED = 5,
    QALVO_STATUS_ZEROCONFBROWSER_CREATE_FAILED = 6,
    QALVO_STATUS_ZEROCONFBROWSER_POLL_FAILED = 7,
    QALVO_STATUS_FILEBROWSER_CREATE_FAILED = 8,
    QALVO_STATUS_FILEBROWSER_POLL_FAILED = 9,
    QALVO_STATUS_INVALID_PARAMETER = 10,
    QALVO_STATUS_INVALID_OPERATION = 11,
    QALVO_STATUS_UNINITIALIZED = 12,
    QALVO_STATUS_OUT_OF_BOUNDS = 13,
    QALVO_STATUS_DISPLAY_AREA_NOT_VALID = 14,
    QALVO_STATUS_BUFFER_TOO_SMALL = 15,
    QALVO_STATUS_NOT_INITIALIZED = 16,
    QALVO_STATUS_ALREADY_INITIALIZED = 17,
    QALVO_STATUS_UNKNOWN = 19,
    QALVO_STATUS_VY_INTERNAL = 200,
    QALVO_STATUS_VY_NOT_SUPPORTED = 202,
    QALVO_STATUS_VY_NOT_AVAILABLE = 203,
    QALVO_STATUS_VY_CONNECTION_FAILED = 204,
    QALVO_STATUS_VY_TIMED_OUT = 205,
    QALVO_STATUS_VY_ALLOCATION_FAILED = 206,
    QALVO_STATUS_VY_ALREADY_INITIALIZED = 207,
    QALVO_STATUS_VY_NOT_INITIALIZED = 208,
    QALVO_STATUS_VY_INVALID_PARAMETER = 209,
    QALVO_STATUS_VY_CALIBRATION_ALREADY_STARTED = 210,
    QALVO_STATUS_VY_CALIBRATION_NOT_STARTED = 211,
    QALVO_STATUS_VY_ALREADY_SUBSCRIBED = 212,
    QALVO_STATUS_VY_NOT_SUBSCRIBED = 213,
    QALVO_STATUS_VY_OPERATION_FAILED = 214,
    QALVO_STATUS_VY_CONFLICTING_API_INSTANCES = 215,
    QALVO_STATUS_VY_CALIBRATION_BUSY = 216,
    QALVO_STATUS_VY_CALLBACK_IN_PROGRESS = 217,
    QALVO_STATUS_VY_TOO_MANY_SUBSCRIBERS = 218,
    QALVO_STATUS_FWUPGRADE_INTERNAL = 400,
    QALVO_STATUS_FWUPGRADE_NOT_SUPPORTED = 401,
    QALVO_STATUS_FWUPGRADE_UNKNOWN_FIRMWARE_VERSION = 402,
    QALVO_STATUS_FWUPGRADE_CONNECTION_FAILED = 403,
    QALVO_STATUS_FWUPGRADE_INVALID_PARAMETER = 404,
    QALVO_STATUS_FWUPGRADE_PACKAGE_DEVICE_MISMATCH = 405,
    QALVO_STATUS_FWUPGRADE_PARSE_RESPONSE = 406,
    QALVO_STATUS_FWUPGRADE_OPERATION_FAILED = 407,
    QALVO_STATUS_FWUPGRADE_ALLOCATION_FAILED = 408,
    QALVO_STATUS_FWUPGRADE_FIRMWARE_NO_RESPONSE = 409,
    QALVO_STATUS_FWUPGRADE_DOWNGRADE_NOT_SUPPORTED = 410
} QalvoStatus;

/* A tracker the library knows. Handles are made by the library, stay valid while it runs (until
 * qalvo_terminate) and are never freed by the program. */
typedef struct QalvoEyeTracker QalvoEyeTracker;
typedef QalvoEyeTracker* IrvosResearchEyeTracker;

/* Capability bits of a tracker. */
typedef enum IrvosResearchCapability {
    IRVOS_RESEARCH_CAPABILITY_DISPLAY_AREA_WRITABLE = 1,
    IRVOS_RESEARCH_CAPABILITY_EXTERNAL_SIGNAL_STREAM = 2,
    IRVOS_RESEARCH_CAPABILITY_EYE_IMAGE_STREAM = 4,
    IRVOS_RESEARCH_CAPABILITY_GAZE_DATA_STREAM = 8,
    IRVOS_RESEARCH_CAPABILITY_HMD_GAZE_DATA_STREAM = 16,
    IRVOS_RESEARCH_CAPABILITY_SCREEN_BASED_CALIBRATION = 32,
    IRVOS_RESEARCH_CAPABILITY_HMD_CALIBRATION = 64,
    IRVOS_RESEARCH_CAPABILITY_LENS_CONFIGURATION_WRITABLE = 128,
    IRVOS_RESEARCH_CAPABILITY_MONOCULAR_CALIBRATION = 256
} IrvosResearchCapability;
typedef uint32_t IrvosResearchCapabilities;

/* Identifiers of a tracker's text properties. */
typedef enum IrvosResearchProperty {
    IRVOS_RESEARCH_PROPERTY_ADDRESS = 0,
    IRVOS_RESEARCH_PROPERTY_DEVICE_NAME = 1,
    IRVOS_RESEARCH_PROPERTY_SERIAL_NUMBER = 2,
    IRVOS_RESEARCH_PROPERTY_MODEL = 3,
    IRVOS_RESEARCH_PROPERTY_FIRMWARE_VERSION = 4
} IrvosResearchProperty;
#define IRVOS_RESEARCH_PROPERTY_SIZE 128

/* Where a log line comes from, and how important it is. */
typedef enum IrvosResearchLogSource {
    IRVOS_RESEARCH_LOG_SOURCE_CLIENT_RUNTIME = 0,
    IRVOS_RESEARCH_LOG_SOURCE_RESEARCH_LAYER = 1,
    IRVOS_RESEARCH_LOG_SOURCE_FIRMWARE_UPGRADE = 2
} IrvosResearchLogSource;

typedef enum IrvosResearchLogLevel {
    IRVOS_RESEARCH_LOG_LEVEL_ERROR = 0,
    IRVOS_RESEARCH_LOG_LEVEL_WARNING = 1,
    IRVOS_RESEARCH_LOG_LEVEL_INFORMATION = 2,
    IRVOS_RESEARCH_LOG_LEVEL_DEBUG = 3,
    IRVOS_RESEARCH_LOG_LEVEL_TRACE = 4
} IrvosResearchLogLevel;

/* The single log receiver: (system time stamp in microseconds, source, level, text). Called on
 * the library's execution thread; the text is lent for the call. */
typedef void (*IrvosResearchLogCallback)(int64_t system_time_stamp, int32_t source, int32_t level,
                                         const char* message);

/* A failure of a stream subscription or one the program reported itself. */
typedef enum IrvosResearchStreamError {
    IRVOS_RESEARCH_STREAM_ERROR_CONNECTION_LOST = 0,
    /* 1 is not used */
    IRVOS_RESEARCH_STREAM_ERROR_NOT_SUPPORTED = 2,
    IRVOS_RESEARCH_STREAM_ERROR_TOO_MANY_SUBSCRIBERS = 3,
    IRVOS_RESEARCH_STREAM_ERROR_INTERNAL_ERROR = 4,
    IRVOS_RESEARCH_STREAM_ERROR_USER_ERROR = 5
} IrvosResearchStreamError;

typedef enum IrvosResearchStreamErrorSource {
    IRVOS_RESEARCH_STREAM_ERROR_SOURCE_USER = 0,
    IRVOS_RESEARCH_STREAM_ERROR_SOURCE_STREAM_PUMP = 1,
    IRVOS_RESEARCH_STREAM_ERROR_SOURCE_SUBSCRIPTION_GAZE_DATA = 2,
    IRVOS_RESEARCH_STREAM_ERROR_SOURCE_SUBSCRIPTION_EXTERNAL_SIGNAL = 3,
    IRVOS_RESEARCH_STREAM_ERROR_SOURCE_SUBSCRIPTION_TIME_SYNCHRONIZATION_DATA = 4,
    IRVOS_RESEARCH_STREAM_ERROR_SOURCE_SUBSCRIPTION_EYE_IMAGE = 5,
    IRVOS_RESEARCH_STREAM_ERROR_SOURCE_SUBSCRIPTION_NOTIFICATION = 6,
    IRVOS_RESEARCH_STREAM_ERROR_SOURCE_SUBSCRIPTION_HMD_GAZE_DATA = 7
} IrvosResearchStreamErrorSource;

typedef struct IrvosResearchStreamErrorData {
    int64_t system_time_stamp; /* microseconds, when the error was reported */
    int32_t error;             /* IrvosResearchStreamError */
    int32_t source;            /* IrvosResearchStreamErrorSource */
    const char* message;       /* lent for the call */
} IrvosResearchStreamErrorData;

typedef void (*IrvosResearchStreamErrorCallback)(IrvosResearchStreamErrorData* data, void* user_data);

/* Normalized display-area coordinates: 0 to 1 across the display area. */
typedef struct IrvosResearchPoint2D {
    float x;
    float y;
} IrvosResearchPoint2D;

/* Millimetres in the tracker's coordinate system unless a field says otherwise. */
typedef struct IrvosResearchPoint3D {
    float x;
    float y;
    float z;
} IrvosResearchPoint3D;

/* The library's version. */
typedef struct IrvosResearchSDKVersion {
    int32_t major;
    int32_t minor;
    int32_t revision;
    int32_t build;
} IrvosResearchSDKVersion;

/* A list of tracker handles, made by irvos_research_find_all_eyetrackers and freed with
 * irvos_research_free_eyetrackers (which frees the list, not the trackers). An empty list has a
 * null array and count 0. */
typedef struct IrvosResearchEyeTrackers {
    IrvosResearchEyeTracker* eyetrackers;
    uint64_t count;
} IrvosResearchEyeTrackers;

/* Validities: 1 valid, 0 invalid. Every float of a group whose validity is not 1 is a quiet NaN.
 * Time stamps are microseconds: the tracker's clock, and the system clock
 * (irvos_research_get_system_time_stamp) mapped from it. */
typedef struct IrvosResearchGazeEye {
    IrvosResearchPoint2D gaze_point_on_display_area; /* normalized */
    IrvosResearchPoint3D gaze_point_in_user_coordinates;
    int32_t gaze_point_validity;
    float pupil_diameter; /* millimetres */
    int32_t pupil_validity;
    IrvosResearchPoint3D gaze_origin_in_user_coordinates;
    IrvosResearchPoint3D gaze_origin_in_track_box_coordinates; /* normalized to the track box */
    int32_t gaze_origin_validity;
} IrvosResearchGazeEye;

/* One gaze sample, 136 bytes. */
typedef struct IrvosResearchGazeData {
    IrvosResearchGazeEye left_eye;  /* offset 0 */
    IrvosResearchGazeEye right_eye; /* offset 60 */
    int64_t device_time_stamp;      /* offset 120 */
    int64_t system_time_stamp;      /* offset 128 */
} IrvosResearchGazeData;

typedef void (*IrvosResearchGazeDataCallback)(IrvosResearchGazeData* gaze_data, void* user_data);

/* One eye of a head-mounted sample: the tracker's two vectors, its scalar and its 2D position,
 * each with its validity, as the tracker delivers them. */
typedef struct IrvosResearchHMDGazeEye {
    IrvosResearchPoint3D point_2;
    int32_t point_2_validity;
    float value;
    int32_t value_validity;
    IrvosResearchPoint3D point_1;
    int32_t point_1_validity;
    IrvosResearchPoint2D position;
    int32_t position_validity;
} IrvosResearchHMDGazeEye;

/* One head-mounted sample, 120 bytes. */
typedef struct IrvosResearchHMDGazeData {
    IrvosResearchHMDGazeEye left_eye;  /* offset 0 */
    IrvosResearchHMDGazeEye right_eye; /* offset 52 */
    int64_t device_time_stamp;         /* offset 104 */
    int64_t system_time_stamp;         /* offset 112 */
} IrvosResearchHMDGazeData;

typedef void (*IrvosResearchHMDGazeDataCallback)(IrvosResearchHMDGazeData* data, void* user_data);

/* One time-synchronisation package: the best of a few round trips with the tracker. */
typedef struct IrvosResearchTimeSynchronizationData {
    int64_t system_request_time_stamp;  /* system clock when the request left */
    int64_t device_time_stamp;          /* the tracker's clock in its answer */
    int64_t system_response_time_stamp; /* system clock when the answer arrived */
} IrvosResearchTimeSynchronizationData;

typedef void (*IrvosResearchTimeSynchronizationDataCallback)(IrvosResearchTimeSynchronizationData* data,
                                                             void* user_data);

/* The display area in millimetres in the tracker's coordinate system. */
typedef struct IrvosResearchDisplayArea {
    IrvosResearchPoint3D bottom_left;
    IrvosResearchPoint3D bottom_right;
    float height;
    IrvosResearchPoint3D top_left;
    IrvosResearchPoint3D top_right;
    float width;
} IrvosResearchDisplayArea;

/* The volume in which the tracker tracks the eyes: eight corners. */
typedef struct IrvosResearchTrackBox {
    IrvosResearchPoint3D corners[8];
} IrvosResearchTrackBox;

/* The lens positions of a head-mounted tracker. */
typedef struct IrvosResearchHMDLensConfiguration {
    IrvosResearchPoint3D left;
    IrvosResearchPoint3D right;
} IrvosResearchHMDLensConfiguration;

typedef enum IrvosResearchNotificationType {
    IRVOS_RESEARCH_NOTIFICATION_CONNECTION_LOST = 0,
    IRVOS_RESEARCH_NOTIFICATION_CONNECTION_RESTORED = 1,
    IRVOS_RESEARCH_NOTIFICATION_CALIBRATION_MODE_ENTERED = 2,
    IRVOS_RESEARCH_NOTIFICATION_CALIBRATION_MODE_LEFT = 3,
    IRVOS_RESEARCH_NOTIFICATION_NUMBER_KEY_7_CHANGED = 4,
    IRVOS_RESEARCH_NOTIFICATION_TRACK_BOX_CHANGED = 5,
    IRVOS_RESEARCH_NOTIFICATION_DISPLAY_AREA_CHANGED = 6,
    IRVOS_RESEARCH_NOTIFICATION_GAZE_OUTPUT_FREQUENCY_CHANGED = 7,
    IRVOS_RESEARCH_NOTIFICATION_EYE_TRACKING_MODE_CHANGED = 8,
    IRVOS_RESEARCH_NOTIFICATION_TEXT_KEY_5_CHANGED = 9,
    IRVOS_RESEARCH_NOTIFICATION_TEXT_KEY_6_CHANGED = 10,
    IRVOS_RESEARCH_NOTIFICATION_INTERNAL = 11 /* never delivered */
} IrvosResearchNotificationType;

#define IRVOS_RESEARCH_NOTIFICATION_TEXT_SIZE 512

/* One notification, 528 bytes, zeroed before it is filled. */
typedef struct IrvosResearchNotification {
    int64_t system_time_stamp; /* microseconds, when the notification is delivered */
    uint32_t notification_type; /* IrvosResearchNotificationType */
    union {
        IrvosResearchDisplayArea display_area; /* type 6 */
        float output_frequency;                /* type 7, hertz */
        char text[IRVOS_RESEARCH_NOTIFICATION_TEXT_SIZE]; /* types 9 and 10 */
    } value;
} IrvosResearchNotification;

typedef void (*IrvosResearchNotificationCallback)(IrvosResearchNotification* notification, void* user_data);

/* Change types of an external signal sample. */
typedef enum IrvosResearchExternalSignalChangeType {
    IRVOS_RESEARCH_EXTERNAL_SIGNAL_VALUE_CHANGED = 0,
    IRVOS_RESEARCH_EXTERNAL_SIGNAL_INITIAL_VALUE = 1,        /* first sample after subscribing */
    IRVOS_RESEARCH_EXTERNAL_SIGNAL_CONNECTION_RESTORED = 2   /* first sample after a reconnection */
} IrvosResearchExternalSignalChangeType;

/* One sync-port event, 24 bytes. */
typedef struct IrvosResearchExternalSignalData {
    int64_t device_time_stamp;
    int64_t system_time_stamp;
    uint32_t value;       /* the sync-port signal */
    uint32_t change_type; /* IrvosResearchExternalSignalChangeType */
} IrvosResearchExternalSignalData;

typedef void (*IrvosResearchExternalSignalDataCallback)(IrvosResearchExternalSignalData* data, void* user_data);

/* Eye image types. */
typedef enum QalvoEyeImageType {
    QALVO_EYE_IMAGE_TYPE_FULL = 0,
    QALVO_EYE_IMAGE_TYPE_CROPPED = 1,
    QALVO_EYE_IMAGE_TYPE_UNKNOWN = 2
} QalvoEyeImageType;

/* One diagnostics image, 56 bytes; the pixel data is lent for the call. */
typedef struct IrvosResearchEyeImage {
    int64_t device_time_stamp;   /* offset 0 */
    int64_t system_time_stamp;   /* offset 8 */
    int32_t bits_per_pixel;      /* offset 16 */
    int32_t padding_per_pixel;   /* offset 20 */
    int32_t width;               /* offset 24 */
    int32_t height;              /* offset 28 */
    int32_t type;                /* offset 32, QalvoEyeImageType */
    int32_t camera_id;           /* offset 36 */
    uint64_t data_size;          /* offset 40, width * height * (bits + padding) / 8 */
    const void* data;            /* offset 48 */
} IrvosResearchEyeImage;

/* One diagnostics image as a GIF87a file, 40 bytes; the file is lent for the call. */
typedef struct IrvosResearchEyeImageGif {
    int64_t device_time_stamp; /* offset 0 */
    int64_t system_time_stamp; /* offset 8 */
    int32_t type;              /* offset 16 */
    int32_t camera_id;         /* offset 20 */
    uint64_t image_size;       /* offset 24 */
    const void* image_data;    /* offset 32 */
} IrvosResearchEyeImageGif;

typedef void (*IrvosResearchEyeImageCallback)(IrvosResearchEyeImage* image, void* user_data);
typedef void (*IrvosResearchEyeImageGifCallback)(IrvosResearchEyeImageGif* image, void* user_data);

/* An 8-bit grey image (one byte per pixel, rows top to bottom) as a GIF87a file with 256 grey
 * levels, in a new buffer that the caller frees with free(). 10 for null pointers or a zero width or
 * height; 1 when the memory for the file cannot be had (nothing is returned then). */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_create_gray_scale_gif(const uint8_t* pixels, uint16_t width,
                                                                      uint16_t height, uint8_t** gif,
                                                                      uint64_t* gif_size);

/* ---- The research function interface. Every function answers 10 for a null tracker, record,
 * callback or out pointer, and 16 before the library started or after it stopped (the logging,
 * version, property and capability functions work without it). Strings and lists the library
 * makes belong to the program and go back with the matching free function. ---- */

/* The single log receiver: 10 for null, 11 while another one is installed. Unsubscribing returns
 * once no call of the receiver is still running on another thread, so the program may free what it
 * uses. It returns earlier only when called from inside the receiver (the call it is made from), while
 * the receiver runs the library's stop, and in the one case of "Unsubscribing" below where a
 * callback's unsubscription gives up waiting (the receiver inside a tracker call already under way).
 * When the receiver unsubscribes the callback that unsubscribes it, this side waits and the other
 * returns. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_logging_subscribe(IrvosResearchLogCallback receiver);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_logging_unsubscribe(void);
/* The system clock in microseconds: the clock of every system time stamp. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_get_system_time_stamp(int64_t* time_stamp_us);
/* The connected trackers, no earlier than 2,000 ms after the library started. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_find_all_eyetrackers(IrvosResearchEyeTrackers** eyetrackers);
IRVOS_RESEARCH_EXPORT void irvos_research_free_eyetrackers(IrvosResearchEyeTrackers* eyetrackers);
/* The tracker at `address` (such as "iet-tcp://192.0.2.7"), connected now; null and the reason
 * otherwise. A tracker handed out here, or listed in "eyetrackers.txt", is tried again after a lost
 * connection, at pauses growing to 30 s, until it answers ("Connection to eye tracker restored"). */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_get_eyetracker(const char* address,
                                                                        IrvosResearchEyeTracker* eyetracker);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_get_sdk_version(IrvosResearchSDKVersion* version);
IRVOS_RESEARCH_EXPORT void irvos_research_free_string(char* string);

/* A tracker's properties as new strings of at most 127 characters. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_get_address(IrvosResearchEyeTracker eyetracker, char** address);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_get_serial_number(IrvosResearchEyeTracker eyetracker,
                                                                           char** serial_number);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_get_device_name(IrvosResearchEyeTracker eyetracker,
                                                                         char** device_name);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_get_model(IrvosResearchEyeTracker eyetracker, char** model);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_get_firmware_version(IrvosResearchEyeTracker eyetracker,
                                                                              char** firmware_version);
/* The capability bits read at the tracker's last connection (0 before the first). */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_get_capabilities(IrvosResearchEyeTracker eyetracker,
                                                                          IrvosResearchCapabilities* capabilities);

/* Subscriptions. Stream callbacks run on the tracker's stream pump thread, newest registration
 * first, with records lent for the call; a callback registered twice runs once. Subscribing
 * answers 0 also while the tracker cannot be reached: the subscription is made when it connects,
 * and failures then reach the stream-error subscribers. Stream-error callbacks run on the library's
 * execution thread, time-synchronisation callbacks on the tracker's delivery thread.
 *
 * Unsubscribing (these functions, the stream-error ones, and the log receiver's): once an
 * unsubscribe function has returned, the callback is not called again, and no call of it is still
 * running on another thread, so the program may free its user data. Made from a callback, an
 * unsubscription returns earlier in these cases only:
 * - made from inside that same callback: the call it is made from is not waited for;
 * - the other callback runs the library's stop (it called exit() or qalvo_terminate);
 * - two callbacks unsubscribe each other (or several in a ring): a stream or stream-error
 *   unsubscription of the ring does not wait for the other's call (the one whose wait closed the
 *   ring, unless that is the log receiver's); the log receiver's unsubscription always waits;
 * - made from a callback whose stream the library is ending at that moment (its last callback
 *   unsubscribed, the device closed after a lost connection, the library stopping), while the other
 *   callback is inside a call that waits for a tracker and whose work has already started (that
 *   work may be what ends the stream). In every other case such an unsubscription waits too.
 *
 * Calling the library from a callback (stream, stream-error, notification and log callbacks):
 * every function may be called, subscribing and unsubscribing included, and exit() ends the
 * program (the library stops without waiting for the callback's thread). A function that waits
 * for the tracker (settings, calibration, firmware, the stream-error subscriptions,
 * irvos_research_get_eyetracker) runs and answers as from any thread, except while the library
 * itself waits for the callback's thread: while it ends that callback's stream (its last callback
 * unsubscribed, the device closed after a lost connection), or while an unsubscription made from a
 * callback whose stream it ends waits for this callback, such a call answers
 * QALVO_STATUS_INVALID_OPERATION (11) at once instead of waiting, and while the library stops,
 * QALVO_STATUS_NOT_INITIALIZED (16). */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_subscribe_to_gaze_data(IrvosResearchEyeTracker eyetracker,
                                                                                IrvosResearchGazeDataCallback callback,
                                                                                void* user_data);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_unsubscribe_from_gaze_data(
    IrvosResearchEyeTracker eyetracker, IrvosResearchGazeDataCallback callback);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_subscribe_to_hmd_gaze_data(
    IrvosResearchEyeTracker eyetracker, IrvosResearchHMDGazeDataCallback callback, void* user_data);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_unsubscribe_from_hmd_gaze_data(
    IrvosResearchEyeTracker eyetracker, IrvosResearchHMDGazeDataCallback callback);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_subscribe_to_time_synchronization_data(
    IrvosResearchEyeTracker eyetracker, IrvosResearchTimeSynchronizationDataCallback callback, void* user_data);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_unsubscribe_from_time_synchronization_data(
    IrvosResearchEyeTracker eyetracker, IrvosResearchTimeSynchronizationDataCallback callback);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_subscribe_to_stream_errors(
    IrvosResearchEyeTracker eyetracker, IrvosResearchStreamErrorCallback callback, void* user_data);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_unsubscribe_from_stream_errors(
    IrvosResearchEyeTracker eyetracker, IrvosResearchStreamErrorCallback callback);

/* ---- Settings, calibration and the eye image, external signal and notification streams. ---- */

/* Gaze output frequencies in hertz; free with irvos_research_free_gaze_output_frequencies. */
typedef struct IrvosResearchGazeOutputFrequencies {
    float* frequencies;
    uint64_t count;
} IrvosResearchGazeOutputFrequencies;

/* Eye tracking mode names (each at most 63 characters); free with
 * irvos_research_free_eye_tracking_modes. */
typedef struct IrvosResearchEyeTrackingModes {
    char** modes;
    uint64_t count;
} IrvosResearchEyeTrackingModes;

typedef enum IrvosResearchCalibrationEyeValidity {
    QALVO_CALIBRATION_EYE_VALIDITY_INVALID_AND_NOT_USED = -1,
    QALVO_CALIBRATION_EYE_VALIDITY_VALID_BUT_NOT_USED = 0,
    QALVO_CALIBRATION_EYE_VALIDITY_VALID_AND_USED = 1
} IrvosResearchCalibrationEyeValidity;

/* One sample of a calibration point: where each eye looked on the display area (normalized). */
typedef struct IrvosResearchCalibrationSample {
    IrvosResearchPoint2D left_eye_position;
    int32_t left_eye_validity;
    IrvosResearchPoint2D right_eye_position;
    int32_t right_eye_validity;
} IrvosResearchCalibrationSample;

typedef struct IrvosResearchCalibrationPoint {
    IrvosResearchPoint2D position;
    IrvosResearchCalibrationSample* samples;
    uint64_t sample_count;
} IrvosResearchCalibrationPoint;

/* Status 0 failure, 1 success, 2 success for the eye of enabled-eye value 0 only, 3 for that of
 * value 1 only. */
typedef struct IrvosResearchCalibrationResult {
    IrvosResearchCalibrationPoint* points;
    uint64_t point_count;
    int32_t status;
} IrvosResearchCalibrationResult;

/* The tracker's calibration as opaque bytes; free with irvos_research_free_calibration_data. */
typedef struct IrvosResearchCalibrationData {
    void* data;
    uint64_t size;
} IrvosResearchCalibrationData;

/* 10 when the name has 64 or more characters (nothing is sent then). */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_set_device_name(IrvosResearchEyeTracker eyetracker,
                                                                         const char* name);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_get_track_box(IrvosResearchEyeTracker eyetracker,
                                                                       IrvosResearchTrackBox* track_box);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_get_display_area(IrvosResearchEyeTracker eyetracker,
                                                                          IrvosResearchDisplayArea* display_area);
/* Uses top_left, top_right and bottom_left only. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_set_display_area(
    IrvosResearchEyeTracker eyetracker, const IrvosResearchDisplayArea* display_area);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_get_hmd_lens_configuration(
    IrvosResearchEyeTracker eyetracker, IrvosResearchHMDLensConfiguration* lens_configuration);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_set_hmd_lens_configuration(
    IrvosResearchEyeTracker eyetracker, const IrvosResearchHMDLensConfiguration* lens_configuration);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_get_all_gaze_output_frequencies(
    IrvosResearchEyeTracker eyetracker, IrvosResearchGazeOutputFrequencies** frequencies);
IRVOS_RESEARCH_EXPORT void irvos_research_free_gaze_output_frequencies(IrvosResearchGazeOutputFrequencies* frequencies);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_get_gaze_output_frequency(IrvosResearchEyeTracker eyetracker,
                                                                                   float* frequency);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_set_gaze_output_frequency(IrvosResearchEyeTracker eyetracker,
                                                                                   float frequency);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_get_all_eye_tracking_modes(
    IrvosResearchEyeTracker eyetracker, IrvosResearchEyeTrackingModes** modes);
IRVOS_RESEARCH_EXPORT void irvos_research_free_eye_tracking_modes(IrvosResearchEyeTrackingModes* modes);
/* A new string; free with irvos_research_free_string. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_get_eye_tracking_mode(IrvosResearchEyeTracker eyetracker,
                                                                               char** mode);
/* 10 when the name is not among the tracker's modes. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_set_eye_tracking_mode(IrvosResearchEyeTracker eyetracker,
                                                                               const char* mode);

IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_screen_based_calibration_enter_calibration_mode(
    IrvosResearchEyeTracker eyetracker);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_screen_based_calibration_leave_calibration_mode(
    IrvosResearchEyeTracker eyetracker);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_hmd_based_calibration_enter_calibration_mode(
    IrvosResearchEyeTracker eyetracker);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_hmd_based_calibration_leave_calibration_mode(
    IrvosResearchEyeTracker eyetracker);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_screen_based_calibration_collect_data(
    IrvosResearchEyeTracker eyetracker, float x, float y);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_screen_based_calibration_discard_data(
    IrvosResearchEyeTracker eyetracker, float x, float y);
/* Eye selections: 0 and 1 one eye each, 2 both. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_screen_based_monocular_calibration_collect_data(
    IrvosResearchEyeTracker eyetracker, float x, float y, int32_t eyes, int32_t* collected_eyes);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_screen_based_monocular_calibration_discard_data(
    IrvosResearchEyeTracker eyetracker, float x, float y, int32_t eyes);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_hmd_based_calibration_collect_data(
    IrvosResearchEyeTracker eyetracker, float x, float y, float z);
/* A new result, also when the tracker rejects the calibration (status 0, no points, answer 0).
 * When another failure is answered, a result left in *result is still the caller's to free with
 * irvos_research_free_screen_based_calibration_result. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_screen_based_calibration_compute_and_apply(
    IrvosResearchEyeTracker eyetracker, IrvosResearchCalibrationResult** result);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_screen_based_monocular_calibration_compute_and_apply(
    IrvosResearchEyeTracker eyetracker, IrvosResearchCalibrationResult** result);
/* Frees every point's samples, the points and the record; null is ignored. */
IRVOS_RESEARCH_EXPORT void irvos_research_free_screen_based_calibration_result(IrvosResearchCalibrationResult* result);
/* *status 1 on success, 0 when the tracker rejects the calibration. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_hmd_based_calibration_compute_and_apply(
    IrvosResearchEyeTracker eyetracker, int32_t* status);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_retrieve_calibration_data(
    IrvosResearchEyeTracker eyetracker, IrvosResearchCalibrationData** data);
IRVOS_RESEARCH_EXPORT void irvos_research_free_calibration_data(IrvosResearchCalibrationData* data);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_apply_calibration_data(
    IrvosResearchEyeTracker eyetracker, const IrvosResearchCalibrationData* data);

IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_subscribe_to_eye_image(IrvosResearchEyeTracker eyetracker,
                                                                                IrvosResearchEyeImageCallback callback,
                                                                                void* user_data);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_subscribe_to_eye_image_as_gif(
    IrvosResearchEyeTracker eyetracker, IrvosResearchEyeImageGifCallback callback, void* user_data);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_unsubscribe_from_eye_image(
    IrvosResearchEyeTracker eyetracker, IrvosResearchEyeImageCallback callback);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_unsubscribe_from_eye_image_as_gif(
    IrvosResearchEyeTracker eyetracker, IrvosResearchEyeImageGifCallback callback);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_subscribe_to_external_signal_data(
    IrvosResearchEyeTracker eyetracker, IrvosResearchExternalSignalDataCallback callback, void* user_data);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_unsubscribe_from_external_signal_data(
    IrvosResearchEyeTracker eyetracker, IrvosResearchExternalSignalDataCallback callback);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_subscribe_to_notifications(
    IrvosResearchEyeTracker eyetracker, IrvosResearchNotificationCallback callback, void* user_data);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_unsubscribe_from_notifications(
    IrvosResearchEyeTracker eyetracker, IrvosResearchNotificationCallback callback);

/* A diagnostics package request and its answer, 40 bytes. */
typedef struct IrvosResearchDiagnosticsPackage {
    int32_t image_dump_first;  /* offset 0: passed to the tracker's image dump unchanged */
    int32_t image_dump_second; /* offset 4 */
    int32_t data_selector;     /* offset 8: which data; non-zero also asks for the image dump */
    void* buffer;              /* offset 16: receives the data */
    uint64_t buffer_size;      /* offset 24: bytes the buffer holds */
    uint64_t data_size;        /* offset 32: written by the library, the size of the data */
} IrvosResearchDiagnosticsPackage;

/* The tracker's diagnostics data into package->buffer. The size is known only once the tracker
 * answers: call with buffer_size 0 to learn data_size (the library keeps the data for this tracker),
 * then with a buffer of data_size bytes to receive exactly that data. A buffer smaller than the kept
 * data answers 15 and the kept data is dropped (the next call asks the tracker again); a first call
 * whose buffer is large enough receives the data at once. 10 for a buffer_size without a buffer. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_get_diagnostics_package(
    IrvosResearchEyeTracker eyetracker, IrvosResearchDiagnosticsPackage* package);

/* ---- Firmware. ---- */

/* How a package's firmware version compares with the tracker's. */
typedef enum IrvosResearchFirmwareVersionComparison {
    IRVOS_RESEARCH_FIRMWARE_PACKAGE_NEWER = 0,
    IRVOS_RESEARCH_FIRMWARE_PACKAGE_OLDER = 1,
    IRVOS_RESEARCH_FIRMWARE_VERSION_SAME = 2,
    IRVOS_RESEARCH_FIRMWARE_VERSION_UNKNOWN = 3
} IrvosResearchFirmwareVersionComparison;

/* Whether a firmware package fits a tracker: compatible 1 when the package is for the tracker's
 * generation and platform type (version_comparison then compares the versions), else 0 (and
 * version_comparison 3). The two versions are zero-terminated texts. */
typedef struct IrvosResearchFirmwareCompatibility {
    int32_t compatible;
    char current_firmware_version[512];
    char package_firmware_version[512];
    int32_t version_comparison;
} IrvosResearchFirmwareCompatibility;

/* Both load libirvos_firmware_upgrade.so from the folder of libirvos_research.so for the call
 * alone: 11 when it is missing there or anyone but its owner could change it or its folder; 401
 * for a connected tracker of a model the firmware upgrade library cannot upgrade; 400 to 410 the
 * firmware upgrade library's errors. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_check_firmware_package_compatibility(
    IrvosResearchEyeTracker eyetracker, const void* package, uint64_t package_size,
    IrvosResearchFirmwareCompatibility* compatibility);
/* Writes the package's firmware to the tracker and waits (many seconds) until the tracker is
 * connected again; its subscriptions carry on then. 405 for a package of another generation or
 * platform type (nothing is written); 409 when the tracker does not answer after the upgrade. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus irvos_research_upgrade_firmware(IrvosResearchEyeTracker eyetracker,
                                                                          const void* package,
                                                                          uint64_t package_size);

#ifdef __cplusplus
}
#endif

#endif
