/* The device family of the client function interface: opening one tracker by its URL, its
 * information, track box and cached states, reconnecting, and the loop that the caller's thread
 * runs to receive data (wait, then process). */
#ifndef IRVOS_SRC_API_IRVOS_DEVICE_H
#define IRVOS_SRC_API_IRVOS_DEVICE_H

#include <stdint.h>

#include "src/api/irvos_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One tracker, opened by URL ("irvos-itp://IRVOS-<serial>", "iet-tcp://<host>"). */
typedef struct irvos_device_t irvos_device_t;

/* The engine-service handle. Nothing in this build creates one; pass null. */
typedef struct irvos_engine_t irvos_engine_t;

typedef struct irvos_device_info_t {
    char serial_number[128]; /* its first five characters are the model code */
    char model[64];
    char generation[64];
    char firmware_version[128];
} irvos_device_info_t;

/* The volume in which the tracker can track the eyes: eight corners x, y, z in millimetres, in
 * the tracker's order. */
typedef struct irvos_track_box_t {
    float corners[8][3];
} irvos_track_box_t;

/* A cached state of the tracker, read with the query of its kind. */
typedef enum irvos_state_t {
    IRVOS_STATE_POWER_SAVE_ACTIVE = 0, /* boolean */
    IRVOS_STATE_KEY_0 = 1,             /* boolean */
    IRVOS_STATE_PAUSED = 2,            /* boolean */
    IRVOS_STATE_STREAMS_ACTIVE = 3,    /* boolean */
    IRVOS_STATE_TEXT_KEY_5 = 4,        /* string, at most 511 characters */
    IRVOS_STATE_TEXT_KEY_6 = 5,        /* string, at most 511 characters */
    IRVOS_STATE_NUMBER_KEY_7 = 6,      /* unsigned 32-bit */
    IRVOS_STATE_CALIBRATION_ACTIVE = 7 /* boolean */
} irvos_state_t;

#define IRVOS_STATE_STRING_SIZE 512

/* Opens the tracker at `url` (at most 255 characters) and restores its state. The device
 * belongs to `api`, which must outlive it. */
irvos_error_t irvos_device_create(irvos_api_t* api, const char* url, irvos_device_t** device);
/* No other thread may use the device during or after this call. */
irvos_error_t irvos_device_destroy(irvos_device_t* device);
/* Connects again after a lost connection; subscriptions survive and their streams restart. */
irvos_error_t irvos_device_reconnect(irvos_device_t* device);

/* Asked of the tracker at every call. */
irvos_error_t irvos_get_device_info(irvos_device_t* device, irvos_device_info_t* info);
irvos_error_t irvos_get_track_box(irvos_device_t* device, irvos_track_box_t* track_box);

/* Cached states (read at every connection, kept current by the tracker's notifications).
 * IRVOS_ERROR_NOT_SUPPORTED when the tracker did not report the state. */
irvos_error_t irvos_get_state_bool(irvos_device_t* device, irvos_state_t state, int32_t* value);
irvos_error_t irvos_get_state_uint32(irvos_device_t* device, irvos_state_t state, uint32_t* value);
/* States 4 and 5 only; the text is handed out whole with its terminator, so `value` must hold
 * IRVOS_STATE_STRING_SIZE (512) bytes. */
irvos_error_t irvos_get_state_string(irvos_device_t* device, irvos_state_t state,
                                     char value[IRVOS_STATE_STRING_SIZE]);

/* The drive loop, run by the caller's thread:
 *     while (running) {
 *         irvos_wait_for_callbacks(NULL, 1, &device);   // up to 100 ms
 *         irvos_device_process_callbacks(device);       // callbacks run here
 *     }
 * Other threads may subscribe, query and reconnect meanwhile. */

/* Waits up to 100 ms until one of the devices (all of one API context) has data;
 * IRVOS_ERROR_TIMED_OUT when none came. Runs overdue time synchronisation (every 30 s). */
irvos_error_t irvos_wait_for_callbacks(irvos_engine_t* engine, int32_t device_count, irvos_device_t* const* devices);
/* Reads what arrived and hands everything buffered to the subscribed callbacks on this thread.
 * A failure (a lost connection) is reported after the buffered data were delivered. */
irvos_error_t irvos_device_process_callbacks(irvos_device_t* device);
/* Drops everything buffered and not yet delivered. */
irvos_error_t irvos_device_clear_callback_buffers(irvos_device_t* device);
/* One time-synchronisation round trip now. */
irvos_error_t irvos_update_timesync(irvos_device_t* device);

#ifdef __cplusplus
}
#endif

#endif
