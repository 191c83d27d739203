// The receivers of a device record with hand-made packets: gaze (eyes combined, filtered, time
// mapped), presence, images into the slots, and notifications that change readiness.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "vys/src/platform_module_morv/readiness.h"
#include "vys/src/platform_module_morv/tests/record_fixture.h"

namespace irvos::platmod::testing {
namespace {

constexpr int64_t kOffsetUs = 1'700'000'000'000'000;

struct GazeSeen {
    std::vector<platmod_gaze_point_t> points;
    static void keep(const platmod_gaze_point_t* point, void* seen) {
        static_cast<GazeSeen*>(seen)->points.push_back(*point);
    }
};

void set_filters(platmod_device_t* record) {
    for (one_euro_filter_t& filter : record->filters) {
        filter.frequency = 60.0f;
        filter.minimum_cutoff = 1.0f;
        filter.beta = 10.0f;
        filter.derivative_cutoff = 1.0f;
        filter.current_frequency = 60.0f;
    }
}

// A record whose filters are set as at a connection and whose gaze points `seen` keeps.
void filter_into(platmod_device_t* record, GazeSeen& seen) {
    set_filters(record);
    record->gaze_point_callback = GazeSeen::keep;
    record->gaze_point_context = &seen;
}

tracker_gaze_data_t gaze(int64_t time_us, float lx, float ly, uint32_t left_validity, float rx, float ry,
                         uint32_t right_validity) {
    tracker_gaze_data_t data{};
    data.timestamp_us = time_us;
    data.left.gaze_point_normalized[0] = lx;
    data.left.gaze_point_normalized[1] = ly;
    data.left.validity = left_validity;
    data.right.gaze_point_normalized[0] = rx;
    data.right.gaze_point_normalized[1] = ry;
    data.right.validity = right_validity;
    return data;
}

TEST(GazeReceiver, EyesAreCombinedFilteredAndMappedOntoTheSystemClock) {
    struct Case {
        const char* name;
        uint32_t left_validity;
        uint32_t right_validity;
        uint32_t validity;
        float x;
        float y;
        bool left_fed;
        bool right_fed;
    };
    // A filter's first sample passes unchanged, so the outputs are the eyes' own values.
    const Case cases[] = {
        {"both eyes", 0, 1, 1, 0.5f, 0.4f, true, true},
        {"left only", 1, 2, 1, 0.4f, 0.3f, true, false},
        {"right only", 4, 0, 1, 0.6f, 0.5f, false, true},
        {"neither", 2, 3, 0, 0.0f, 0.0f, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordFixture fixture;
        platmod_device_t* record = fixture.record;
        record->clock_offset_us = kOffsetUs;
        GazeSeen seen;
        filter_into(record, seen);
        const tracker_gaze_data_t data = gaze(5'000'000, 0.4f, 0.3f, c.left_validity, 0.6f, 0.5f, c.right_validity);
        ASSERT_EQ(receive_gaze_data(record, &data), 1);
        ASSERT_EQ(seen.points.size(), 1u);
        EXPECT_EQ(seen.points[0].timestamp_us, kOffsetUs + 5'000'000);
        EXPECT_EQ(seen.points[0].validity, c.validity);
        EXPECT_FLOAT_EQ(seen.points[0].position_xy[0], c.x);
        EXPECT_FLOAT_EQ(seen.points[0].position_xy[1], c.y);
        // A filter that was not fed keeps its state.
        EXPECT_EQ(record->filters[0].last_time_s != 0.0, c.left_fed);
        EXPECT_EQ(record->filters[1].last_time_s != 0.0, c.left_fed);
        EXPECT_EQ(record->filters[2].last_time_s != 0.0, c.right_fed);
        EXPECT_EQ(record->filters[3].last_time_s != 0.0, c.right_fed);
    }
}

// Several samples at changing rates through the filters (60 Hz, minimum cut-off 1, beta 10,
// derivative cut-off 1). Each expected point was worked out by hand from the published one-euro
// steps, per filter: rate = 1 / (t - t of that filter's previous sample) (60 Hz for its first);
// alpha(c) = 1 / (1 + (1 / (2 pi c)) * rate); dx = (x - previous x) * rate (0 for the first);
// edx = low-pass of dx with alpha(1); out = low-pass of x with alpha(1 + 10 |edx|); two valid
// eyes averaged after filtering. A filter whose eye is not valid skips the sample, so its next
// rate spans the gap.
TEST(GazeReceiver, FilteredPointsFollowThePublishedFilterAtChangingRates) {
    struct Sample {
        int64_t time_us;
        float left[2];
        uint32_t left_validity;
        float right[2];
        uint32_t right_validity;
        uint32_t validity;   // expected
        float expected[2];   // x, y
        const char* rates;   // of the filters fed: left, right
    };
    const Sample samples[] = {
        {1'000'000, {0.40f, 0.30f}, 0, {0.60f, 0.50f}, 0, 1, {0.5f, 0.4f}, "60, 60 (first)"},
        {1'020'000, {0.44f, 0.31f}, 1, {0.62f, 0.49f}, 0, 1, {0.50787836f, 0.40000004f}, "50, 50"},
        {1'030'000, {0.70f, 0.70f}, 2, {0.70f, 0.70f}, 3, 0, {0.0f, 0.0f}, "none fed"},
        {1'040'000, {0.50f, 0.28f}, 0, {0.90f, 0.90f}, 2, 1, {0.45074818f, 0.29698682f}, "50 (over the gap), -"},
        {1'045'000, {0.47f, 0.33f}, 0, {0.58f, 0.55f}, 1, 1, {0.52551502f, 0.40866637f}, "200, 40"},
        {1'075'000, {0.10f, 0.10f}, 4, {0.66f, 0.45f}, 0, 1, {0.62542856f, 0.48873651f}, "-, 33.3"},
    };
    RecordFixture fixture;
    platmod_device_t* record = fixture.record;
    GazeSeen seen;
    filter_into(record, seen);
    for (const Sample& s : samples) {
        SCOPED_TRACE(::testing::Message() << s.time_us << " us, rates " << s.rates);
        const tracker_gaze_data_t data = gaze(s.time_us, s.left[0], s.left[1], s.left_validity, s.right[0],
                                              s.right[1], s.right_validity);
        ASSERT_EQ(receive_gaze_data(record, &data), 1);
        ASSERT_FALSE(seen.points.empty());
        const platmod_gaze_point_t& point = seen.points.back();
        EXPECT_EQ(point.validity, s.validity);
        EXPECT_NEAR(point.position_xy[0], s.expected[0], 1e-6);
        EXPECT_NEAR(point.position_xy[1], s.expected[1], 1e-6);
    }
    EXPECT_EQ(seen.points.size(), std::size(samples));
}

TEST(GazeReceiver, RepeatedTimeStampsKeepTheFilterRate) {
    RecordFixture fixture;
    platmod_device_t* record = fixture.record;
    GazeSeen seen;
    filter_into(record, seen);
    for (const int64_t time_us : {1'000'000, 1'010'000, 1'010'000, 1'005'000, 1'020'000}) {
        const tracker_gaze_data_t data = gaze(time_us, 0.4f, 0.3f, 0, 0.6f, 0.5f, 0);
        ASSERT_EQ(receive_gaze_data(record, &data), 1);
    }
    ASSERT_EQ(seen.points.size(), 5u);
    for (const platmod_gaze_point_t& point : seen.points) {
        EXPECT_TRUE(std::isfinite(point.position_xy[0]) && std::isfinite(point.position_xy[1]));
    }
    for (const one_euro_filter_t& filter : record->filters) EXPECT_NEAR(filter.current_frequency, 66.67f, 0.1f);
}

TEST(PresenceReceiver, AnUnknownValueIsDeliveredAsAbsent) {
    struct Case {
        int32_t value;
        uint32_t delivered;
        bool warned;
    };
    for (const Case c : {Case{2, 2, false}, Case{0, 0, false}, Case{5, 0, true}, Case{-1, 0, true}}) {
        SCOPED_TRACE(c.value);
        RecordFixture fixture;
        platmod_device_t* record = fixture.record;
        record->clock_offset_us = kOffsetUs;
        struct Seen {
            uint32_t status = 99;
            int64_t time_us = 0;
        } seen;
        record->user_presence_callback = [](uint32_t status, int64_t time_us, void* context) {
            *static_cast<Seen*>(context) = {status, time_us};
        };
        record->user_presence_context = &seen;
        const tracker_presence_data_t data{7'000, c.value};
        ASSERT_EQ(receive_presence_data(record, &data), 1);
        EXPECT_EQ(seen.status, c.delivered);
        EXPECT_EQ(seen.time_us, kOffsetUs + 7'000);
        EXPECT_EQ(fixture.logged("warning \"Unknown presence : " + std::to_string(c.value) + "\""), c.warned);
    }
}

class ImageReceiver : public ::testing::Test {
protected:
    void SetUp() override {
        record = fixture.record;
        record->image_event = sif_event_create(fixture.module.os_context, 1);
        ASSERT_NE(record->image_event, nullptr);
        record->clock_offset_us = kOffsetUs;
    }
    void TearDown() override { sif_event_destroy(record->image_event); }

    bool woken() { return sif_simp_event_timedwait(record->image_event, 0, 1) == 0; }

    RecordFixture fixture;
    platmod_device_t* record = nullptr;
};

TEST_F(ImageReceiver, AnEightBitImageGoesIntoTheSlotBeingWrittenAndWakesTheHeadPoseThread) {
    std::vector<uint8_t> pixels(4 * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
    const tracker_image_t image{9'000, 8, 4, 3, pixels.size()};
    ASSERT_EQ(receive_image(record, &image, pixels.data()), 1);
    EXPECT_TRUE(woken());
    const ImageSlot& slot = record->image_slots[0];
    EXPECT_EQ(slot.width, 4u);
    EXPECT_EQ(slot.height, 3u);
    EXPECT_EQ(std::memcmp(slot.pixels.get(), pixels.data(), pixels.size()), 0);
    EXPECT_EQ(slot.processed, 0u);
    EXPECT_EQ(slot.tracker_time_us, 9'000);
    EXPECT_EQ(slot.system_time_us, kOffsetUs + 9'000);

    // The same size reuses the buffer; another size gets a new one.
    record->image_slots[0].processed = 1;
    const uint8_t* buffer = slot.pixels.get();
    ASSERT_EQ(receive_image(record, &image, pixels.data()), 1);
    EXPECT_EQ(slot.pixels.get(), buffer);
    EXPECT_EQ(slot.processed, 0u);
    const tracker_image_t wider{9'100, 8, 6, 2, pixels.size()};
    ASSERT_EQ(receive_image(record, &wider, pixels.data()), 1);
    EXPECT_EQ(slot.width, 6u);
    EXPECT_EQ(slot.height, 2u);
    EXPECT_EQ(record->image_slots[1].pixels, nullptr);  // the other slot is not touched
}

TEST_F(ImageReceiver, OtherFormatsAreRefusedWithoutWakingTheHeadPoseThread) {
    std::vector<uint8_t> pixels(4 * 3 * 2);
    struct Case {
        const char* name;
        tracker_image_t image;
        const char* line;
    };
    const Case cases[] = {
        {"16 bits per pixel", {1, 16, 4, 3, 24},
         "Unsupported image format: bits_per_pixel = 16 data_size = 24 width = 4 height = 3"},
        {"data size not width x height", {1, 8, 4, 3, 11},
         "Unsupported image format: bits_per_pixel = 8 data_size = 11 width = 4 height = 3"},
        {"a size that overflows 32 bits", {1, 8, 65536, 65536, 0},
         "Unsupported image format: bits_per_pixel = 8 data_size = 0 width = 65536 height = 65536"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(receive_image(record, &c.image, pixels.data()), 0);
        EXPECT_TRUE(fixture.logged(std::string("error \"") + c.line + "\"")) << c.line;
        EXPECT_FALSE(woken());
        EXPECT_EQ(record->image_slots[0].pixels, nullptr);
    }
    EXPECT_EQ(receive_image(record, nullptr, pixels.data()), 0);
    EXPECT_TRUE(fixture.logged("error \"Invalid paramter : frame = (nil) data = "));
}

TEST(NotificationReceiver, AChangeOfReadinessIsReportedOnce) {
    RecordFixture fixture;
    platmod_device_t* record = fixture.record;
    const platmod_display_area_t not_set{{-2, 2, 0}, {2, 2, 0}, {-2, -2, 0}};
    record->display_area = not_set;
    record->connected = 1;
    ASSERT_EQ(compute_readiness(record), PLATMOD_DEVICE_READINESS_DISPLAY_AREA_NOT_SET);

    tracker_notification_t area{};
    area.type = TRACKER_NOTIFICATION_TYPE_DISPLAY_AREA_CHANGED;
    area.value_type = TRACKER_NOTIFICATION_VALUE_TYPE_DISPLAY_AREA;
    area.value.display_area = {{-260, 160, 30}, {260, 160, 30}, {-260, 10, 0}};
    ASSERT_EQ(receive_notification(record, &area), 1);
    ASSERT_EQ(fixture.changes().size(), 1u);
    const platmod_device_change_t changed = fixture.changes()[0];
    EXPECT_EQ(changed.kind, PLATMOD_DEVICE_CHANGED);
    EXPECT_EQ(changed.readiness, PLATMOD_DEVICE_READINESS_READY);
    EXPECT_STREQ(changed.url, RecordFixture::kUrl);
    EXPECT_EQ(record->display_area.bottom_left[0], -260.0f);

    // The same notification again, and events that change nothing, report nothing.
    ASSERT_EQ(receive_notification(record, &area), 1);
    for (uint32_t type : {2u, 5u, 7u, 8u, 9u, 12u, 14u, 15u}) {
        tracker_notification_t other{};
        other.type = type;
        EXPECT_EQ(receive_notification(record, &other), 1) << type;
    }
    EXPECT_EQ(fixture.changes().size(), 1u);

    tracker_notification_t unknown{};
    unknown.type = 16;
    EXPECT_EQ(receive_notification(record, &unknown), 0);
    EXPECT_TRUE(fixture.logged("error \"Invalid Notification type 16\""));
}

TEST(NotificationReceiver, EachStateNotificationSetsItsFlag) {
    struct Step {
        uint32_t type;
        uint32_t value;
        platmod_device_readiness_t readiness;  // after the step
    };
    // In order on one record: each step's readiness follows from the flags set so far.
    const Step steps[] = {
        {TRACKER_NOTIFICATION_TYPE_STATUS_NUMBER_KEY_7, 42, PLATMOD_DEVICE_READINESS_TRACKER_CODE},
        {TRACKER_NOTIFICATION_TYPE_CALIBRATION_STARTED, 0, PLATMOD_DEVICE_READINESS_CALIBRATING},
        {TRACKER_NOTIFICATION_TYPE_STREAMS_ACTIVE, 0, PLATMOD_DEVICE_READINESS_PAUSED},
        {TRACKER_NOTIFICATION_TYPE_PAUSED, 0, PLATMOD_DEVICE_READINESS_PAUSED},
        {TRACKER_NOTIFICATION_TYPE_STREAMS_INACTIVE, 0, PLATMOD_DEVICE_READINESS_PAUSED},
        {TRACKER_NOTIFICATION_TYPE_RESUMED, 0, PLATMOD_DEVICE_READINESS_CALIBRATING},
        {TRACKER_NOTIFICATION_TYPE_CALIBRATION_STOPPED, 0, PLATMOD_DEVICE_READINESS_TRACKER_CODE},
        {TRACKER_NOTIFICATION_TYPE_STATUS_NUMBER_KEY_7, 0, PLATMOD_DEVICE_READINESS_READY},
    };
    RecordFixture fixture;
    platmod_device_t* record = fixture.record;
    std::vector<platmod_device_readiness_t> reported;
    platmod_device_readiness_t last = compute_readiness(record);
    std::vector<platmod_device_readiness_t> expected;
    for (const Step& step : steps) {
        tracker_notification_t notification{};
        notification.type = step.type;
        notification.value.uint_value = step.value;
        ASSERT_EQ(receive_notification(record, &notification), 1);
        EXPECT_EQ(compute_readiness(record), step.readiness) << step.type;
        if (step.readiness != last) expected.push_back(step.readiness);
        last = step.readiness;
    }
    for (const platmod_device_change_t& change : fixture.changes()) reported.push_back(change.readiness);
    EXPECT_EQ(reported, expected);
}

}  // namespace
}  // namespace irvos::platmod::testing
