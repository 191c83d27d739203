/* Whether a device supports a feature or a stream. Capability answers are asked of the tracker
 * at most once per connection; stream answers come from the streams the tracker listed when it
 * connected. */
#ifndef IRVOS_SRC_API_IRVOS_CAPABILITIES_H
#define IRVOS_SRC_API_IRVOS_CAPABILITIES_H

#include <stdint.h>

#include "src/api/irvos_api.h"
#include "src/api/irvos_device.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum irvos_capability_t {
    IRVOS_CAPABILITY_DISPLAY_AREA_WRITABLE = 0,
    IRVOS_CAPABILITY_CALIBRATION_2D = 1,
    IRVOS_CAPABILITY_CALIBRATION_3D = 2,
    IRVOS_CAPABILITY_PERSISTENT_FILE = 3,
    IRVOS_CAPABILITY_CALIBRATION_PER_EYE = 4,
#if defined(IRVOS_RESEARCH_BUILD)
    /* Research build: the wearable stream carries combined gaze (not cached while the device
     * does not list that stream), and the tracker offers face types. */
    IRVOS_CAPABILITY_COMBINED_GAZE = 5,
    IRVOS_CAPABILITY_FACE_TYPE = 6
#endif
} irvos_capability_t;

typedef enum irvos_stream_t {
    IRVOS_STREAM_GAZE_POINT = 0,
    IRVOS_STREAM_GAZE_ORIGIN = 1,
    IRVOS_STREAM_EYE_POSITION_NORMALIZED = 2,
    IRVOS_STREAM_USER_PRESENCE = 3,
    IRVOS_STREAM_HEAD_POSE = 4,
    IRVOS_STREAM_WEARABLE = 5,
    IRVOS_STREAM_GAZE_DATA = 6,
    IRVOS_STREAM_DIGITAL_SYNCPORT = 7,
    IRVOS_STREAM_DIAGNOSTICS_IMAGE = 8
} irvos_stream_t;

/* 0 not supported, 1 supported. */
typedef int32_t irvos_supported_t;

irvos_error_t irvos_capability_supported(irvos_device_t* device, irvos_capability_t capability,
                                         irvos_supported_t* supported);
irvos_error_t irvos_stream_supported(irvos_device_t* device, irvos_stream_t stream, irvos_supported_t* supported);

#ifdef __cplusplus
}
#endif

#endif
