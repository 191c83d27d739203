// Conversions of buffered tracker records into the public records of the advanced, wearable and
// internal families: gaze data, raw gaze, the foveated-rendering gaze point, eye images, clean
// infrared images, diagnostics images and wearable samples. Called during delivery, with the
// subscription and buffer locks held; `clock_offset_us` moves tracker time to system time.
#pragma once

#include <cstdint>

#include "modules/tracker/tracker.h"
#include "src/api/irvos_advanced.h"
#include "src/api/irvos_internal.h"
#include "src/api/irvos_wearable.h"
#include "src/core/device.h"

irvos_gaze_data_t make_gaze_data(const tracker_gaze_data_t& sample, int64_t clock_offset_us);
// The sample as the tracker sent it; only the presences change type.
irvos_gaze_raw_t make_gaze_raw(const tracker_gaze_data_t& sample);
// Steps the device's steadied point.
irvos_foveated_rendering_gaze_point_t make_foveated_point(irvos_device_t* device, const tracker_gaze_data_t& sample);

// `pixels` is the frame's slot in its ring's area (null for a frame without pixels).
irvos_image_t make_image(const tracker_image_t& frame, const void* pixels, int64_t clock_offset_us);
irvos_clean_ir_image_t make_clean_ir(const tracker_clean_ir_t& frame, const void* pixels, int64_t clock_offset_us);
irvos_diagnostics_image_t make_diagnostics_image(const tracker_diagnostics_image_t& frame, const void* pixels,
                                                 int64_t clock_offset_us);

irvos_wearable_data_t make_wearable(const tracker_wearable_data_t& sample, int64_t clock_offset_us);
