/* The advanced family of the client function interface: the full per-eye gaze data stream, the
 * digital sync-port stream, an explicit time synchronisation and the tracker's illumination
 * modes (and, in the research build, its face types). Streams follow the pattern of the streams
 * family (one subscriber per stream and device; callbacks run on the thread that calls
 * irvos_device_process_callbacks; a subscription survives a lost connection). */
#ifndef IRVOS_SRC_API_IRVOS_ADVANCED_H
#define IRVOS_SRC_API_IRVOS_ADVANCED_H

#include <stdint.h>

#include "src/api/irvos_api.h"
#include "src/api/irvos_device.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One eye of a gaze sample. The values are the tracker's, copied unchanged also for an invalid
 * eye; an eye is valid when the tracker's validity code is 0 or 1. */
typedef struct irvos_gaze_data_eye_t {
    irvos_validity_t gaze_origin_validity;
    float gaze_origin_xyz[3];             /* tracker coordinates, millimetres */
    float eye_position_normalized_xyz[3]; /* normalized to the track box */
    irvos_validity_t gaze_point_validity;
    float gaze_point_xyz[3];
    float gaze_point_on_display_normalized_xy[2];
    irvos_validity_t eyeball_validity; /* valid eye, and the tracker sent the eyeball column */
    float eyeball_xyz[3];              /* zero when not sent */
    irvos_validity_t eye_scalar_validity;
    float eye_scalar;
} irvos_gaze_data_eye_t;

typedef struct irvos_gaze_data_t {
    int64_t timestamp_tracker_us;
    int64_t timestamp_system_us; /* the same instant on the system clock */
    irvos_gaze_data_eye_t left;
    irvos_gaze_data_eye_t right;
} irvos_gaze_data_t;

/* One time-synchronisation exchange. */
typedef struct irvos_timesync_data_t {
    int64_t system_request_timestamp_us;  /* system clock when the request left */
    int64_t system_response_timestamp_us; /* system clock when the answer arrived */
    int64_t device_timestamp_us;          /* the tracker's clock in the answer */
} irvos_timesync_data_t;

/* Illumination mode names hold at most 63 characters. */
#define IRVOS_ILLUMINATION_MODE_SIZE 64
#define IRVOS_ILLUMINATION_MODE_DEFAULT "Default"
#define IRVOS_ILLUMINATION_MODE_LOWBLINK "LOWBLINK"

typedef void (*irvos_gaze_data_callback_t)(const irvos_gaze_data_t* gaze_data, void* user_data);
/* (signal value, tracker time stamp, system time stamp, user data) */
typedef void (*irvos_digital_syncport_callback_t)(uint32_t signal, int64_t timestamp_tracker_us,
                                                  int64_t timestamp_system_us, void* user_data);
/* The name is lent for the call. */
typedef void (*irvos_illumination_mode_receiver_t)(const char* mode, void* user_data);

/* Shares the tracker's gaze stream with the gaze point, gaze origin and eye position streams. */
irvos_error_t irvos_gaze_data_subscribe(irvos_device_t* device, irvos_gaze_data_callback_t callback, void* user_data);
irvos_error_t irvos_gaze_data_unsubscribe(irvos_device_t* device);
/* IRVOS_ERROR_NOT_SUPPORTED on a device without a sync port. */
irvos_error_t irvos_digital_syncport_subscribe(irvos_device_t* device, irvos_digital_syncport_callback_t callback,
                                               void* user_data);
irvos_error_t irvos_digital_syncport_unsubscribe(irvos_device_t* device);

/* One exchange now; it also feeds the device's clock mapping. */
irvos_error_t irvos_timesync(irvos_device_t* device, irvos_timesync_data_t* timesync);

/* The tracker's illumination modes, on this thread before the call returns; the receiver runs as
 * a callback. Trackers that switch their illumination through the low-blink mode offer
 * "Default" and "LOWBLINK". */
irvos_error_t irvos_enumerate_illumination_modes(irvos_device_t* device, irvos_illumination_mode_receiver_t receiver,
                                                 void* user_data);
irvos_error_t irvos_set_illumination_mode(irvos_device_t* device, const char* mode);
irvos_error_t irvos_get_illumination_mode(irvos_device_t* device, char mode[IRVOS_ILLUMINATION_MODE_SIZE]);

#if defined(IRVOS_RESEARCH_BUILD)
/* Research build: the tracker's face types. Names hold at most 63 characters. A tracker that has
 * none answers IRVOS_ERROR_NOT_SUPPORTED; irvos_capability_supported with
 * IRVOS_CAPABILITY_FACE_TYPE tells beforehand. */
#define IRVOS_FACE_TYPE_SIZE 64
/* The name is lent for the call. */
typedef void (*irvos_face_type_receiver_t)(const char* face_type, void* user_data);
/* The names, in the tracker's order, on this thread before the call returns; the receiver runs as
 * a callback. */
irvos_error_t irvos_enumerate_face_types(irvos_device_t* device, irvos_face_type_receiver_t receiver,
                                         void* user_data);
irvos_error_t irvos_get_face_type(irvos_device_t* device, char face_type[IRVOS_FACE_TYPE_SIZE]);
/* IRVOS_ERROR_OPERATION_FAILED when the tracker cannot switch now. */
irvos_error_t irvos_set_face_type(irvos_device_t* device, const char* face_type);
#endif

#ifdef __cplusplus
}
#endif

#endif
