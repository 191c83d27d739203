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
 * and notifications, and ends every thread of the library; 16 when it was not started. Calls made
 * meanwhile answer 16. Called from a callback (exit() there runs it too), it does not wait for
 * that callback's thread, which ends once the callback returns; 11 from a callback while another
 * thread's stop is under way. */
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
/* ---- Tracker settings: each runs on the tracker's task thread, connecting it first. ---- */
#define QALVO_EYE_TRACKING_MODE_SIZE 64
#define QALVO_STATE_STRING_SIZE 512

IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_get_track_box(IrvosResearchEyeTracker eyetracker,
                                                              IrvosResearchTrackBox* track_box);
/* 202 for a head-mounted tracker (serial number beginning with "VR"); width, height and
 * bottom_right derived from the three corners. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_get_display_area(IrvosResearchEyeTracker eyetracker,
                                                                 IrvosResearchDisplayArea* display_area);
/* The corners top-left, bottom-left, top-right. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_get_display_area_coordinates(IrvosResearchEyeTracker eyetracker,
                                                                             IrvosResearchPoint3D coordinates[3]);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_set_display_area_coordinates(
    IrvosResearchEyeTracker eyetracker, const IrvosResearchPoint3D coordinates[3]);
/* 202 unless the tracker is head-mounted. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_get_hmd_lens_configuration(IrvosResearchEyeTracker eyetracker,
                                                                           IrvosResearchHMDLensConfiguration* lens);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_set_hmd_lens_configuration(
    IrvosResearchEyeTracker eyetracker, const IrvosResearchHMDLensConfiguration* lens);
/* 10 for a name of 64 or more characters; 214 when the tracker answers the write but reports
 * another name afterwards (the name is then not kept as the tracker's property). */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_set_device_name(IrvosResearchEyeTracker eyetracker, const char* name);
/* Lists: the count is always the number the tracker has; with an array that holds fewer, 15.
 * A null array only counts. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_get_all_gaze_output_frequencies(IrvosResearchEyeTracker eyetracker,
                                                                                float* frequencies, int32_t capacity,
                                                                                int32_t* count);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_get_gaze_output_frequency(IrvosResearchEyeTracker eyetracker,
                                                                          float* frequency);
/* The current value again: 0 and nothing written. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_set_gaze_output_frequency(IrvosResearchEyeTracker eyetracker,
                                                                          float frequency);
/* Face types where the tracker has them, else illumination modes; a tracker that lists neither
 * has the single mode "Default". */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_get_all_eye_tracking_modes(
    IrvosResearchEyeTracker eyetracker, char (*modes)[QALVO_EYE_TRACKING_MODE_SIZE], int32_t capacity, int32_t* count);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_get_eye_tracking_mode(IrvosResearchEyeTracker eyetracker,
                                                                      char mode[QALVO_EYE_TRACKING_MODE_SIZE]);
/* 10 for a name the tracker does not list. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_set_eye_tracking_mode(IrvosResearchEyeTracker eyetracker,
                                                                      const char* name);
/* Selector 0 or 1: the tracker's text states 5 and 6. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_get_state_string(IrvosResearchEyeTracker eyetracker, int32_t selector,
                                                                 char value[QALVO_STATE_STRING_SIZE]);
/* Notifications: the tracker's (on its stream pump thread) and the library's own (connection lost
 * and restored, calibration mode, gaze output frequency; on the execution thread), one delivery at a
 * time. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_subscribe_to_notifications(IrvosResearchEyeTracker eyetracker,
                                                                           IrvosResearchNotificationCallback callback,
                                                                           void* user_data);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_unsubscribe_from_notifications(
    IrvosResearchEyeTracker eyetracker, IrvosResearchNotificationCallback callback);
/* Sync-port events; the first after subscribing has change type 1, the first after a restored
 * connection 2, the others 0. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_subscribe_to_external_signal_data(
    IrvosResearchEyeTracker eyetracker, IrvosResearchExternalSignalDataCallback callback, void* user_data);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_unsubscribe_from_external_signal_data(
    IrvosResearchEyeTracker eyetracker, IrvosResearchExternalSignalDataCallback callback);
/* ---- Calibration: each runs on the tracker's task thread and waits. ---- */

