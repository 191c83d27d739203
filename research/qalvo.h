/* The research SDK's internal layer, exported beside the irvos_research_ interface: starting and
 * stopping the library, the log receiver, tracker handles by address, a tracker's properties and
 * capabilities, and stream errors that the program reports itself.
 *
 * Every function that needs the library started answers QALVO_STATUS_NOT_INITIALIZED (16)
 * before the start and after qalvo_terminate; the logging, property and capability functions
 * work without it. A tracker handle that the running library did not make answers
 * QALVO_STATUS_INVALID_PARAMETER (10). */
#ifndef IRVOS_RESEARCH_QALVO_H
#define IRVOS_RESEARCH_QALVO_H

#include <stdint.h>

#include "research/irvos_research.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the library (done at load): 17 when it runs already; otherwise the converted result of
 * making the client runtime's API context (the library runs even when that failed). */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_initialize(void);
/* Stops the search, destroys every tracker object, delivers the queued log lines, stream errors
 * and notifications, and ends every thread of the library; 16 when it was not started. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_terminate(void);

/* Installs the single log receiver: 10 for null, 11 while another one is installed. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_logging_subscribe(IrvosResearchLogCallback receiver);
/* Removes the log receiver; always 0. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_logging_unsubscribe(void);

/* The client runtime's system clock in microseconds. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_get_system_time_stamp(int64_t* time_stamp_us);

/* The tracker at `address`, connected now: waits for a connection attempt and answers its
 * status; on any status but 0 the handle is null. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_get_eyetracker(const char* address, IrvosResearchEyeTracker* eyetracker);

/* Property `property` (IrvosResearchProperty) into `value` (IRVOS_RESEARCH_PROPERTY_SIZE bytes,
 * at most 127 characters and a terminator); 10 for an unknown property. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_get_property(IrvosResearchEyeTracker eyetracker, int32_t property,
                                                             char value[IRVOS_RESEARCH_PROPERTY_SIZE]);
/* The capability bits read at the tracker's last connection (0 before the first). */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_get_capabilities(IrvosResearchEyeTracker eyetracker,
                                                                 IrvosResearchCapabilities* capabilities);

/* Hands `message` to the tracker's stream-error subscribers as a user error (type 5, source 0). */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_report_stream_error(IrvosResearchEyeTracker eyetracker,
                                                                    const char* message);

/* The internal gaze sample, 136 bytes: the public one with the two time stamps first. */
typedef struct QalvoGazeEye {
    IrvosResearchPoint2D gaze_point_on_display_area;
    IrvosResearchPoint3D gaze_point_in_user_coordinates;
    int32_t gaze_point_validity;
    float pupil_diameter;
    int32_t pupil_validity;
    IrvosResearchPoint3D gaze_origin_in_user_coordinates;
    IrvosResearchPoint3D gaze_origin_in_track_box_coordinates;
    int32_t gaze_origin_validity;
} QalvoGazeEye;

typedef struct QalvoGazeData {
    int64_t device_time_stamp; /* offset 0 */
    int64_t system_time_stamp; /* offset 8 */
    QalvoGazeEye left_eye;     /* offset 16 */
    QalvoGazeEye right_eye;    /* offset 76 */
} QalvoGazeData;

/* The internal head-mounted sample, 120 bytes. */
typedef struct QalvoHMDGazeEye {
    IrvosResearchPoint3D point_2;
    int32_t point_2_validity;
    IrvosResearchPoint3D point_1;
    int32_t point_1_validity;
    float value;
    int32_t value_validity;
    IrvosResearchPoint2D position;
    int32_t position_validity;
} QalvoHMDGazeEye;

typedef struct QalvoHMDGazeData {
    int64_t device_time_stamp;  /* offset 0 */
    int64_t system_time_stamp;  /* offset 8 */
    QalvoHMDGazeEye left_eye;   /* offset 16 */
    QalvoHMDGazeEye right_eye;  /* offset 68 */
} QalvoHMDGazeData;

typedef void (*QalvoGazeDataCallback)(QalvoGazeData* data, void* user_data);
typedef void (*QalvoHMDGazeDataCallback)(QalvoHMDGazeData* data, void* user_data);

/* What keys a subscription made with a converting callback: the program's own callback (the key
 * that unsubscribing names) and the function that frees the user data when the subscription ends. */
typedef struct QalvoCallbackKey {
    void (*key)(void);
    void (*release)(void* user_data);
} QalvoCallbackKey;

/* The connected trackers: waits until 2,000 ms have passed since the start, writes their number to
 * `count` and copies at most `capacity` handles into `eyetrackers` (null with capacity 0). */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_find_all_eyetrackers(IrvosResearchEyeTracker* eyetrackers,
                                                                     uint64_t capacity, uint64_t* count);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_get_sdk_version(IrvosResearchSDKVersion* version);
/* The client runtime's version (major, minor, revision, build). */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_get_vy_api_version(IrvosResearchSDKVersion* version);

/* Subscriptions: callbacks run on the tracker's stream pump thread, newest registration first; a
 * callback registered twice runs once. Subscribing answers 0 also while the tracker cannot be
 * reached (the subscription is made once it connects); failures later reach the stream-error
 * subscribers. Unsubscribing a callback that is not registered answers 0. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_subscribe_to_gaze_data_full(IrvosResearchEyeTracker eyetracker,
                                                                            QalvoGazeDataCallback callback,
                                                                            void* user_data,
                                                                            const QalvoCallbackKey* key);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_subscribe_to_gaze_data(IrvosResearchEyeTracker eyetracker,
                                                                       QalvoGazeDataCallback callback, void* user_data);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_unsubscribe_from_gaze_data(IrvosResearchEyeTracker eyetracker,
                                                                           void (*callback)(void));
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_subscribe_to_hmd_gaze_data_full(IrvosResearchEyeTracker eyetracker,
                                                                                QalvoHMDGazeDataCallback callback,
                                                                                void* user_data,
                                                                                const QalvoCallbackKey* key);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_subscribe_to_hmd_gaze_data(IrvosResearchEyeTracker eyetracker,
                                                                           QalvoHMDGazeDataCallback callback,
                                                                           void* user_data);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_unsubscribe_from_hmd_gaze_data(IrvosResearchEyeTracker eyetracker,
                                                                               void (*callback)(void));
/* Time-synchronisation packages, each handed out on the tracker's delivery thread in the order they
 * were collected. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_subscribe_to_time_synchronization_data(
    IrvosResearchEyeTracker eyetracker, IrvosResearchTimeSynchronizationDataCallback callback, void* user_data);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_unsubscribe_from_time_synchronization_data(
    IrvosResearchEyeTracker eyetracker, IrvosResearchTimeSynchronizationDataCallback callback);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_subscribe_to_stream_errors(IrvosResearchEyeTracker eyetracker,
                                                                           IrvosResearchStreamErrorCallback callback,
                                                                           void* user_data);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_unsubscribe_from_stream_errors(
    IrvosResearchEyeTracker eyetracker, IrvosResearchStreamErrorCallback callback);
#ifdef __cplusplus
}
#endif

#endif
