/* The wearable family of the client function interface: the data stream of head-mounted
 * trackers and their lens configuration. The stream follows the pattern of the streams family
 * (one subscriber per device; the callback runs on the thread that calls
 * irvos_device_process_callbacks; a subscription survives a lost connection). */
#ifndef IRVOS_SRC_API_IRVOS_WEARABLE_H
#define IRVOS_SRC_API_IRVOS_WEARABLE_H

#include <stdint.h>

#include "src/api/irvos_api.h"
#include "src/api/irvos_capabilities.h"
#include "src/api/irvos_device.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One eye of a wearable sample. Every value is the tracker's, copied also when its validity is
 * 0; a value the tracker did not send reads as zero. */
typedef struct irvos_wearable_eye_t {
    irvos_validity_t point_1_validity; /* the tracker's flag is non-zero */
    float point_1_xyz[3];
    irvos_validity_t point_2_validity;
    float point_2_xyz[3];
    irvos_validity_t value_1_validity; /* value_1 is zero or positive */
    float value_1;
    irvos_validity_t value_2_validity;
    float value_2;
    irvos_validity_t position_validity; /* both coordinates are zero or positive */
    float position_xy[2];
} irvos_wearable_eye_t;

typedef struct irvos_wearable_data_t {
    int64_t timestamp_tracker_us;
    int64_t timestamp_system_us; /* the same instant on the system clock */
    int32_t int_value_1;
    int32_t int_value_2;
    irvos_wearable_eye_t left;
    irvos_wearable_eye_t right;
} irvos_wearable_data_t;

typedef struct irvos_lens_configuration_t {
    float lens_1_xyz[3];
    float lens_2_xyz[3];
} irvos_lens_configuration_t;

typedef void (*irvos_wearable_data_callback_t)(const irvos_wearable_data_t* data, void* user_data);

/* IRVOS_ERROR_NOT_SUPPORTED on a tracker without the wearable stream. */
irvos_error_t irvos_wearable_data_subscribe(irvos_device_t* device, irvos_wearable_data_callback_t callback,
                                            void* user_data);
irvos_error_t irvos_wearable_data_unsubscribe(irvos_device_t* device);

irvos_error_t irvos_get_lens_configuration(irvos_device_t* device, irvos_lens_configuration_t* configuration);
irvos_error_t irvos_set_lens_configuration(irvos_device_t* device, const irvos_lens_configuration_t* configuration);
/* 0 also for a tracker that does not know the question. */
irvos_error_t irvos_lens_configuration_writable(irvos_device_t* device, irvos_supported_t* writable);

#ifdef __cplusplus
}
#endif

#endif