/* One sample of the calibration result, 32 bytes; validities -1, 0, 1. */
typedef struct QalvoCalibrationEntry {
    IrvosResearchPoint2D position;
    IrvosResearchPoint2D left_eye_position;
    int32_t left_eye_validity;
    IrvosResearchPoint2D right_eye_position;
    int32_t right_eye_validity;
} QalvoCalibrationEntry;

/* A screen-based tracker (no head-mounted calibration) whose display area has every coordinate
 * within 10 mm of 0 answers 14 and starts nothing. Entering clears the collected points; entering and
 * leaving raise notifications 2 and 3. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_enter_calibration_mode(IrvosResearchEyeTracker eyetracker);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_leave_calibration_mode(IrvosResearchEyeTracker eyetracker);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_screen_based_calibration_collect_data(IrvosResearchEyeTracker eyetracker,
                                                                                      float x, float y);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_screen_based_calibration_discard_data(IrvosResearchEyeTracker eyetracker,
                                                                                      float x, float y);
/* Eye selections are the client runtime's: 0 left, 1 right, 2 both. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_screen_based_monocular_calibration_collect_data(
    IrvosResearchEyeTracker eyetracker, float x, float y, int32_t eyes, int32_t* collected);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_screen_based_monocular_calibration_discard_data(
    IrvosResearchEyeTracker eyetracker, float x, float y, int32_t eyes);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_hmd_based_calibration_collect_data(IrvosResearchEyeTracker eyetracker,
                                                                                   float x, float y, float z);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_calibration_compute_and_apply(IrvosResearchEyeTracker eyetracker);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_calibration_monocular_compute_and_apply(
    IrvosResearchEyeTracker eyetracker, int32_t* calibrated);
/* The samples of the tracker's calibration, sorted so that those of one position are adjacent.
 * `count` is the number of samples; capacity 0 asks only for it; a smaller capacity answers 15. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_calibration_get_calibration_result(
    IrvosResearchEyeTracker eyetracker, QalvoCalibrationEntry* entries, uint64_t capacity, uint64_t* count);
/* The tracker's calibration data into `buffer`; `size` its length (0 for 8 bytes or less); capacity
 * 0 asks only for the size, a smaller one answers 15. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_calibration_retrieve(IrvosResearchEyeTracker eyetracker, void* buffer,
                                                                     uint64_t capacity, uint64_t* size);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_calibration_apply(IrvosResearchEyeTracker eyetracker, const void* data,
                                                                  uint64_t size);
/* Diagnostics images, raw or as GIF files (GIF callbacks get only 8-bit images without padding,
 * encoded once for all of them). */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_subscribe_to_eye_image(IrvosResearchEyeTracker eyetracker,
                                                                       IrvosResearchEyeImageCallback callback,
                                                                       void* user_data);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_subscribe_to_eye_image_as_gif(
    IrvosResearchEyeTracker eyetracker, IrvosResearchEyeImageGifCallback callback, void* user_data);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_unsubscribe_from_eye_image(IrvosResearchEyeTracker eyetracker,
                                                                           IrvosResearchEyeImageCallback callback);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_unsubscribe_from_eye_image_as_gif(
    IrvosResearchEyeTracker eyetracker, IrvosResearchEyeImageGifCallback callback);
/* ---- Diagnostics package (irvos_research_get_diagnostics_package): on the tracker's task thread.
 * A blob that did not fit is kept per tracker address until a call with a buffer takes it. ---- */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_get_diagnostics_package(IrvosResearchEyeTracker eyetracker,
                                                                        IrvosResearchDiagnosticsPackage* package);

/* ---- Firmware: 10 also for null package bytes or a size of 0. ---- */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_check_firmware_package_compatibility(
    IrvosResearchEyeTracker eyetracker, const void* package, uint64_t size,
    IrvosResearchFirmwareCompatibility* compatibility);
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_upgrade_firmware(IrvosResearchEyeTracker eyetracker,
                                                                 const void* package, uint64_t size);

#ifdef __cplusplus
}
#endif

#endif
