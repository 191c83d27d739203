// The capability rules: what a device supports, from its model code and generation (settings),
// the streams it listed when it connected, and questions to the tracker. The rules take no lock
// themselves: their callers hold the device's API lock or run in the restart. Failures are
// logged under "capabilities".
#pragma once

#include <cstdint>

#include "src/api/irvos_capabilities.h"
#include "src/core/device.h"

// Stream ids of the client interface are numerically the tracker's (TRACKER_STREAM_ID_*).
// 1 when the tracker listed the stream (image and clean IR never for the models without them).
int32_t supports_stream(const irvos_device_t* device, int32_t stream_id);
// Whether the stream has every one of the `count` columns; asks the tracker each time.
irvos_error_t supports_columns(irvos_device_t* device, irvos_supported_t* supported, int32_t stream_id,
                               const int* columns, int32_t count);
irvos_error_t supports_lowblinkmode(irvos_device_t* device, irvos_supported_t* supported);

// The rules behind irvos_capability_supported.
irvos_error_t display_area_writable(irvos_device_t* device, irvos_supported_t* supported);
irvos_error_t supports_calibration_2d(irvos_device_t* device, irvos_supported_t* supported);
irvos_error_t supports_calibration_3d(irvos_device_t* device, irvos_supported_t* supported);
irvos_error_t supports_persistent_file(irvos_device_t* device, irvos_supported_t* supported);
irvos_error_t supports_calibration_per_eye(irvos_device_t* device, irvos_supported_t* supported);
#if defined(IRVOS_RESEARCH_BUILD)
// The research build's rules: combined gaze (the wearable stream's columns 18 to 21) and face
// types (the tracker's capability 4).
irvos_error_t supports_combined_gaze(irvos_device_t* device, irvos_supported_t* supported);
irvos_error_t supports_face_type(irvos_device_t* device, irvos_supported_t* supported);
#endif

// The receiver of tracker_enumerate_stream_type_columns in supports_columns.
void stream_type_column_receiver(const tracker_stream_type_column_t* column, void* counting_context);
