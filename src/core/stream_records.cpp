// Building the public stream records from the buffered tracker records.
#include "src/core/stream_records.h"

#include <cmath>
#include <cstring>

#include "src/core/conversions.h"
#include "src/core/string_copy.h"
#include "src/core/view_matrix.h"

namespace {

// The old end is exclusive: for a newest sample at 1,000,000, time stamps from 950,001 on count
// and 950,000 is already outside.
constexpr int64_t kAverageWindowUs = 50'000;
constexpr float kFoveatedStep = 0.02f;

// Indexes into the device's filter array. Each eye has its own filter per axis, so one eye's
// history never bends the other's.
enum Filter { kLeftX = 0, kLeftY = 1, kRightX = 2, kRightY = 3 };

// Running sum of one eye's vectors. The division waits for write(), which also guards the case
// without samples, so no division by zero can occur.
struct EyeAverage {
    int32_t samples = 0;
    float sum[3] = {};

    void add(const float value[3]) {
        ++samples;
        for (int axis = 0; axis < 3; ++axis) sum[axis] += value[axis];
    }
    // Validity, and the average (zeros without samples).
    irvos_validity_t write(float out[3]) const {
        for (int axis = 0; axis < 3; ++axis) out[axis] = samples > 0 ? sum[axis] / static_cast<float>(samples) : 0.0f;
        return samples > 0 ? IRVOS_VALIDITY_VALID : IRVOS_VALIDITY_INVALID;
    }
};

struct EyeAverages {
    EyeAverage left;
    EyeAverage right;
};

// Walks back from `slot` over the samples of the 50 ms up to it, stopping at a sample newer
// than it, and averages `field` of each valid eye.
EyeAverages average_back(const irvos_device_t* device, int32_t slot, const float (tracker_gaze_eye_t::*field)[3]) {
    const auto& ring = device->gaze_ring;
    const int64_t newest = ring.slots[slot].timestamp_us;
    EyeAverages averages;
    int32_t index = slot;
    // The step limit ends the walk even when the whole ring lies inside the window; at most kSlots
    // - 1 samples, `slot` included, are read.
    for (int32_t step = 0; step < ring.kSlots - 1; ++step, index = ring.previous(index)) {
        const tracker_gaze_data_t& sample = ring.slots[index];
        // Both tests end the walk instead of skipping the sample. The second keeps data later than
        // `slot` out of its average.
        if (sample.timestamp_us <= newest - kAverageWindowUs || sample.timestamp_us > newest) break;
        if (gaze_eye_valid(sample.left)) averages.left.add(sample.left.*field);
        if (gaze_eye_valid(sample.right)) averages.right.add(sample.right.*field);
    }
    return averages;
}

}  // namespace

// Has two separate paths: the tracker's combined point returns before the filters are touched,
// otherwise the per-eye filters are stepped. With neither eye valid, only the time stamp is set
// and the remaining fields keep their zero initialisation. The device is not const because
// filtering changes its state.
irvos_gaze_point_t make_gaze_point(irvos_device_t* device, const tracker_gaze_data_t& sample, const DeliveryView& view) {
    irvos_gaze_point_t point{};
    const int64_t time_us = sample.timestamp_us + device->clock_offset_us;
    point.time_us = time_us;
    if (view.combined_gaze) {
        // The position is copied whatever the validity says, so a receiver has to check the
        // validity first.
        point.validity = sample.combined_gaze_point_validity == 1 ? IRVOS_VALIDITY_VALID : IRVOS_VALIDITY_INVALID;
        point.position[0] = sample.combined_gaze_point[0];
        point.position[1] = sample.combined_gaze_point[1];
        return point;
    }
    // The filters work in seconds. Double is needed: near 1,700,000,000 s neighbouring floats lie
    // 128 s apart, which would wipe out the interval between samples.
    const double t = static_cast<double>(time_us) / 1'000'000.0;
    const bool left = gaze_eye_valid(sample.left);
    const bool right = gaze_eye_valid(sample.right);
    one_euro_filter_t* filters = device->filters;
    const auto filtered = [&](Filter filter, float value) { return one_euro_filter_at_time(&filters[filter], value, t); };
    // Each eye is filtered before averaging. Filtered x values of 0.40 and 0.50 give 0.45; if the
    // right eye is then lost, the result follows the left eye's filter alone, near 0.40.
    if (left && right) {
        point.validity = IRVOS_VALIDITY_VALID;
        point.position[0] = (filtered(kLeftX, sample.left.gaze_point_normalized[0]) +
                             filtered(kRightX, sample.right.gaze_point_normalized[0])) * 0.5f;
        point.position[1] = (filtered(kLeftY, sample.left.gaze_point_normalized[1]) +
                             filtered(kRightY, sample.right.gaze_point_normalized[1])) * 0.5f;
    } else if (left) {
        point.validity = IRVOS_VALIDITY_VALID;
        point.position[0] = filtered(kLeftX, sample.left.gaze_point_normalized[0]);
        point.position[1] = filtered(kLeftY, sample.left.gaze_point_normalized[1]);
    } else if (right) {
        point.validity = IRVOS_VALIDITY_VALID;
        point.position[0] = filtered(kRightX, sample.right.gaze_point_normalized[0]);
        point.position[1] = filtered(kRightY, sample.right.gaze_point_normalized[1]);
    }
    return point;
}

