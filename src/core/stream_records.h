// Conversions of buffered tracker records into the public records handed to callbacks. Time
// stamps move from the tracker's clock to the system clock by the clock offset; positions move
// into display-centred coordinates by the view matrix. Called during delivery, with the
// subscription and buffer locks held.
#pragma once

#include <cstdint>

#include "modules/tracker/tracker.h"
#include "src/api/irvos_streams.h"
#include "src/core/device.h"

// What delivery reads from the status-lock fields, copied once before the buffer lock.
struct DeliveryView {
    float view_matrix[4][4];
    float tilt_angle;
    bool combined_gaze;  // the tracker computes the combined gaze point itself
};

// An eye of a gaze sample counts as valid when its validity code is below 2.
inline bool gaze_eye_valid(const tracker_gaze_eye_t& eye) { return eye.validity < 2; }

// The gaze point of one sample: the tracker's combined point as it is, or the valid eyes'
// points through their one-euro filters (stepped only for a valid eye), averaged.
irvos_gaze_point_t make_gaze_point(irvos_device_t* device, const tracker_gaze_data_t& sample, const DeliveryView& view);

// The gaze origin and the normalized eye position of the sample in gaze-ring slot `slot`,
// averaged per eye over the valid samples of the 50 ms up to it (delivered ones included).
irvos_gaze_origin_t make_gaze_origin(const irvos_device_t* device, int32_t slot, const DeliveryView& view);
irvos_eye_position_normalized_t make_eye_position_normalized(const irvos_device_t* device, int32_t slot);

// The steadied point of foveated rendering: the average of the valid eyes' display points,
// replacing the device's stored point only when it moved more than 0.02 from it. Returns the
// validity; `position` is the stored point.
int32_t steady_foveated_point(irvos_device_t* device, const tracker_gaze_data_t& sample, float position[2]);

irvos_head_pose_t make_head_pose(const irvos::core::HeadPoseEntry& entry, int64_t clock_offset_us,
                                 const DeliveryView& view);

irvos_notification_t make_notification(const tracker_notification_t& notification);

// The padding value of an image-like frame: (data size x 8) / (width x height) - bits per
// pixel, in 32-bit arithmetic; 0 for a frame without pixels (width or height 0).
int32_t frame_padding(uint64_t data_size, uint32_t width, uint32_t height, uint32_t bits_per_pixel);
