// Delivery of the advanced, wearable and internal families' streams: the records built from the
// buffered tracker records, their order per gaze sample, and the frames' pixels and padding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "src/core/delivery.h"
#include "src/core/family_records.h"
#include "src/core/receivers.h"
#include "src/core/tests/device_block.h"

namespace {

using irvos::testing::BlockDevice;
using irvos::testing::gaze_sample;

// Results of the callbacks, copied for reading after delivery. An image record holds only a
// pointer to its pixels, so the pixels are copied separately into image_pixels while the callback
// runs. The order list logs one name per call across streams, which the separate vectors could not
// show.
struct Delivered {
    std::vector<std::string> order;
    std::vector<irvos_gaze_data_t> gaze_data;
    std::vector<irvos_gaze_raw_t> gaze_raw;
    std::vector<irvos_foveated_rendering_gaze_point_t> foveated;
    std::vector<irvos_image_t> images;
    std::vector<std::vector<uint8_t>> image_pixels;
    std::vector<irvos_diagnostics_image_t> diagnostics;
    std::vector<irvos_clean_ir_image_t> clean_ir;
    std::vector<irvos_wearable_data_t> wearable;
};

// Feeds a device that has no tracker and collects what its callbacks receive. Each test subscribes
// just the streams it looks at, so the other slots stay empty during delivery.
class FamilyDelivery : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(device_.device, nullptr);
        // A non-zero offset makes the two clocks distinguishable: a record stamped with the wrong
        // one is off by 2.5 seconds.
        device_->clock_offset_us = 2'500'000;
    }

    template <typename Callback>
    void subscribe(irvos::core::CallbackSlot<Callback>& slot, Callback callback) {
        slot.user_data = &delivered_;
        slot.callback.store(callback);
    }

    // Static, so that the captureless lambdas can call it; they have no fixture object to call a
    // member on.
    static Delivered& of(void* user_data) { return *static_cast<Delivered*>(user_data); }

    BlockDevice device_;
    Delivered delivered_;
};

