// Clock sampling (the choice of the offset among the time-sync samples), the one-euro filter
// and the view matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "src/core/one_euro_filter.h"
#include "src/core/receivers.h"
#include "src/core/tests/device_block.h"
#include "src/core/timesync.h"
#include "src/core/view_matrix.h"

namespace {

using irvos::testing::BlockDevice;

// A sample answered at `response_us` after `round_trip_us`, whose offset is `offset_us`.
tracker_timesync_t sample(int64_t response_us, int64_t round_trip_us, int64_t offset_us) {
    const int64_t request_us = response_us - round_trip_us;
    // The third field is the tracker's time, chosen so that midpoint minus tracker time gives the
    // offset. For a response at 5,000,000,000, a round trip of 2,000 and an offset of 1,000, the
    // request is at 4,999,998,000, the midpoint at 4,999,999,000 and the tracker time at
    // 4,999,998,000.
    return {request_us, response_us, (request_us + response_us) / 2 - offset_us};
}

struct OffsetCase {
    const char* name;
    int64_t older_round_trip_us;
    int64_t newer_round_trip_us;
    int64_t apart_us;
    int64_t expected_offset_us;  // the older sample's offset is 1,000, the newer one's 2,000
};

// The cases fit a weight of 1 + age / 30,000 us on the older round trip. At 60,000 us apart it
// counts three times: 3 x 2,000 loses to 3,000, 3 x 999 = 2,997 wins, and 3 x 1,000 is a tie. One
// microsecond beyond 30 s, even a round trip of 2 no longer counts.
TEST(Timesync, ThePairWithTheSmallestAgeWeightedRoundTripWins) {
    const OffsetCase cases[] = {
        {"older weighs 3 x 2,000", 2'000, 3'000, 60'000, 2'000},
        {"older weighs 3 x 999", 999, 3'000, 60'000, 1'000},
        {"a tie keeps the newer", 1'000, 3'000, 60'000, 2'000},
        {"older beyond 30 s", 2, 3'000, 30'000'001, 2'000},
        {"older at exactly 30 s", 2, 3'000, 30'000'000, 1'000},  // weighs 1,001 x 2
        {"6,000 is used and 6,001 not", 6'000, 6'001, 1'000, 1'000},
    };
    for (const OffsetCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new device for each case, so no earlier samples take part in the choice.
        BlockDevice device;
        ASSERT_NE(device.device, nullptr);
        tracker_timesync_t older = sample(5'000'000'000, c.older_round_trip_us, 1'000);
        tracker_timesync_t newer = sample(5'000'000'000 + c.apart_us, c.newer_round_trip_us, 2'000);
        ASSERT_EQ(receive_timesync_data(device.device, &older), 1);
        // With a single sample its offset applies, so a later 2,000 can only come from the newer
        // one.
        EXPECT_EQ(device->clock_offset_us, 1'000);
        ASSERT_EQ(receive_timesync_data(device.device, &newer), 1);
        EXPECT_EQ(device->clock_offset_us, c.expected_offset_us);
    }
}

TEST(Timesync, ARoundTripAbove6000IsNotUsedButRefreshesTheSchedule) {
    BlockDevice device;
    ASSERT_NE(device.device, nullptr);
    tracker_timesync_t used = sample(5'000'000'000, 6'000, 1'000);
    ASSERT_EQ(receive_timesync_data(device.device, &used), 1);
    // Cleared by hand so that a non-zero value at the end proves that the slow sample updated it.
    // Its offset of 9,000 would show up at once if it were used.
    device->last_timesync_us = 0;
    tracker_timesync_t slow = sample(5'000'100'000, 6'001, 9'000);
    ASSERT_EQ(receive_timesync_data(device.device, &slow), 1);
    EXPECT_EQ(device->clock_offset_us, 1'000);
    EXPECT_EQ(device->timesync.size(), 1);
    EXPECT_NE(device->last_timesync_us, 0);
}

TEST(Timesync, TheOffsetIsTheMidpointOfRequestAndResponseRoundedTowardZero) {
    BlockDevice device;
    ASSERT_NE(device.device, nullptr);
    // 1,001.5 - 500 is 501.5; the expected 501 shows that the half is dropped, where rounding up
    // would give 502.
    tracker_timesync_t odd{1'000, 1'003, 500};  // midpoint 1,001.5
    ASSERT_EQ(receive_timesync_data(device.device, &odd), 1);
    EXPECT_EQ(device->clock_offset_us, 501);
}

// A filter set up for 120 Hz. The fields not named here start at zero, so each test begins without
// history.
one_euro_filter_t gaze_filter() {
    one_euro_filter_t filter{};
    filter.frequency = 120.0f;
    filter.current_frequency = 120.0f;
    filter.minimum_cutoff = 1.0f;
    filter.beta = 1.0f;
    filter.derivative_cutoff = 1.0f;
    return filter;
}

TEST(OneEuroFilter, RepeatedAndBackwardsTimeStampsKeepTheRate) {
    one_euro_filter_t filter = gaze_filter();
    const double start = 1'700'000'000.0;
    one_euro_filter_at_time(&filter, 0.40f, start);
    one_euro_filter_at_time(&filter, 0.41f, start + 0.01);
    // Doubles near 1,700,000,000 lie about 0.24 us apart, so the 0.01 s step gives 100 Hz only to
    // within a few thousandths; hence the tolerance.
    EXPECT_NEAR(filter.current_frequency, 100.0f, 0.01f);
    const float rate = filter.current_frequency;
    // A repeat of the last time, a step back, and a repeat of that earlier time. Taking the rate
    // as 1 / interval would give infinity or a negative number for these.
    const double times[] = {start + 0.01, start + 0.005, start + 0.005};
    for (const double t : times) {
        const float out = one_euro_filter_at_time(&filter, 0.42f, t);
        EXPECT_TRUE(std::isfinite(out));
        EXPECT_EQ(filter.current_frequency, rate);
    }
    // Time moves forward again, and the filter must still give a finite value after the odd
    // stamps.
    EXPECT_TRUE(std::isfinite(one_euro_filter_at_time(&filter, 0.43f, start + 0.015)));
}

TEST(OneEuroFilter, AStillSignalStaysAndAJumpIsFollowedPartly) {
    one_euro_filter_t filter = gaze_filter();
    double t = 100.0;
    float out = 0.0f;
    // Fifty equal samples let the filter settle, so the jump to 0.9 below is the only change it
    // has to smooth.
    for (int i = 0; i < 50; ++i, t += 1.0 / 120) out = one_euro_filter_at_time(&filter, 0.5f, t);
    EXPECT_FLOAT_EQ(out, 0.5f);
    out = one_euro_filter_at_time(&filter, 0.9f, t);
    EXPECT_GT(out, 0.5f);
    EXPECT_LT(out, 0.9f);
}

TEST(OneEuroFilter, AfterAPauseTheFirstSampleUsesTheRateOfThePause) {
    one_euro_filter_t filter = gaze_filter();
    one_euro_filter_at_time(&filter, 0.2f, 10.0);
    one_euro_filter_at_time(&filter, 0.2f, 10.0 + 1.0 / 120);
    // The pause lasts about 1.99 s, a rate of about 0.5 Hz. The 1 Hz minimum cutoff alone then
    // gives an alpha of about 0.93, so the output is at least about 0.2 + 0.93 x 0.6 = 0.76.
    const float out = one_euro_filter_at_time(&filter, 0.8f, 12.0);  // two seconds later
    EXPECT_NEAR(filter.current_frequency, 1.0f / (2.0f - 1.0f / 120), 1e-4);
    // At 0.5 Hz the filter follows most of the way (alpha is close to 1).
    EXPECT_GT(out, 0.7f);
}

TEST(ViewMatrix, AnUprightDisplayOnlyMovesTheCentreToTheOrigin) {
    // Corners are given in the order top left, top right, bottom left, in millimetres.
    const tracker_display_area_t area{{-200, 300, 50}, {200, 300, 50}, {-200, 50, 50}};
    float matrix[4][4];
    // Starts away from 0, so the check below proves that the function wrote the angle.
    float tilt = 1.0f;
    create_view_matrix_and_tilting_angle(&area, matrix, &tilt);
    EXPECT_FLOAT_EQ(tilt, 0.0f);
    const float point[3] = {10, 20, 600};
    float out[3];
    transform_position(matrix, point, out);
    EXPECT_FLOAT_EQ(out[0], 10.0f);          // centre x: 0
    EXPECT_FLOAT_EQ(out[1], 20.0f - 175.0f);  // centre y: (300 + 50) / 2
    EXPECT_FLOAT_EQ(out[2], 600.0f - 50.0f);
}

TEST(ViewMatrix, ATiltedDisplayRotatesAboutXThenMoves) {
    // The top edge leans 30 degrees back (towards larger z).
    const float height = 200.0f;
    const float a = static_cast<float>(std::numbers::pi / 6);
    // With 200 mm and 30 degrees the top edge lies at y = 173.2 and z = 100, the bottom edge at
    // the origin's height and depth.
    const tracker_display_area_t area{{-100, height * std::cos(a), height * std::sin(a)},
                                      {100, height * std::cos(a), height * std::sin(a)},
                                      {-100, 0, 0}};
    float matrix[4][4];
    float tilt = 0.0f;
    create_view_matrix_and_tilting_angle(&area, matrix, &tilt);
    // The angle is negative for a display leaning back: it is the rotation that brings the display
    // upright, opposite to the lean.
    EXPECT_NEAR(tilt, -a, 1e-6);
    // In view coordinates the display stands upright: its top and bottom edges share z and lie
    // the display's height apart in y.
    float top[3];
    float bottom[3];
    transform_position(matrix, area.top_left_mm_xyz, top);
    transform_position(matrix, area.bottom_left_mm_xyz, bottom);
    EXPECT_NEAR(top[2], bottom[2], 1e-3);
    // A rotation keeps lengths, so the full 200 mm must reappear in y alone. x stays at -100
    // because the rotation is about x and the display is centred on x = 0.
    EXPECT_NEAR(top[1] - bottom[1], height, 1e-3);
    EXPECT_NEAR(top[0], -100.0f, 1e-3);
}

}  // namespace