// Averages in the tracker's coordinates first and transforms the mean once. An eye can be valid
// here although it is invalid in `slot` itself, as long as an earlier sample in the window has it.
// The time stamp remains that of `slot`, not of the middle of the window.
irvos_gaze_origin_t make_gaze_origin(const irvos_device_t* device, int32_t slot, const DeliveryView& view) {
    const EyeAverages averages = average_back(device, slot, &tracker_gaze_eye_t::gaze_origin_mm);
    irvos_gaze_origin_t origin{};
    origin.time_us = device->gaze_ring.slots[slot].timestamp_us + device->clock_offset_us;
    float left[3];
    float right[3];
    origin.left_validity = averages.left.write(left);
    origin.right_validity = averages.right.write(right);
    // An eye without samples keeps zeros in the record. Transforming its zero vector would add the
    // matrix's shift and make it look like a measured position.
    if (origin.left_validity == IRVOS_VALIDITY_VALID) transform_position(view.view_matrix, left, origin.left_mm);
    if (origin.right_validity == IRVOS_VALIDITY_VALID) transform_position(view.view_matrix, right, origin.right_mm);
    return origin;
}

// Works like make_gaze_origin, but normalized positions need no view matrix, so the averages go
// straight into the record, zeros included for an eye without samples.
irvos_eye_position_normalized_t make_eye_position_normalized(const irvos_device_t* device, int32_t slot) {
    const EyeAverages averages = average_back(device, slot, &tracker_gaze_eye_t::eye_position_normalized);
    irvos_eye_position_normalized_t position{};
    position.time_us = device->gaze_ring.slots[slot].timestamp_us + device->clock_offset_us;
    position.left_validity = averages.left.write(position.left);
    position.right_validity = averages.right.write(position.right);
    return position;
}

// Uses the raw display points, not the one-euro filters. `position` is filled even when neither
// eye is valid; it then holds the stored point unchanged, and only the return value tells that
// nothing new was measured.
int32_t steady_foveated_point(irvos_device_t* device, const tracker_gaze_data_t& sample, float position[2]) {
    const bool left = gaze_eye_valid(sample.left);
    const bool right = gaze_eye_valid(sample.right);
    float* stored = device->foveated_point;
    if (left || right) {
        float candidate[2];
        for (int axis = 0; axis < 2; ++axis) {
            candidate[axis] = left && right ? (sample.left.gaze_point_normalized[axis] +
                                               sample.right.gaze_point_normalized[axis]) * 0.5f
                              : left        ? sample.left.gaze_point_normalized[axis]
                                            : sample.right.gaze_point_normalized[axis];
        }
        // Computed in double: the stored point starts at the largest float.
        const double dx = static_cast<double>(candidate[0]) - stored[0];
        const double dy = static_cast<double>(candidate[1]) - stored[1];
        // The distance is taken from the stored point, not from the previous sample, so slow drift
        // adds up until it passes the step. From (0.50, 0.50), a candidate at (0.51, 0.51) is
        // 0.014 away and is ignored; (0.52, 0.51) is 0.022 away and replaces both coordinates.
        if (std::sqrt(dx * dx + dy * dy) > kFoveatedStep) {
            stored[0] = candidate[0];
            stored[1] = candidate[1];
        }
    }
    position[0] = stored[0];
    position[1] = stored[1];
    return left || right ? IRVOS_VALIDITY_VALID : IRVOS_VALIDITY_INVALID;
}