TEST_F(FamilyDelivery, GazeDataKeepsTheTrackersValuesAndComputesOnlyTheValidities) {
    subscribe(device_->slots.gaze_data, +[](const irvos_gaze_data_t* r, void* d) { of(d).gaze_data.push_back(*r); });
    // The left eye has code 0 and is valid, the right eye code 2 and is not. Every value below is
    // set to a number of its own, so a field copied from the wrong place shows up.
    tracker_gaze_data_t sample = gaze_sample(1'000, 0.25f, 0.75f, 0, 0.3f, 0.6f, 2);
    sample.left.gaze_origin_mm[2] = 600.0f;
    sample.left.eye_scalar = 3.5f;
    sample.right.gaze_origin_mm[0] = 31.0f;  // an invalid eye's numbers still arrive
    sample.right.eye_scalar = 2.5f;
    sample.eyeball_left[0] = 7.0f;           // not sent (presence 0): copied, not valid
    // The right eyeball is marked present, but its eye is invalid. Its validity must still be 0:
    // presence alone is not enough, the eye's code has to be valid as well.
    sample.eyeball_right_presence = TRACKER_FIELD_PRESENCE_PRESENT;
    ASSERT_EQ(receive_gaze_data(device_.device, &sample), 1);
    sample.timestamp_us = 9'000;
    // As an unsigned number -1 is 4294967295. A signed comparison such as "code < 2" would take it
    // for a valid eye.
    sample.right.validity = static_cast<uint32_t>(-1);
    // The left eye is otherwise unchanged from the first sample, so this field alone turns its
    // eyeball from invalid to valid.
    sample.eyeball_left_presence = TRACKER_FIELD_PRESENCE_PRESENT;
    ASSERT_EQ(receive_gaze_data(device_.device, &sample), 1);
    deliver_callbacks(device_.device);

    ASSERT_EQ(delivered_.gaze_data.size(), 2u);
    const irvos_gaze_data_t& first = delivered_.gaze_data[0];
    EXPECT_EQ(first.timestamp_tracker_us, 1'000);
    // Both times are in the record, the tracker's own and the same moment on the system clock, and
    // they differ by exactly the offset.
    EXPECT_EQ(first.timestamp_system_us - first.timestamp_tracker_us, device_->clock_offset_us);
    EXPECT_EQ(first.left.gaze_origin_validity, IRVOS_VALIDITY_VALID);
    EXPECT_EQ(first.left.gaze_point_validity, IRVOS_VALIDITY_VALID);
    EXPECT_EQ(first.left.eye_scalar_validity, IRVOS_VALIDITY_VALID);
    EXPECT_EQ(first.left.eyeball_validity, IRVOS_VALIDITY_INVALID);  // no column 23
    EXPECT_EQ(first.left.eyeball_xyz[0], 7.0f);
    EXPECT_EQ(first.left.gaze_origin_xyz[2], 600.0f);
    EXPECT_EQ(first.left.gaze_point_on_display_normalized_xy[1], 0.75f);
    EXPECT_EQ(first.left.eye_scalar, 3.5f);
    // Validity code 2: every validity of the eye is 0, its values are the tracker's.
    EXPECT_EQ(first.right.gaze_origin_validity, IRVOS_VALIDITY_INVALID);
    EXPECT_EQ(first.right.gaze_point_validity, IRVOS_VALIDITY_INVALID);
    EXPECT_EQ(first.right.eyeball_validity, IRVOS_VALIDITY_INVALID);
    EXPECT_EQ(first.right.eye_scalar_validity, IRVOS_VALIDITY_INVALID);
    EXPECT_EQ(first.right.gaze_origin_xyz[0], 31.0f);
    EXPECT_EQ(first.right.gaze_point_on_display_normalized_xy[0], 0.3f);
    EXPECT_EQ(first.right.eye_scalar, 2.5f);

    const irvos_gaze_data_t& second = delivered_.gaze_data[1];
    EXPECT_EQ(second.timestamp_system_us - second.timestamp_tracker_us, device_->clock_offset_us);
    EXPECT_EQ(second.left.eyeball_validity, IRVOS_VALIDITY_VALID);
    EXPECT_EQ(second.right.gaze_origin_validity, IRVOS_VALIDITY_INVALID);  // a negative code is invalid too
}

TEST_F(FamilyDelivery, GazeRawIsTheSampleOnTheTrackerClockWithPresencesAsZeroOrOne) {
    subscribe(device_->slots.gaze_raw, +[](const irvos_gaze_raw_t* r, void* d) { of(d).gaze_raw.push_back(*r); });
    // Codes 3 and 1, and the 5 of the combined point, must arrive as they are. This stream hands
    // on the tracker's codes where the gaze data stream reduces them to valid or invalid.
    tracker_gaze_data_t sample = gaze_sample(4'321, 0.1f, 0.2f, 3, 0.4f, 0.5f, 1);
    sample.syncport_presence = TRACKER_FIELD_PRESENCE_PRESENT;
    sample.syncport_value = 9;
    sample.extra_17_presence = 7;  // only 1 means present
    sample.extra_17 = 17;
    sample.eyeball_right_presence = TRACKER_FIELD_PRESENCE_PRESENT;
    sample.eyeball_right[2] = -4.0f;
    sample.combined_gaze_point_validity = 5;
    ASSERT_EQ(receive_gaze_data(device_.device, &sample), 1);
    deliver_callbacks(device_.device);

    ASSERT_EQ(delivered_.gaze_raw.size(), 1u);
    const irvos_gaze_raw_t& raw = delivered_.gaze_raw[0];
    // No offset is added here: 4'321 is the tracker's time.
    EXPECT_EQ(raw.timestamp_us, 4'321);
    EXPECT_EQ(raw.left.validity, 3u);
    EXPECT_EQ(raw.right.gaze_point_normalized[1], 0.5f);
    EXPECT_EQ(raw.combined_gaze_point_validity, 5u);
    EXPECT_EQ(raw.syncport_presence, IRVOS_FIELD_PRESENCE_PRESENT);
    EXPECT_EQ(raw.syncport_value, 9u);
    // A presence of 7 is reported as absent, yet the value 17 is still copied. A reader of the
    // record has to look at the presence before using the value.
    EXPECT_EQ(raw.extra_17_presence, IRVOS_FIELD_PRESENCE_ABSENT);
    EXPECT_EQ(raw.extra_17, 17u);
    EXPECT_EQ(raw.eyeball_right_presence, IRVOS_FIELD_PRESENCE_PRESENT);
    EXPECT_EQ(raw.eyeball_right[2], -4.0f);
    EXPECT_EQ(raw.eyeball_left_presence, IRVOS_FIELD_PRESENCE_ABSENT);
}

TEST_F(FamilyDelivery, EachGazeSampleFeedsItsStreamsInAFixedOrder) {
    // The streams are subscribed in a different order from the one expected below, so the result
    // cannot simply follow the order of subscription.
    subscribe(device_->slots.foveated_gaze_point, +[](const irvos_foveated_rendering_gaze_point_t* r, void* d) {
        of(d).order.push_back("foveated");
        of(d).foveated.push_back(*r);
    });
    subscribe(device_->slots.gaze_point, +[](const irvos_gaze_point_t*, void* d) { of(d).order.push_back("point"); });
    subscribe(device_->slots.gaze_raw, +[](const irvos_gaze_raw_t*, void* d) { of(d).order.push_back("raw"); });
    subscribe(device_->slots.gaze_data, +[](const irvos_gaze_data_t*, void* d) { of(d).order.push_back("data"); });
    const tracker_gaze_data_t samples[] = {gaze_sample(10, 0.5f, 0.5f, 0, 0.5f, 0.5f, 0),
                                           gaze_sample(20, 0.51f, 0.51f, 0, 0.51f, 0.51f, 0),
                                           gaze_sample(30, 0.6f, 0.5f, 4, 0.6f, 0.5f, 4)};
    for (const tracker_gaze_data_t& sample : samples) ASSERT_EQ(receive_gaze_data(device_.device, &sample), 1);
    deliver_callbacks(device_.device);

    // One sample goes to all four streams before the next sample is touched. Draining the ring
    // once per stream would give three "data" entries in a row instead.
    EXPECT_EQ(delivered_.order, (std::vector<std::string>{"data", "raw", "point", "foveated", "data", "raw", "point",
                                                          "foveated", "data", "raw", "point", "foveated"}));
    ASSERT_EQ(delivered_.foveated.size(), 3u);
    // The first valid point replaces the stored one; a step of 0.014 does not move it; no valid
    // eye gives validity 0 and the stored point.
    EXPECT_EQ(delivered_.foveated[0].validity, IRVOS_VALIDITY_VALID);
    EXPECT_EQ(delivered_.foveated[0].position[0], 0.5f);
    EXPECT_EQ(delivered_.foveated[1].position[0], 0.5f);
    EXPECT_EQ(delivered_.foveated[2].validity, IRVOS_VALIDITY_INVALID);
    EXPECT_EQ(delivered_.foveated[2].position[1], 0.5f);
    // Even the invalid point carries the time of its own sample, 30, and not that of the sample
    // the stored position came from.
    EXPECT_EQ(delivered_.foveated[2].time_us, 30 + device_->clock_offset_us);
}

TEST_F(FamilyDelivery, FramesCarryTheirPixelsAndTheTruncatedPadding) {
    subscribe(device_->slots.image, +[](const irvos_image_t* r, void* d) {
        of(d).images.push_back(*r);
        // The pointer is read inside the callback, and the length is fixed at 6 because both
        // frames of this test have 6 bytes.
        const auto* bytes = static_cast<const uint8_t*>(r->data);
        of(d).image_pixels.emplace_back(bytes, bytes + 6);
    });
    subscribe(device_->slots.diagnostics_image, +[](const irvos_diagnostics_image_t* r, void* d) {
        of(d).diagnostics.push_back(*r);
    });
    subscribe(device_->slots.clean_ir, +[](const irvos_clean_ir_image_t* r, void* d) { of(d).clean_ir.push_back(*r); });

    // The two frames share one header and differ only in their pixels, so swapped or overwritten
    // pixel buffers would be noticed.
    const uint8_t first[6] = {1, 2, 3, 4, 5, 6};
    const uint8_t second[6] = {9, 8, 7, 6, 5, 4};
    // 3 x 2 pixels at 8 bits fill the 6 bytes exactly: 48 / 6 - 8 = 0 bits of padding.
    const tracker_image_t image{100, 8, 3, 2, sizeof first};
    ASSERT_EQ(receive_image(device_.device, &image, first), 1);
    ASSERT_EQ(receive_image(device_.device, &image, second), 1);
    // 10 bytes of 2 x 3 pixels at 8 bits: 80 / 6 = 13 (truncated) - 8 = 5.
    const uint8_t diagnostics_pixels[10] = {};
    const tracker_diagnostics_image_t diagnostics{200, 8, 2, 3, 1, 4, sizeof diagnostics_pixels};
    ASSERT_EQ(receive_diagnostics_image(device_.device, &diagnostics, diagnostics_pixels), 1);
    const tracker_clean_ir_t clean_ir{300, 16, 3, 1, sizeof first, 1};
    ASSERT_EQ(receive_clean_ir(device_.device, &clean_ir, first), 1);
    deliver_callbacks(device_.device);

    ASSERT_EQ(delivered_.images.size(), 2u);
    EXPECT_EQ(delivered_.image_pixels[0], std::vector<uint8_t>(first, first + 6));
    EXPECT_EQ(delivered_.image_pixels[1], std::vector<uint8_t>(second, second + 6));
    EXPECT_EQ(delivered_.images[0].time_us, 100 + device_->clock_offset_us);
    EXPECT_EQ(delivered_.images[0].width, 3);
    EXPECT_EQ(delivered_.images[0].height, 2);
    EXPECT_EQ(delivered_.images[0].padding_per_pixel, 0);

    ASSERT_EQ(delivered_.diagnostics.size(), 1u);
    const irvos_diagnostics_image_t& d = delivered_.diagnostics[0];
    // Diagnostics images carry both clocks, while the plain and clean IR images have just the
    // system time.
    EXPECT_EQ(d.device_time_us, 200);
    EXPECT_EQ(d.system_time_us, 200 + device_->clock_offset_us);
    EXPECT_EQ(d.bits_per_pixel, 8);
    EXPECT_EQ(d.width, 2);
    EXPECT_EQ(d.height, 3);
    EXPECT_EQ(d.image_type, 1);
    EXPECT_EQ(d.camera_id, 4);
    EXPECT_EQ(d.padding_per_pixel, 5);

    ASSERT_EQ(delivered_.clean_ir.size(), 1u);
    EXPECT_EQ(delivered_.clean_ir[0].column6_present, 1);
    EXPECT_EQ(delivered_.clean_ir[0].padding_per_pixel, 0);  // 48 / 3 - 16
    EXPECT_EQ(delivered_.clean_ir[0].time_us, 300 + device_->clock_offset_us);
}

TEST_F(FamilyDelivery, WearableValiditiesFollowFlagsAndSigns) {
    subscribe(device_->slots.wearable, +[](const irvos_wearable_data_t* r, void* d) { of(d).wearable.push_back(*r); });
    tracker_wearable_data_t sample{};
    sample.timestamp_us = 77;
    // The two columns cross over: column15 becomes int_value_1 and column14 becomes int_value_2.
    sample.column15 = 15;
    sample.column14 = 14;
    sample.left.point_a_validity = 2;  // any non-zero flag
    sample.left.point_a[1] = 5.0f;
    // A scalar is valid from zero upwards: -1 is invalid and 0 is valid. The value is copied in
    // both cases.
    sample.left.value_a = -1.0f;
    sample.left.value_b = 0.0f;
    sample.left.position_2d[0] = 0.5f;
    // One negative coordinate makes the whole position invalid, although x is 0.5.
    sample.left.position_2d[1] = -0.1f;
    // Each comparison with NaN is false. The rule therefore has to ask for "at least zero"; asking
    // for "not below zero" would call NaN valid.
    sample.right.value_a = std::numeric_limits<float>::quiet_NaN();
    sample.right.value_b = 0.8f;
    sample.right.position_2d[0] = 0.2f;
    sample.right.position_2d[1] = 0.3f;
    ASSERT_EQ(receive_wearable_data(device_.device, &sample), 1);
    deliver_callbacks(device_.device);

    ASSERT_EQ(delivered_.wearable.size(), 1u);
    const irvos_wearable_data_t& w = delivered_.wearable[0];
    EXPECT_EQ(w.timestamp_tracker_us, 77);
    EXPECT_EQ(w.timestamp_system_us, 77 + device_->clock_offset_us);
    EXPECT_EQ(w.int_value_1, 15);
    EXPECT_EQ(w.int_value_2, 14);
    EXPECT_EQ(w.left.point_1_validity, IRVOS_VALIDITY_VALID);
    EXPECT_EQ(w.left.point_1_xyz[1], 5.0f);
    // The flag of the second point was left at zero by the value initialisation, which gives the
    // invalid case next to the non-zero flag of the first.
    EXPECT_EQ(w.left.point_2_validity, IRVOS_VALIDITY_INVALID);
    EXPECT_EQ(w.left.value_1_validity, IRVOS_VALIDITY_INVALID);
    EXPECT_EQ(w.left.value_1, -1.0f);
    EXPECT_EQ(w.left.value_2_validity, IRVOS_VALIDITY_VALID);
    EXPECT_EQ(w.left.position_validity, IRVOS_VALIDITY_INVALID);
    EXPECT_EQ(w.left.position_xy[1], -0.1f);
    EXPECT_EQ(w.right.value_1_validity, IRVOS_VALIDITY_INVALID);
    // NaN is not equal to itself, so EXPECT_EQ could not confirm that it was copied.
    EXPECT_TRUE(std::isnan(w.right.value_1));
    EXPECT_EQ(w.right.value_2_validity, IRVOS_VALIDITY_VALID);
    EXPECT_EQ(w.right.position_validity, IRVOS_VALIDITY_VALID);
}

// Nobody subscribes here, and the receivers still buffer what they get. Delivery has to empty the
// rings anyway, or data_in_buffer would go on reporting work that no callback will take. The test
// covers a plain record and a frame with pixels.
TEST_F(FamilyDelivery, RingsWithoutASubscriberAreEmptied) {
    const tracker_wearable_data_t wearable{};
    ASSERT_EQ(receive_wearable_data(device_.device, &wearable), 1);
    const uint8_t pixels[4] = {};
    const tracker_image_t image{1, 8, 2, 2, sizeof pixels};
    ASSERT_EQ(receive_image(device_.device, &image, pixels), 1);
    EXPECT_TRUE(data_in_buffer(device_.device));
    deliver_callbacks(device_.device);
    EXPECT_FALSE(data_in_buffer(device_.device));
}

}  // namespace
