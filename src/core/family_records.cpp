// Building the public records of the advanced, wearable and internal families.
#include "src/core/family_records.h"

#include <cstddef>
#include <cstring>

#include "src/core/conversions.h"
#include "src/core/stream_records.h"

namespace {

// The raw record is the sample, member for member.
static_assert(sizeof(irvos_gaze_raw_t) == sizeof(tracker_gaze_data_t));
// Equal sizes alone would not show that members line up, so offsets are checked at several points
// of the record; make_gaze_raw copies it as one block.
static_assert(offsetof(irvos_gaze_raw_t, right) == offsetof(tracker_gaze_data_t, right));
static_assert(offsetof(irvos_gaze_raw_t, extra_21) == offsetof(tracker_gaze_data_t, extra_21));
static_assert(offsetof(irvos_gaze_raw_t, eyeball_right) == offsetof(tracker_gaze_data_t, eyeball_right));
// The presences are rewritten in place after that block copy, so both types need the same size.
static_assert(sizeof(irvos_field_presence_t) == sizeof(tracker_field_presence_t));

irvos_validity_t validity(bool valid) { return valid ? IRVOS_VALIDITY_VALID : IRVOS_VALIDITY_INVALID; }

// N is deduced from both arrays, so a copy between different lengths does not compile. As `to` is
// a reference, sizeof covers the whole array: 12 bytes for three floats.
template <size_t N>
void copy(const float (&from)[N], float (&to)[N]) {
    std::memcpy(to, from, sizeof to);
}

// The single verdict of gaze_eye_valid serves the origin, the gaze point and the scalar. The
// numbers are copied even when it is negative, so a reader has to check the validity first.
irvos_gaze_data_eye_t gaze_data_eye(const tracker_gaze_eye_t& eye, tracker_field_presence_t eyeball_presence,
                                    const float (&eyeball)[3]) {
    const irvos_validity_t valid = validity(gaze_eye_valid(eye));
    irvos_gaze_data_eye_t out{};
    out.gaze_origin_validity = valid;
    copy(eye.gaze_origin_mm, out.gaze_origin_xyz);
    copy(eye.eye_position_normalized, out.eye_position_normalized_xyz);
    out.gaze_point_validity = valid;
    copy(eye.gaze_point_xyz, out.gaze_point_xyz);
    copy(eye.gaze_point_normalized, out.gaze_point_on_display_normalized_xy);
    // The eyeball needs both conditions: a valid eye without the eyeball column yields a valid
    // origin but an invalid eyeball, and a present eyeball on an invalid eye is invalid too.
    out.eyeball_validity = validity(valid == IRVOS_VALIDITY_VALID && eyeball_presence == TRACKER_FIELD_PRESENCE_PRESENT);
    copy(eyeball, out.eyeball_xyz);
    out.eye_scalar_validity = valid;
    out.eye_scalar = eye.eye_scalar;
    return out;
}

irvos_field_presence_t presence(tracker_field_presence_t value) {
    return static_cast<irvos_field_presence_t>(irvos_field_presence_from_tracker_field_presence(value));
}

// A measurement the tracker sends as negative when it has none.
irvos_validity_t measured(float value) { return validity(value >= 0.0f); }

// Validity comes from two sources: the points carry flags of their own, while the scalars and the
// 2D position are judged by their sign.
irvos_wearable_eye_t wearable_eye(const tracker_wearable_eye_t& eye) {
    irvos_wearable_eye_t out{};
    out.point_1_validity = validity(eye.point_a_validity != 0);
    copy(eye.point_a, out.point_1_xyz);
    out.point_2_validity = validity(eye.point_b_validity != 0);
    copy(eye.point_b, out.point_2_xyz);
    // Exactly 0 counts as measured. A NaN does not, because comparing it with 0 is false.
    out.value_1_validity = measured(eye.value_a);
    out.value_1 = eye.value_a;
    out.value_2_validity = measured(eye.value_b);
    out.value_2 = eye.value_b;
    // One negative coordinate invalidates the pair: (0.4, -1) is reported as invalid, though both
    // numbers are still copied.
    out.position_validity = validity(eye.position_2d[0] >= 0.0f && eye.position_2d[1] >= 0.0f);
    copy(eye.position_2d, out.position_xy);
    return out;
}

// The members that eye images and clean infrared images share.
template <typename Out, typename Frame>
Out picture(const Frame& frame, const void* pixels, int64_t clock_offset_us) {
    // Relies on both frame types using the same member names. Diagnostics frames name theirs by
    // column, so make_diagnostics_image fills its record itself.
    Out out{};
    out.time_us = frame.timestamp_us + clock_offset_us;
    out.bits_per_pixel = static_cast<int32_t>(frame.bits_per_pixel);
    out.padding_per_pixel = frame_padding(frame.data_size, frame.width, frame.height, frame.bits_per_pixel);
    out.width = static_cast<int32_t>(frame.width);
    out.height = static_cast<int32_t>(frame.height);
    // Only the pointer is stored. The pixels stay in the ring's area, which receive_frame reuses
    // and may free when the frame size changes, so the record must not be kept beyond the
    // delivery.
    out.data = pixels;
    return out;
}

}  // namespace

