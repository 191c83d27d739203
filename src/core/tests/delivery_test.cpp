// Delivery: the public records built from the buffered tracker records, in order, and the
// callback-in-progress flag around the callbacks.
#include "src/core/delivery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "src/core/callback_flag.h"
#include "src/core/receivers.h"
#include "src/core/stream_records.h"
#include "src/core/tests/device_block.h"
#include "src/core/view_matrix.h"

namespace {

using irvos::testing::BlockDevice;
using irvos::testing::gaze_sample;

// Callbacks get only a user data pointer, so this is where they leave their results. Records are
// copied by value because the tests read them after deliver_callbacks has returned. The api
// pointer is here for the one callback that has to query the callback-in-progress flag.
struct Delivered {
    std::vector<irvos_gaze_point_t> gaze_points;
    std::vector<irvos_gaze_origin_t> gaze_origins;
    std::vector<irvos_eye_position_normalized_t> eye_positions;
    std::vector<std::pair<irvos_user_presence_status_t, int64_t>> presence;
    std::vector<irvos_head_pose_t> head_poses;
    std::vector<irvos_notification_t> notifications;
    std::vector<bool> flag_set;
    irvos_api_t* api = nullptr;
};

// Runs delivery without a tracker: a test pushes tracker records through the receive functions,
// which buffer them in the device's rings, and then calls deliver_callbacks on its own thread. The
// callbacks have therefore all run when that call returns, and delivered_ can be read without
// waiting or locking.
class DeliveryTest : public testing::Test {
protected:
    void SetUp() override {
        // BlockDevice leaves the pointer null when creation fails. A fatal failure in SetUp keeps
        // the test body from running, so the tests can use the device without checking it again.
        ASSERT_NE(device_.device, nullptr);
        delivered_.api = device_.api;
        // Only the parameters are set. The state of the filters stays as created, and several
        // tests rely on that: a last_time_s still at 0.0 shows that a filter has not been run.
        for (one_euro_filter_t& filter : device_->filters) {
            filter.frequency = filter.current_frequency = 120.0f;
            filter.minimum_cutoff = filter.beta = filter.derivative_cutoff = 1.0f;
        }
        // An identity view: positions stay as the tracker reports them.
        for (int i = 0; i < 4; ++i) device_->view_matrix[i][i] = 1.0f;
        // One second between the clocks: a record stamped 5'000'000 by the tracker has to arrive
        // as 6'000'000.
        device_->clock_offset_us = 1'000'000;
    }

    // The user data is written before the callback is stored, so a slot that shows a callback
    // already has the pointer that callback will cast.
    template <typename Callback>
    void subscribe(irvos::core::CallbackSlot<Callback>& slot, Callback callback) {
        slot.user_data = &delivered_;
        slot.callback.store(callback);
    }
    // The unary plus turns each captureless lambda into a plain function pointer. Without it the
    // template would deduce two different types for Callback, one from the slot and one from the
    // lambda, and would not compile.
    void subscribe_all() {
        subscribe(device_->slots.gaze_point, +[](const irvos_gaze_point_t* r, void* d) {
            auto* self = static_cast<Delivered*>(d);
            self->gaze_points.push_back(*r);
            self->flag_set.push_back(is_callback_in_progress(self->api));
        });
        subscribe(device_->slots.gaze_origin, +[](const irvos_gaze_origin_t* r, void* d) {
            static_cast<Delivered*>(d)->gaze_origins.push_back(*r);
        });
        subscribe(device_->slots.eye_position_normalized, +[](const irvos_eye_position_normalized_t* r, void* d) {
            static_cast<Delivered*>(d)->eye_positions.push_back(*r);
        });
        subscribe(device_->slots.user_presence, +[](irvos_user_presence_status_t s, int64_t t, void* d) {
            static_cast<Delivered*>(d)->presence.emplace_back(s, t);
        });
        subscribe(device_->slots.head_pose, +[](const irvos_head_pose_t* r, void* d) {
            static_cast<Delivered*>(d)->head_poses.push_back(*r);
        });
        subscribe(device_->slots.notifications, +[](const irvos_notification_t* r, void* d) {
            static_cast<Delivered*>(d)->notifications.push_back(*r);
        });
    }