irvos_head_pose_t make_head_pose(const irvos::core::HeadPoseEntry& entry, int64_t clock_offset_us,
                                 const DeliveryView& view) {
    irvos_head_pose_t pose{};
    pose.time_us = entry.timestamp_us + clock_offset_us;
    pose.position_validity = entry.position_validity == 1 ? IRVOS_VALIDITY_VALID : IRVOS_VALIDITY_INVALID;
    // An invalid position is passed on as the tracker gave it, without the move into display
    // coordinates.
    if (entry.position_validity == 1) {
        transform_position(view.view_matrix, entry.position, pose.position_mm);
    } else {
        std::memcpy(pose.position_mm, entry.position, sizeof pose.position_mm);
    }
    // Becomes false as soon as one axis is invalid. The tilt is then left out, even when the
    // rotation about x itself is valid.
    bool rotation_valid = true;
    for (int axis = 0; axis < 3; ++axis) {
        pose.rotation_validity[axis] =
            entry.rotation_validity[axis] == 1 ? IRVOS_VALIDITY_VALID : IRVOS_VALIDITY_INVALID;
        rotation_valid = rotation_valid && entry.rotation_validity[axis] == 1;
        pose.rotation[axis] = entry.rotation[axis];
    }
    // The rotation about x is measured against the tracker; the display is tilted against it.
    if (rotation_valid) pose.rotation[0] += view.tilt_angle;
    return pose;
}

irvos_notification_t make_notification(const tracker_notification_t& notification) {
    irvos_notification_t out{};
    out.type = static_cast<irvos_notification_type_t>(irvos_notification_type_from_tracker_notification_type(notification.type));
    out.value_type = static_cast<irvos_notification_value_type_t>(
        irvos_notification_value_type_from_tracker_notification_value_type(notification.value_type));
    // The switch goes by the converted value type, which is also what the receiver sees, so type
    // and filled member agree. Without a value, `out.value` stays zeroed.
    switch (out.value_type) {
        case IRVOS_NOTIFICATION_VALUE_TYPE_STATE:
            out.value.state = irvos_state_bool_from_tracker_active_state(notification.value.state);
            break;
        case IRVOS_NOTIFICATION_VALUE_TYPE_DISPLAY_AREA: {
            const tracker_display_area_t& area = notification.value.display_area;
            std::memcpy(out.value.display_area.top_left_mm_xyz, area.top_left_mm_xyz, sizeof area.top_left_mm_xyz);
            std::memcpy(out.value.display_area.top_right_mm_xyz, area.top_right_mm_xyz, sizeof area.top_right_mm_xyz);
            std::memcpy(out.value.display_area.bottom_left_mm_xyz, area.bottom_left_mm_xyz,
                        sizeof area.bottom_left_mm_xyz);
            break;
        }
        case IRVOS_NOTIFICATION_VALUE_TYPE_ENABLED_EYE: {
            // The subtraction is stored unsigned, so a code of 0 becomes 4,294,967,295 and takes
            // the fallback to both eyes, just like a code beyond the range.
            const uint32_t eye = notification.value.enabled_eye - 1;  // the tracker counts from 1
            out.value.enabled_eye = eye <= IRVOS_ENABLED_EYE_BOTH ? static_cast<irvos_enabled_eye_t>(eye)
                                                                  : IRVOS_ENABLED_EYE_BOTH;
            break;
        }
        case IRVOS_NOTIFICATION_VALUE_TYPE_STRING:
            terminated_string_copy(out.value.text, notification.value.string_value, sizeof out.value.text);
            break;
        case IRVOS_NOTIFICATION_VALUE_TYPE_FLOAT:
        // A float also travels through the uint member: its bits are copied without conversion,
        // which relies on both members sharing storage.
        case IRVOS_NOTIFICATION_VALUE_TYPE_UINT: out.value.uint_value = notification.value.uint_value; break;
        case IRVOS_NOTIFICATION_VALUE_TYPE_NONE: break;
    }
    return out;
}

// For 640 x 480 pixels, 614,400 bytes and 8 bits per pixel: 4,915,200 bits / 307,200 pixels = 16,
// less 8 gives a padding of 8. The division drops any remainder.
int32_t frame_padding(uint64_t data_size, uint32_t width, uint32_t height, uint32_t bits_per_pixel) {
    // The product wraps as unsigned before it is read as signed. The zero test below therefore
    // also catches sizes such as 65,536 x 65,536, whose product wraps to 0.
    const int64_t pixels = static_cast<int64_t>(static_cast<int32_t>(width * height));
    if (pixels == 0) return 0;
    const auto bits = static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(data_size) * 8u));
    return static_cast<int32_t>(bits / pixels - static_cast<int64_t>(static_cast<int32_t>(bits_per_pixel)));
}
