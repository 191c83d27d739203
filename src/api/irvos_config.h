/* The calibration and configuration family of the client function interface: calibrating one
 * device (start, collect and discard points, compute and apply, stop), the calibration data blob
 * (retrieve, parse, apply), the display area (read, write, and computed from a display's size and
 * the tracker's mounting), the tracker's geometry mounting, its name and its output frequency.
 *
 * Every function that takes a device runs under that device's lock, so calls on one device are
 * serialised; a calibration call waits for the tracker's answer. From inside a callback of the
 * same API context they answer IRVOS_ERROR_CALLBACK_IN_PROGRESS. */
#ifndef IRVOS_SRC_API_IRVOS_CONFIG_H
#define IRVOS_SRC_API_IRVOS_CONFIG_H

#include <stddef.h>
#include <stdint.h>

#include "src/api/irvos_api.h"
#include "src/api/irvos_device.h"
#include "src/api/irvos_shared_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How the tracker is mounted on its display, as the tracker reports it. */
typedef struct irvos_geometry_mounting_t {
    int32_t guides;
    float width_mm;
    float angle_deg;                 /* tilt between display and tracker */
    float external_offset_mm_xyz[3]; /* subtracted from the display corners before the tilt */
    float internal_offset_mm_xyz[3]; /* added after the tilt */
} irvos_geometry_mounting_t;

/* Status of one eye's sample at one calibration point. */
typedef enum irvos_calibration_point_status_t {
    IRVOS_CALIBRATION_POINT_STATUS_INVALID_AND_NOT_USED = 0,
    IRVOS_CALIBRATION_POINT_STATUS_VALID_BUT_NOT_USED = 1,
    IRVOS_CALIBRATION_POINT_STATUS_VALID_AND_USED = 2
} irvos_calibration_point_status_t;

/* One point of a calibration, as irvos_calibration_parse reads it from a calibration blob. */
typedef struct irvos_calibration_point_data_t {
    float point_xy[2];
    irvos_calibration_point_status_t left_status;
    float left_position_xy[2];
    irvos_calibration_point_status_t right_status;
    float right_position_xy[2];
} irvos_calibration_point_data_t;

#define IRVOS_DEVICE_NAME_SIZE 64

/* Receives the whole calibration blob once; the bytes are lent for the call. */
typedef void (*irvos_calibration_data_receiver_t)(const void* data, size_t size, void* user_data);
/* Receives one calibration point; the record is lent for the call. */
typedef void (*irvos_calibration_point_receiver_t)(const irvos_calibration_point_data_t* point, void* user_data);
/* Receives one output frequency in hertz. */
typedef void (*irvos_output_frequency_receiver_t)(float frequency_hz, void* user_data);

/* Calibration of one device. Only both eyes can be calibrated this way (a single eye answers
 * IRVOS_ERROR_NOT_SUPPORTED without asking the tracker); IRVOS_ERROR_CALIBRATION_BUSY while
 * another client calibrates the tracker. Every step below needs a started calibration
 * (IRVOS_ERROR_CALIBRATION_NOT_STARTED otherwise, without asking the tracker); when the tracker
 * answers that none runs, the device counts as not calibrating any more. */
irvos_error_t irvos_calibration_start(irvos_device_t* device, irvos_enabled_eye_t eyes);
irvos_error_t irvos_calibration_stop(irvos_device_t* device);
/* A point on the display, normalized. */
irvos_error_t irvos_calibration_collect_data_2d(irvos_device_t* device, float x, float y);
/* A point in millimetres (head-mounted trackers). */
irvos_error_t irvos_calibration_collect_data_3d(irvos_device_t* device, float x, float y, float z);
/* Collects for the requested eyes; `collected` tells which eyes the tracker collected. */
irvos_error_t irvos_calibration_collect_data_per_eye_2d(irvos_device_t* device, float x, float y,
                                                        irvos_enabled_eye_t requested,
                                                        irvos_enabled_eye_t* collected);
irvos_error_t irvos_calibration_discard_data_2d(irvos_device_t* device, float x, float y);
irvos_error_t irvos_calibration_discard_data_3d(irvos_device_t* device, float x, float y, float z);
irvos_error_t irvos_calibration_discard_data_per_eye_2d(irvos_device_t* device, float x, float y,
                                                        irvos_enabled_eye_t eyes);
irvos_error_t irvos_calibration_clear(irvos_device_t* device);
/* IRVOS_ERROR_OPERATION_FAILED when no calibration could be computed from the data. */
irvos_error_t irvos_calibration_compute_and_apply(irvos_device_t* device);
irvos_error_t irvos_calibration_compute_and_apply_per_eye(irvos_device_t* device, irvos_enabled_eye_t* calibrated);

/* The tracker's current calibration blob, handed to `receiver` once, on this thread, before the
 * call returns; the receiver runs as a callback (no device function of this API context from
 * inside it). Needs no started calibration. */
irvos_error_t irvos_calibration_retrieve(irvos_device_t* device, irvos_calibration_data_receiver_t receiver,
                                         void* user_data);
/* Hands each point stored in a calibration blob to `receiver`, in blob order. A blob whose
 * offsets or counts point outside its `size` bytes is refused with IRVOS_ERROR_OPERATION_FAILED
 * before any point is handed out. */
irvos_error_t irvos_calibration_parse(irvos_api_t* api, const void* data, size_t size,
                                      irvos_calibration_point_receiver_t receiver, void* user_data);
/* Writes a blob read earlier back to the tracker; needs no started calibration. */
irvos_error_t irvos_calibration_apply(irvos_device_t* device, const void* data, size_t size);

irvos_error_t irvos_get_display_area(irvos_device_t* device, irvos_display_area_t* display_area);
irvos_error_t irvos_set_display_area(irvos_device_t* device, const irvos_display_area_t* display_area);
/* The display area of a display `width_mm` x `height_mm` whose centre lies `offset_mm` to the
 * side of the tracker, mounted as `mounting` says. No device is involved. */
irvos_error_t irvos_calculate_display_area_basic(irvos_api_t* api, float width_mm, float height_mm, float offset_mm,
                                                 const irvos_geometry_mounting_t* mounting,
                                                 irvos_display_area_t* display_area);
irvos_error_t irvos_get_geometry_mounting(irvos_device_t* device, irvos_geometry_mounting_t* mounting);

irvos_error_t irvos_get_device_name(irvos_device_t* device, char name[IRVOS_DEVICE_NAME_SIZE]);
irvos_error_t irvos_set_device_name(irvos_device_t* device, const char* name);

/* The output frequencies the tracker offers, each once, on this thread before the call returns.
 * The receiver must not call functions of the same device. */
irvos_error_t irvos_enumerate_output_frequencies(irvos_device_t* device, irvos_output_frequency_receiver_t receiver,
                                                 void* user_data);
/* One of the offered frequencies; IRVOS_ERROR_INVALID_PARAMETER for a negative or NaN value or
 * one the tracker does not offer. */
irvos_error_t irvos_set_output_frequency(irvos_device_t* device, float frequency_hz);
irvos_error_t irvos_get_output_frequency(irvos_device_t* device, float* frequency_hz);

#ifdef __cplusplus
}
#endif

#endif