    // A receiver returns 1 when it has taken the record. The ASSERT leaves only this helper, so
    // after a failure the calling test still goes on to its next statement, though it is already
    // marked as failed.
    void receive(const tracker_gaze_data_t& sample) { ASSERT_EQ(receive_gaze_data(device_.device, &sample), 1); }
    void receive_presence(int64_t time_us, int32_t status) {
        const tracker_presence_data_t data{time_us, status};
        ASSERT_EQ(receive_presence_data(device_.device, &data), 1);
    }

    BlockDevice device_;
    Delivered delivered_;
};

TEST_F(DeliveryTest, TheFlagIsSetDuringCallbacksAndTheRingsAreEmptyAfterwards) {
    subscribe_all();
    receive(gaze_sample(5'000'000, 0.5f, 0.5f, 0, 0.5f, 0.5f, 0));
    deliver_callbacks(device_.device);
    // The value was recorded inside the gaze point callback, so a single true means one call was
    // made with the flag set. The check after it shows that the flag is cleared again once
    // delivery is over.
    ASSERT_EQ(delivered_.flag_set, std::vector<bool>{true});
    EXPECT_FALSE(is_callback_in_progress(device_.api));
    EXPECT_FALSE(data_in_buffer(device_.device));
    EXPECT_EQ(delivered_.gaze_points[0].time_us, 6'000'000);  // tracker time + offset
}

TEST_F(DeliveryTest, OnlyTheLeftEyeValidUsesTheLeftFiltersAlone) {
    subscribe_all();
    // Codes 0 and 1 count as a valid eye, 2 and above do not. The right eye's 0.9 must therefore
    // leave no trace: the point is exactly the left eye's 0.25 and 0.75 and not an average.
    receive(gaze_sample(5'000'000, 0.25f, 0.75f, 1, 0.9f, 0.9f, 2));
    deliver_callbacks(device_.device);
    ASSERT_EQ(delivered_.gaze_points.size(), 1u);
    const irvos_gaze_point_t& point = delivered_.gaze_points[0];
    EXPECT_EQ(point.validity, IRVOS_VALIDITY_VALID);
    EXPECT_FLOAT_EQ(point.position[0], 0.25f);  // the first sample passes a filter unchanged
    EXPECT_FLOAT_EQ(point.position[1], 0.75f);
    // Filters 2 and 3 belong to the right eye and must stay untouched. Feeding them an invalid
    // eye's numbers would distort the smoothing once that eye is valid again.
    EXPECT_EQ(device_->filters[2].value.initialised, 0);
    EXPECT_EQ(device_->filters[3].last_time_s, 0.0);
    EXPECT_NE(device_->filters[0].last_time_s, 0.0);
}

TEST_F(DeliveryTest, BothEyesAreAveragedAndNeitherGivesAnInvalidZeroPoint) {
    subscribe_all();
    // Both eyes valid: x is (0.2 + 0.4) / 2 = 0.3 and y is (0.4 + 0.6) / 2 = 0.5. The second
    // sample has the same coordinates but code 4 for both eyes, so the point must come out as zero
    // and invalid instead of repeating the average.
    receive(gaze_sample(5'000'000, 0.2f, 0.4f, 0, 0.4f, 0.6f, 0));
    receive(gaze_sample(5'008'333, 0.2f, 0.4f, 4, 0.4f, 0.6f, 4));
    deliver_callbacks(device_.device);
    ASSERT_EQ(delivered_.gaze_points.size(), 2u);
    EXPECT_FLOAT_EQ(delivered_.gaze_points[0].position[0], 0.3f);
    EXPECT_FLOAT_EQ(delivered_.gaze_points[0].position[1], 0.5f);
    EXPECT_EQ(delivered_.gaze_points[1].validity, IRVOS_VALIDITY_INVALID);
    EXPECT_EQ(delivered_.gaze_points[1].position[0], 0.0f);
}

TEST_F(DeliveryTest, RepeatedTimeStampsNeverGiveNaN) {
    subscribe_all();
    // The integer division i / 3 gives three samples at 5'000'000 and three at 5'008'333. Within
    // each group the time step is zero, and a rate computed as 1 / step would be infinite and
    // could spread NaN through the filter state into every later point.
    for (int i = 0; i < 6; ++i) receive(gaze_sample(5'000'000 + (i / 3) * 8'333, 0.3f + 0.01f * i, 0.5f, 0, 0.3f, 0.5f, 0));
    deliver_callbacks(device_.device);
    ASSERT_EQ(delivered_.gaze_points.size(), 6u);
    for (const irvos_gaze_point_t& point : delivered_.gaze_points) {
        EXPECT_TRUE(std::isfinite(point.position[0]));
        EXPECT_TRUE(std::isfinite(point.position[1]));
    }
}

TEST_F(DeliveryTest, TheTrackersCombinedPointIsPassedAsItIs) {
    subscribe_all();
    // Both fields are needed for this path: the factor counts only while the capabilities are
    // marked valid. Each eye's own point is 0.1, so 0.7 can come only from the combined point.
    device_->capabilities_valid = true;
    device_->capabilities.combined_gaze_factor = 1;
    tracker_gaze_data_t sample = gaze_sample(5'000'000, 0.1f, 0.1f, 0, 0.1f, 0.1f, 0);
    sample.combined_gaze_point[0] = 0.7f;
    sample.combined_gaze_point[1] = 0.8f;
    sample.combined_gaze_point_validity = 0;
    receive(sample);
    deliver_callbacks(device_.device);
    ASSERT_EQ(delivered_.gaze_points.size(), 1u);
    // The combined point's code has the opposite sense to an eye's: 0 means invalid here, while 0
    // is a valid eye. The position is passed on even so, and the filters are bypassed, as the
    // untouched last_time_s shows.
    EXPECT_EQ(delivered_.gaze_points[0].validity, IRVOS_VALIDITY_INVALID);
    EXPECT_FLOAT_EQ(delivered_.gaze_points[0].position[0], 0.7f);
    EXPECT_EQ(device_->filters[0].last_time_s, 0.0);
}

TEST_F(DeliveryTest, OriginAndEyePositionAverageTheValidEyesOfTheLast50Ms) {
    subscribe_all();
    // The normalized position is derived from the same z as the origin, so one number per eye is
    // enough to check both streams: a mean of 620 mm must appear as 0.62.
    const auto with_eyes = [](int64_t t, float left_z, uint32_t left_validity, float right_z, uint32_t right_validity) {
        tracker_gaze_data_t sample = gaze_sample(t, 0.5f, 0.5f, left_validity, 0.5f, 0.5f, right_validity);
        sample.left.gaze_origin_mm[2] = left_z;
        sample.left.eye_position_normalized[2] = left_z / 1000;
        sample.right.gaze_origin_mm[2] = right_z;
        sample.right.eye_position_normalized[2] = right_z / 1000;
        return sample;
    };
    receive(with_eyes(4'900'000, 100, 0, 100, 0));  // older than 50 ms: not looked at
    receive(with_eyes(4'960'000, 600, 0, 900, 3));
    receive(with_eyes(4'980'000, 640, 0, 900, 3));
    receive(with_eyes(5'000'000, 620, 0, 900, 3));
    deliver_callbacks(device_.device);
    ASSERT_EQ(delivered_.gaze_origins.size(), 4u);
    // The window of the last sample starts at 5'000'000 - 50'000 = 4'950'000, which leaves the
    // left values 600, 640 and 620 with a mean of 620. The right eye has code 3 in all of them, so
    // it has nothing to average and gives zero with an invalid mark. Samples already delivered in
    // the same run still count towards the window.
    const irvos_gaze_origin_t& origin = delivered_.gaze_origins[3];
    EXPECT_EQ(origin.time_us, 6'000'000);
    EXPECT_EQ(origin.left_validity, IRVOS_VALIDITY_VALID);
    EXPECT_FLOAT_EQ(origin.left_mm[2], 620.0f);
    EXPECT_EQ(origin.right_validity, IRVOS_VALIDITY_INVALID);
    EXPECT_FLOAT_EQ(origin.right_mm[2], 0.0f);
    EXPECT_FLOAT_EQ(delivered_.eye_positions[3].left[2], 0.62f);
    // The second sample looks back at the first and at itself: 100 is outside its window.
    EXPECT_FLOAT_EQ(delivered_.gaze_origins[1].left_mm[2], 600.0f);
}

TEST_F(DeliveryTest, GazeOriginIsMovedIntoDisplayCoordinates) {
    subscribe_all();
    // The corners lie at y 300 and y 100, so the centre of the display is at y 200 and becomes the
    // new zero. The plane is upright at z 0, so no rotation is involved: an eye at y 200, z 600
    // ends at y 0, z 600.
    const tracker_display_area_t area{{-200, 300, 0}, {200, 300, 0}, {-200, 100, 0}};
    create_view_matrix_and_tilting_angle(&area, device_->view_matrix, &device_->tilt_angle);
    tracker_gaze_data_t sample = gaze_sample(5'000'000, 0.5f, 0.5f, 0, 0.5f, 0.5f, 0);
    sample.left.gaze_origin_mm[1] = 200;
    sample.left.gaze_origin_mm[2] = 600;
    receive(sample);
    deliver_callbacks(device_.device);
    ASSERT_EQ(delivered_.gaze_origins.size(), 1u);
    EXPECT_FLOAT_EQ(delivered_.gaze_origins[0].left_mm[1], 0.0f);
    EXPECT_FLOAT_EQ(delivered_.gaze_origins[0].left_mm[2], 600.0f);
}

TEST_F(DeliveryTest, OnlyPresenceChangesAreDeliveredAndUnknownCodesAsUnknown) {
    subscribe_all();
    // No tracker status equals -1, so the first record always counts as a change.
    device_->last_delivered_presence = -1;  // as after a subscription
    // Repeats are recognised by the tracker's code, before it is converted. Of the eight records
    // the second 2, the second 1 and the second 3 are dropped. The run 0, 3, 0 still gives three
    // callbacks although each of them reads UNKNOWN, because 3 is a different code from 0.
    for (const int32_t status : {2, 2, 1, 1, 0, 3, 3, 0}) receive_presence(4'000'000, status);
    deliver_callbacks(device_.device);
    std::vector<irvos_user_presence_status_t> statuses;
    for (const auto& [status, time_us] : delivered_.presence) {
        statuses.push_back(status);
        EXPECT_EQ(time_us, 5'000'000);
    }
    EXPECT_EQ(statuses, (std::vector<irvos_user_presence_status_t>{
                            IRVOS_USER_PRESENCE_STATUS_PRESENT, IRVOS_USER_PRESENCE_STATUS_AWAY,
                            IRVOS_USER_PRESENCE_STATUS_UNKNOWN, IRVOS_USER_PRESENCE_STATUS_UNKNOWN,
                            IRVOS_USER_PRESENCE_STATUS_UNKNOWN}));
}

TEST_F(DeliveryTest, HeadPoseGetsTheTiltOnlyWithAllRotationsValid) {
    subscribe_all();
    device_->tilt_angle = 0.25f;
    // With all three axes valid the tilt is added to the first angle: 0.1 + 0.25 = 0.35. In the
    // partial record only the middle axis is invalid, yet the first angle stays at 0.1: the tilt
    // depends on the three together, not on the axis it changes. For head poses 1 means valid,
    // unlike the eye codes.
    const tracker_head_pose_data_t full{7'000'000, 1, {1, 2, 3}, {1, 1, 1}, {0.1f, 0.2f, 0.3f}};
    const tracker_head_pose_data_t partial{7'000'001, 0, {1, 2, 3}, {1, 0, 1}, {0.1f, 0.2f, 0.3f}};
    ASSERT_EQ(receive_head_pose_data_tracker(device_.device, &full), 1);
    ASSERT_EQ(receive_head_pose_data_tracker(device_.device, &partial), 1);
    deliver_callbacks(device_.device);
    ASSERT_EQ(delivered_.head_poses.size(), 2u);
    EXPECT_EQ(delivered_.head_poses[0].time_us, 8'000'000);
    EXPECT_FLOAT_EQ(delivered_.head_poses[0].rotation[0], 0.35f);
    EXPECT_EQ(delivered_.head_poses[1].position_validity, IRVOS_VALIDITY_INVALID);
    EXPECT_EQ(delivered_.head_poses[1].rotation_validity[1], IRVOS_VALIDITY_INVALID);
    EXPECT_FLOAT_EQ(delivered_.head_poses[1].rotation[0], 0.1f);
}

TEST_F(DeliveryTest, NotificationsUpdateTheCachesAndArriveConverted) {
    subscribe_all();
    tracker_notification_t area{};
    area.type = TRACKER_NOTIFICATION_TYPE_DISPLAY_AREA_CHANGED;
    area.value_type = TRACKER_NOTIFICATION_VALUE_TYPE_DISPLAY_AREA;
    area.value.display_area = {{-100, 200, 0}, {100, 200, 0}, {-100, 0, 0}};
    tracker_notification_t eye{};
    eye.type = TRACKER_NOTIFICATION_TYPE_COMBINED_GAZE_FACTOR;
    eye.value_type = TRACKER_NOTIFICATION_VALUE_TYPE_ENABLED_EYE;
    eye.value.enabled_eye = TRACKER_ENABLED_EYE_LEFT;
    tracker_notification_t text{};
    text.type = TRACKER_NOTIFICATION_TYPE_STATUS_TEXT_KEY_5;
    text.value_type = TRACKER_NOTIFICATION_VALUE_TYPE_STRING;
    // string::copy writes no terminator. The limit of one less than the field keeps the last zero
    // byte of the value-initialised record, which ends the text.
    std::string(600, 'x').copy(text.value.string_value, sizeof text.value.string_value - 1);
    tracker_notification_t paused{};
    paused.type = TRACKER_NOTIFICATION_TYPE_PAUSED;
    paused.value_type = TRACKER_NOTIFICATION_VALUE_TYPE_STATE;
    paused.value.state = 1;
    for (const tracker_notification_t* n : {&area, &eye, &text, &paused}) {
        ASSERT_EQ(receive_notification(device_.device, n), 1);
    }
    // These checks stand before deliver_callbacks on purpose: the caches are updated while a
    // notification is received, not when it is delivered. The matrix entry follows from the new
    // area, whose centre is at y (200 + 0) / 2 = 100, so the shift is -100.
    EXPECT_TRUE(device_->display_area_valid);
    EXPECT_FLOAT_EQ(device_->view_matrix[1][3], -100.0f);
    EXPECT_EQ(device_->status.state_key_3, 1u);
    EXPECT_EQ(std::string(device_->status.text_key_5).size(), 511u);

    deliver_callbacks(device_.device);
    ASSERT_EQ(delivered_.notifications.size(), 4u);
    EXPECT_EQ(delivered_.notifications[0].type, IRVOS_NOTIFICATION_TYPE_DISPLAY_AREA_CHANGED);
    EXPECT_EQ(delivered_.notifications[0].value_type, IRVOS_NOTIFICATION_VALUE_TYPE_DISPLAY_AREA);
    EXPECT_FLOAT_EQ(delivered_.notifications[0].value.display_area.top_right_mm_xyz[1], 200.0f);
    EXPECT_EQ(delivered_.notifications[1].value.enabled_eye, IRVOS_ENABLED_EYE_LEFT);
    EXPECT_EQ(std::string(delivered_.notifications[2].value.text).size(), 511u);
    EXPECT_EQ(delivered_.notifications[3].type, IRVOS_NOTIFICATION_TYPE_PAUSED_STATE_CHANGED);
    EXPECT_EQ(delivered_.notifications[3].value.state, 1);
}

TEST_F(DeliveryTest, StreamsActiveQueuesAnUnknownPresenceStampedNow) {
    subscribe_all();
    // The queued UNKNOWN has to differ from the last delivered status, or it would be dropped as a
    // repeat.
    device_->last_delivered_presence = IRVOS_USER_PRESENCE_STATUS_PRESENT;
    tracker_notification_t active{};
    active.type = TRACKER_NOTIFICATION_TYPE_STREAMS_ACTIVE;
    active.value_type = TRACKER_NOTIFICATION_VALUE_TYPE_STATE;
    active.value.state = 1;
    int64_t before = 0;
    internal_system_clock(device_.api, &before);
    ASSERT_EQ(receive_notification(device_.device, &active), 1);
    deliver_callbacks(device_.device);
    ASSERT_EQ(delivered_.presence.size(), 1u);
    EXPECT_EQ(delivered_.presence[0].first, IRVOS_USER_PRESENCE_STATUS_UNKNOWN);
    // The time is taken from the system clock on receipt, so it cannot lie before the reading made
    // just above. The upper limit equals the fixture's clock offset: a stamp that had the offset
    // added on top would be at least 1'000'000 too late and fail.
    EXPECT_GE(delivered_.presence[0].second, before);
    EXPECT_LT(delivered_.presence[0].second - before, 1'000'000);
}

TEST_F(DeliveryTest, EnabledEyeValuesOutsideTheTrackersRangeArriveAsBoth) {
    const std::pair<uint32_t, irvos_enabled_eye_t> cases[] = {
        {1, IRVOS_ENABLED_EYE_LEFT}, {2, IRVOS_ENABLED_EYE_RIGHT}, {3, IRVOS_ENABLED_EYE_BOTH},
        {0, IRVOS_ENABLED_EYE_BOTH}, {7, IRVOS_ENABLED_EYE_BOTH}};
    for (const auto& [tracker_value, expected] : cases) {
        tracker_notification_t n{};
        n.type = TRACKER_NOTIFICATION_TYPE_COMBINED_GAZE_FACTOR;
        n.value_type = TRACKER_NOTIFICATION_VALUE_TYPE_ENABLED_EYE;
        n.value.enabled_eye = tracker_value;
        // Calls the conversion directly, with no ring or callback in between. 0 and 7 are outside
        // the tracker's values and fall back to both eyes.
        EXPECT_EQ(make_notification(n).value.enabled_eye, expected) << tracker_value;
    }
}

// The calls share the point stored in the device, so their order matters. From 0.5, a move to
// 0.519 is within 0.02 and leaves the stored point alone; 0.521 is 0.021 away from it and replaces
// it completely. With no valid eye the result is invalid, but the output is still filled with the
// stored 0.521 and not with the sample's 0.9.
TEST_F(DeliveryTest, TheFoveatedPointMovesOnlyBeyond002) {
    const tracker_gaze_data_t first = gaze_sample(1, 0.5f, 0.5f, 0, 0.5f, 0.5f, 0);
    const tracker_gaze_data_t near = gaze_sample(2, 0.519f, 0.5f, 0, 0.519f, 0.5f, 0);
    const tracker_gaze_data_t far = gaze_sample(3, 0.521f, 0.5f, 0, 0.521f, 0.5f, 0);
    const tracker_gaze_data_t none = gaze_sample(4, 0.9f, 0.9f, 2, 0.9f, 0.9f, 2);
    float position[2];
    EXPECT_EQ(steady_foveated_point(device_.device, first, position), IRVOS_VALIDITY_VALID);
    EXPECT_FLOAT_EQ(position[0], 0.5f);
    steady_foveated_point(device_.device, near, position);
    EXPECT_FLOAT_EQ(position[0], 0.5f);
    steady_foveated_point(device_.device, far, position);
    EXPECT_FLOAT_EQ(position[0], 0.521f);
    EXPECT_EQ(steady_foveated_point(device_.device, none, position), IRVOS_VALIDITY_INVALID);
    EXPECT_FLOAT_EQ(position[0], 0.521f);
}

TEST(FramePadding, BitsPerPixelBeyondThePixelsAndNoDivisionForEmptyFrames) {
    struct Case {
        uint64_t size;
        uint32_t width, height, bits;
        int32_t expected;
    };
    // Padding is the size in bits divided by the pixel count, less the stated bits per pixel. For
    // the second case 64 * 48 * 2 bytes are 49152 bits over 3072 pixels, which is 16, and 16 - 8 =
    // 8. A width or height of zero must give 0 before any division takes place.
    const Case cases[] = {
        {64 * 48, 64, 48, 8, 0},
        {64 * 48 * 2, 64, 48, 8, 8},
        {0, 0, 48, 8, 0},
        {100, 64, 0, 8, 0},
        {0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frame_padding(c.size, c.width, c.height, c.bits), c.expected) << c.size << " " << c.width;
    }
}

}  // namespace
