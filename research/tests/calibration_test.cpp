// The calibration module against the emulator: the display-area check before a start, the
// notifications of entering and leaving, the calibration result sorted by position from
// hand-written calibration data, and the calibration data's size.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "research/internal/eyetracker_cache.h"
#include "research/internal/internal_notifications.h"
#include "research/qalvo.h"
#include "research/tests/tracker_fixture.h"

namespace irvos::research::testing {
namespace {

using irvos::testing::DisplayArea;
using irvos::testing::TrackerState;

// Calibration data as the tracker stores it (little-endian): s32 table offset 16, "IRVOSCAL", u32 1;
// at the table u32 0, s32 count, then per point x, y, left x, y, left status, 0, right x, y,
// right status, 0 (status 1 valid and used, 0 valid but not used, -1 invalid).
struct BlobPoint {
    float x, y;
    float left_x, left_y;
    int32_t left_status;
    float right_x, right_y;
    int32_t right_status;
};

// Appends the object's bytes as they lie in memory, so the output is little-endian on a
// little-endian host. The width follows from T, which is why constants name their type explicitly,
// as in put<int32_t>(out, 16), while the point fields let it be deduced.
template <typename T>
void put(std::vector<uint8_t>& out, T value) {
    uint8_t bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

// The offset 16 counts from the start of the data: 4 bytes of offset, 8 letters without a
// terminating zero and 4 bytes of u32 come before the table. The table takes 8 bytes plus 40 per
// point (ten 4-byte fields), so one point gives 16 + 8 + 40 = 64 bytes and an empty list gives 24.
std::vector<uint8_t> blob(const std::vector<BlobPoint>& points) {
    std::vector<uint8_t> out;
    put<int32_t>(out, 16);
    for (char c : std::string("IRVOSCAL")) {
        out.push_back(static_cast<uint8_t>(c));
    }
    put<uint32_t>(out, 1);
    put<uint32_t>(out, 0);
    put<int32_t>(out, static_cast<int32_t>(points.size()));
    for (const BlobPoint& p : points) {
        put(out, p.x), put(out, p.y), put(out, p.left_x), put(out, p.left_y), put(out, p.left_status);
        put<int32_t>(out, 0);
        put(out, p.right_x), put(out, p.right_y), put(out, p.right_status);
        put<int32_t>(out, 0);
    }
    return out;
}

// Filled by the notification callback and polled by the test, hence the mutex around the vector.
struct Raised {
    std::mutex mutex;
    std::vector<uint32_t> types;
};
// The callback's signature has no context pointer for the test's record, so it finds it here. It
// must be set before the callback is registered and stay valid until the callback is removed.
Raised* raised = nullptr;
void receive_raised(IrvosResearchNotification* notification, int32_t) {
    const std::lock_guard lock(raised->mutex);
    raised->types.push_back(notification->notification_type);
}

using CalibrationTest = EmulatedTrackerTest;

struct DisplayAreaCase {
    DisplayArea area;
    IrvosResearchStatus answer;
};

// A refused start must not reach the tracker: the count of 1010 in the emulator's log grows by one
// for the two accepted areas and stays put for the two refused ones. A single nonzero coordinate,
// as in the third and fourth cases, is enough to be accepted.
TEST_F(CalibrationTest, AScreenBasedTrackerStartsOnlyWithADisplayAreaSet) {
    const DisplayAreaCase cases[] = {
        {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, QALVO_STATUS_DISPLAY_AREA_NOT_VALID},
        {{{-10, 10, 0}, {10, 10, -10}, {0, 0, 10}}, QALVO_STATUS_DISPLAY_AREA_NOT_VALID},
        {{{0, 0, 0}, {0, 0, 10.5}, {0, 0, 0}}, QALVO_STATUS_OK},
        {{{0, -10.5, 0}, {0, 0, 0}, {0, 0, 0}}, QALVO_STATUS_OK},
    };
    connect();
    for (const DisplayAreaCase& c : cases) {
        emulator_->update_state([&](TrackerState& s) { s.display_area = c.area; });
        const size_t starts = emulator_->log().count(1010);
        EXPECT_EQ(qalvo_enter_calibration_mode(tracker_), c.answer);
        EXPECT_EQ(emulator_->log().count(1010), starts + (c.answer == QALVO_STATUS_OK ? 1 : 0));
        // Without leaving, the fourth case would find calibration mode still on from the third and
        // be answered that it has already started.
        if (c.answer == QALVO_STATUS_OK) {
            EXPECT_EQ(qalvo_leave_calibration_mode(tracker_), QALVO_STATUS_OK);
        }
    }
}

TEST_F(CalibrationTest, AHeadMountedTrackerStartsWithoutReadingTheDisplayArea) {
    generation_ = "VR4U";
    connect("VR4U1-000000150", [](TrackerState& s) { s.display_area = {}; });
    IrvosResearchCapabilities capabilities = 0;
    // Makes sure the tracker really reports head-mounted calibration; otherwise the test would
    // exercise the screen-based path.
    ASSERT_EQ(qalvo_get_capabilities(tracker_, &capabilities), QALVO_STATUS_OK);
    ASSERT_NE(capabilities & IRVOS_RESEARCH_CAPABILITY_HMD_CALIBRATION, 0u);
    // Counted after connecting and asking for the capabilities, so that reads made by those steps
    // don't matter.
    const size_t reads = emulator_->log().count(1430);
    EXPECT_EQ(qalvo_enter_calibration_mode(tracker_), QALVO_STATUS_OK);
    EXPECT_EQ(emulator_->log().count(1430), reads);
}

TEST_F(CalibrationTest, EnteringAndLeavingRaiseTheirNotificationsAndACalibrationRuns) {
    Raised seen;
    raised = &seen;
    connect();
    ASSERT_EQ(add_internal_notification_callback(9101, eyetrackercache_resolve(tracker_), receive_raised),
              QALVO_STATUS_OK);
    ASSERT_EQ(qalvo_enter_calibration_mode(tracker_), QALVO_STATUS_OK);
    EXPECT_EQ(emulator_->log().count(1060), 1u) << "entering clears the collected points";
    EXPECT_EQ(qalvo_enter_calibration_mode(tracker_), QALVO_STATUS_VY_CALIBRATION_ALREADY_STARTED);
    // Two points are collected and one is discarded again, so the computation still has the point
    // (0.5, 0.5) to work with and the result holds at least one entry.
    ASSERT_EQ(qalvo_screen_based_calibration_collect_data(tracker_, 0.5f, 0.5f), QALVO_STATUS_OK);
    ASSERT_EQ(qalvo_screen_based_calibration_collect_data(tracker_, 0.1f, 0.1f), QALVO_STATUS_OK);
    ASSERT_EQ(qalvo_screen_based_calibration_discard_data(tracker_, 0.1f, 0.1f), QALVO_STATUS_OK);
    ASSERT_EQ(qalvo_calibration_compute_and_apply(tracker_), QALVO_STATUS_OK);
    uint64_t count = 0;
    ASSERT_EQ(qalvo_calibration_get_calibration_result(tracker_, nullptr, 0, &count), QALVO_STATUS_OK);
    EXPECT_GE(count, 1u);
    ASSERT_EQ(qalvo_leave_calibration_mode(tracker_), QALVO_STATUS_OK);
    EXPECT_EQ(qalvo_leave_calibration_mode(tracker_), QALVO_STATUS_VY_CALIBRATION_NOT_STARTED);
    // The notifications may arrive after the calls that caused them have returned, so the test
    // waits for two. The comparison that follows also fixes their order, and expects none from the
    // refused second entry.
    ASSERT_TRUE(eventually([&] {
        const std::lock_guard lock(seen.mutex);
        return seen.types.size() >= 2;
    }));
    {
        const std::lock_guard lock(seen.mutex);
        EXPECT_EQ(seen.types, (std::vector<uint32_t>{IRVOS_RESEARCH_NOTIFICATION_CALIBRATION_MODE_ENTERED,
                                                     IRVOS_RESEARCH_NOTIFICATION_CALIBRATION_MODE_LEFT}));
    }
    // Removed before the pointer is cleared and the record on this stack frame goes, since the
    // callback uses both.
    remove_internal_notification_callback(9101);
    raised = nullptr;
}

// The first and third points share a position and the second stands apart, so the sort has to move
// the second to the front and bring the other two together.
TEST_F(CalibrationTest, ResultCountsSortsByPositionAndConvertsValidities) {
    const std::vector<uint8_t> data = blob({{0.1f, 0.1f, 0.11f, 0.12f, 1, 0.13f, 0.14f, 0},
                                            {0.9f, 0.9f, 0.91f, 0.92f, -1, 0.93f, 0.94f, 1},
                                            {0.1f, 0.1f, 0.15f, 0.16f, 0, 0.17f, 0.18f, -1}});
    connect("MRV40-000000151", [&](TrackerState& s) { s.calibration = data; });
    uint64_t count = 0;
    EXPECT_EQ(qalvo_calibration_get_calibration_result(tracker_, nullptr, 0, &count), QALVO_STATUS_OK);
    EXPECT_EQ(count, 3u);
    QalvoCalibrationEntry entries[3] = {};
    // Room for two of the three entries is refused as a whole, yet the count still reports 3, so a
    // caller learns how much to allocate.
    EXPECT_EQ(qalvo_calibration_get_calibration_result(tracker_, entries, 2, &count), QALVO_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3u);
    ASSERT_EQ(qalvo_calibration_get_calibration_result(tracker_, entries, 3, &count), QALVO_STATUS_OK);
    ASSERT_EQ(count, 3u);
    // Byte order of the stored floats: 0.9f (66 66 66 3F) before 0.1f (CD CC CC 3D); the two (0.1, 0.1)
    // samples next to each other.
    EXPECT_FLOAT_EQ(entries[0].position.x, 0.9f);
    EXPECT_FLOAT_EQ(entries[1].position.x, 0.1f);
    EXPECT_FLOAT_EQ(entries[2].position.y, 0.1f);
    // Entry 0 is the second point of the input: its eye positions and validities must have moved
    // along with its position.
    EXPECT_FLOAT_EQ(entries[0].left_eye_position.y, 0.92f);
    EXPECT_EQ(entries[0].left_eye_validity, -1);
    EXPECT_EQ(entries[0].right_eye_validity, 1);
    EXPECT_FLOAT_EQ(entries[0].right_eye_position.x, 0.93f);
    // Which of the two samples at (0.1, 0.1) comes first is left open, so their left validities
    // are added: 1 + 0 and 0 + 1 both give 1.
    const int32_t lefts = entries[1].left_eye_validity + entries[2].left_eye_validity;
    EXPECT_EQ(lefts, 1) << "valid and used (1) and valid but not used (0)";
}

TEST_F(CalibrationTest, RetrieveReportsTheSizeAndCopiesWhatFits) {
    const std::vector<uint8_t> data = blob({{0.5f, 0.5f, 0.5f, 0.5f, 1, 0.5f, 0.5f, 1}});
    connect("MRV40-000000152", [&](TrackerState& s) { s.calibration = data; });
    uint64_t size = 0;
    ASSERT_EQ(qalvo_calibration_retrieve(tracker_, nullptr, 0, &size), QALVO_STATUS_OK);
    EXPECT_EQ(size, data.size());
    std::vector<uint8_t> small(10);
    EXPECT_EQ(qalvo_calibration_retrieve(tracker_, small.data(), small.size(), &size), QALVO_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, data.size());
    std::vector<uint8_t> copy(data.size());
    ASSERT_EQ(qalvo_calibration_retrieve(tracker_, copy.data(), copy.size(), &size), QALVO_STATUS_OK);
    EXPECT_EQ(copy, data);
    // Applying the retrieved bytes must leave the tracker with the same data, which closes the
    // round trip.
    ASSERT_EQ(qalvo_calibration_apply(tracker_, copy.data(), copy.size()), QALVO_STATUS_OK);
    EXPECT_EQ(emulator_->state().calibration, data);

    // Six bytes are shorter than the 16 bytes that precede the table. Retrieving them succeeds
    // with size 0, and the 16-byte buffer rules out lack of room as the reason.
    emulator_->update_state([](TrackerState& s) { s.calibration = {1, 2, 3, 4, 5, 6}; });
    std::vector<uint8_t> six(16);
    EXPECT_EQ(qalvo_calibration_retrieve(tracker_, six.data(), six.size(), &size), QALVO_STATUS_OK);
    EXPECT_EQ(size, 0u);
}

}  // namespace
}  // namespace irvos::research::testing