irvos_gaze_data_t make_gaze_data(const tracker_gaze_data_t& sample, int64_t clock_offset_us) {
    irvos_gaze_data_t out{};
    out.timestamp_tracker_us = sample.timestamp_us;
    // The offset is added, and may be negative: tracker time 1,000,000 with an offset of -250
    // gives system time 999,750.
    out.timestamp_system_us = sample.timestamp_us + clock_offset_us;
    // The eyeball fields belong to the sample and not to its eye struct, so the sides must be
    // matched by hand; a mix-up would still compile.
    out.left = gaze_data_eye(sample.left, sample.eyeball_left_presence, sample.eyeball_left);
    out.right = gaze_data_eye(sample.right, sample.eyeball_right_presence, sample.eyeball_right);
    return out;
}

// The raw record has the sample's layout; only the presences change type (and value: 1 present,
// anything else absent).
irvos_gaze_raw_t make_gaze_raw(const tracker_gaze_data_t& sample) {
    struct Presence {
        irvos_field_presence_t irvos_gaze_raw_t::*out;
        tracker_field_presence_t tracker_gaze_data_t::*in;
    };
    // Row order has no effect, but a presence member without a row would keep the tracker's raw
    // value from the block copy.
    static constexpr Presence kPresences[] = {
        {&irvos_gaze_raw_t::syncport_presence, &tracker_gaze_data_t::syncport_presence},
        {&irvos_gaze_raw_t::extra_15_presence, &tracker_gaze_data_t::extra_15_presence},
        {&irvos_gaze_raw_t::extra_16_presence, &tracker_gaze_data_t::extra_16_presence},
        {&irvos_gaze_raw_t::extra_17_presence, &tracker_gaze_data_t::extra_17_presence},
        {&irvos_gaze_raw_t::extra_18_presence, &tracker_gaze_data_t::extra_18_presence},
        {&irvos_gaze_raw_t::extra_19_presence, &tracker_gaze_data_t::extra_19_presence},
        {&irvos_gaze_raw_t::extra_20_presence, &tracker_gaze_data_t::extra_20_presence},
        {&irvos_gaze_raw_t::extra_22_presence, &tracker_gaze_data_t::extra_22_presence},
        {&irvos_gaze_raw_t::extra_21_presence, &tracker_gaze_data_t::extra_21_presence},
        {&irvos_gaze_raw_t::eyeball_left_presence, &tracker_gaze_data_t::eyeball_left_presence},
        {&irvos_gaze_raw_t::eyeball_right_presence, &tracker_gaze_data_t::eyeball_right_presence},
    };
    // Left uninitialised because the copy below fills every byte; the size assertion at the top
    // guarantees that it reads no further than the sample.
    irvos_gaze_raw_t out;
    std::memcpy(&out, &sample, sizeof out);
    // Has to follow the block copy, which would otherwise overwrite the converted presences with
    // raw ones.
    for (const Presence& p : kPresences) out.*p.out = presence(sample.*p.in);
    return out;
}

// Not a pure conversion: steady_foveated_point advances state kept in the device, so a second call
// for the same sample would step it twice.
irvos_foveated_rendering_gaze_point_t make_foveated_point(irvos_device_t* device, const tracker_gaze_data_t& sample) {
    irvos_foveated_rendering_gaze_point_t out{};
    out.time_us = sample.timestamp_us + device->clock_offset_us;
    out.validity = static_cast<irvos_validity_t>(steady_foveated_point(device, sample, out.position));
    return out;
}

irvos_image_t make_image(const tracker_image_t& frame, const void* pixels, int64_t clock_offset_us) {
    return picture<irvos_image_t>(frame, pixels, clock_offset_us);
}

irvos_clean_ir_image_t make_clean_ir(const tracker_clean_ir_t& frame, const void* pixels, int64_t clock_offset_us) {
    irvos_clean_ir_image_t out = picture<irvos_clean_ir_image_t>(frame, pixels, clock_offset_us);
    out.column6_present = frame.column6_present;
    return out;
}

// The tracker's numbers, in order: bits per pixel, width, height, image type, camera.
irvos_diagnostics_image_t make_diagnostics_image(const tracker_diagnostics_image_t& frame, const void* pixels,
                                                 int64_t clock_offset_us) {
    irvos_diagnostics_image_t out{};
    // Keeps the tracker's own time beside the system time, whereas the records built by picture
    // carry system time only.
    out.device_time_us = frame.timestamp_us;
    out.system_time_us = frame.timestamp_us + clock_offset_us;
    out.bits_per_pixel = static_cast<int32_t>(frame.column2);
    // The helper takes width and height before the bits per pixel, so column2 goes last here
    // although it is the first of the tracker's numbers.
    out.padding_per_pixel = frame_padding(frame.data_size, frame.column3, frame.column4, frame.column2);
    out.width = static_cast<int32_t>(frame.column3);
    out.height = static_cast<int32_t>(frame.column4);
    out.image_type = static_cast<int32_t>(frame.column5);
    out.camera_id = static_cast<int32_t>(frame.column6);
    out.data = pixels;
    return out;
}

irvos_wearable_data_t make_wearable(const tracker_wearable_data_t& sample, int64_t clock_offset_us) {
    irvos_wearable_data_t out{};
    out.timestamp_tracker_us = sample.timestamp_us;
    out.timestamp_system_us = sample.timestamp_us + clock_offset_us;
    // The numbering runs crosswise: value 1 is read from column15 and value 2 from column14.
    // Putting the columns in order would swap the two for callers.
    out.int_value_1 = static_cast<int32_t>(sample.column15);
    out.int_value_2 = static_cast<int32_t>(sample.column14);
    out.left = wearable_eye(sample.left);
    out.right = wearable_eye(sample.right);
    return out;
}
