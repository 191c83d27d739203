// The research interface for a tracker's settings and calibration: the public records, the lists
// and results the library allocates, and the grouping of calibration samples into points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "research/internal/calibration_points.h"
#include "research/irvos_research.h"
#include "research/tests/tracker_fixture.h"

namespace irvos::research::testing {
namespace {

using irvos::testing::TrackerState;

// Checks the public settings and calibration calls against an emulated tracker, and the grouping
// of calibration samples without one. The grouping test builds its input with this helper, groups
// it and walks points and samples back against the input. The tracker tests connect first, call
// the public functions and then compare the answers with the emulator's log or state. Lists,
// results and strings that come back through an out pointer belong to the caller, so a test frees
// them with the matching free function once it has finished reading them.
QalvoCalibrationEntry entry(float x, float y, float left) {
    QalvoCalibrationEntry e{};
    e.position = {x, y};
    // The left value goes into both coordinates and serves as a sample number, so a test can tell
    // samples at equal positions apart. The right eye gets the opposite validity, so mixing up the
    // eyes would show.
    e.left_eye_position = {left, left};
    e.left_eye_validity = 1;
    e.right_eye_position = {left, 0.5f};
    e.right_eye_validity = -1;
    return e;
}

// A new point starts whenever the position differs from the one just before, not when it is new to
// the whole list. In A A B A the last A comes after B, so it forms a third point and the counts
// are 2, 1, 1.
TEST(CalibrationPointsTest, AdjacentEqualPositionsFormOnePoint) {
    // NaN differs from itself under float comparison, so two such neighbours must give two points.
    // A bytewise comparison in the grouping would merge them into one.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<QalvoCalibrationEntry> entries;
        std::vector<uint64_t> samples_per_point;
    };
    const Case cases[] = {
        {"A A B A", {entry(0.1f, 0.1f, 1), entry(0.1f, 0.1f, 2), entry(0.9f, 0.1f, 3), entry(0.1f, 0.1f, 4)}, {2, 1, 1}},
        {"same x, other y", {entry(0.1f, 0.1f, 1), entry(0.1f, 0.2f, 2)}, {1, 1}},
        {"NaN never equal", {entry(nan, 0.5f, 1), entry(nan, 0.5f, 2)}, {1, 1}},
        {"none", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IrvosResearchCalibrationResult result{};
        // The last case passes a count of 0, where data() of the empty vector may be null. That
        // must still succeed, with no points.
        ASSERT_EQ(group_calibration_entries(c.entries.data(), c.entries.size(), &result), QALVO_STATUS_OK);
        // Has to stop the test on a mismatch, because the loop below uses p as an index into
        // samples_per_point.
        ASSERT_EQ(result.point_count, c.samples_per_point.size());
        // Runs on across the points and is not reset. For A A B A the points begin at entries 0, 2
        // and 3.
        size_t at = 0;
        for (uint64_t p = 0; p < result.point_count; ++p) {
            const IrvosResearchCalibrationPoint& point = result.points[p];
            ASSERT_EQ(point.sample_count, c.samples_per_point[p]);
            // Bytes are compared because a NaN position would fail a float comparison even when it
            // was copied correctly.
            EXPECT_EQ(std::memcmp(&point.position, &c.entries[at].position, sizeof point.position), 0);
            for (uint64_t s = 0; s < point.sample_count; ++s, ++at) {
                // This x is the sample number set by entry, so a match shows that samples keep
                // their input order and none is lost or repeated.
                EXPECT_EQ(point.samples[s].left_eye_position.x, c.entries[at].left_eye_position.x);
                EXPECT_EQ(point.samples[s].left_eye_validity, 1);
                EXPECT_EQ(point.samples[s].right_eye_position.y, 0.5f);
                EXPECT_EQ(point.samples[s].right_eye_validity, -1);
            }
        }
        // The free function takes the heap record; move the points there.
        auto* owned = static_cast<IrvosResearchCalibrationResult*>(std::calloc(1, sizeof result));
        *owned = result;
        // The assignment above copied the points pointer, not the points. From here the heap
        // record owns them, and the local result must be neither freed nor read again.
        irvos_research_free_screen_based_calibration_result(owned);
    }
    // Freeing null must be harmless, so callers can free without checking first.
    irvos_research_free_screen_based_calibration_result(nullptr);
}

using ResearchInterfaceTest = EmulatedTrackerTest;

// 63 characters is the longest name accepted, which makes 64 bytes with the terminator. One
// character more is refused before anything is sent to the tracker.
TEST_F(ResearchInterfaceTest, ALongDeviceNameIsRefusedWithoutAWrite) {
    connect();
    // Taken after connecting, so the checks below depend on the difference and not on what the log
    // already held.
    const size_t writes = emulator_->log().count(1710);
    EXPECT_EQ(irvos_research_set_device_name(tracker_, std::string(64, 'n').c_str()), QALVO_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(emulator_->log().count(1710), writes);
    EXPECT_EQ(irvos_research_set_device_name(tracker_, std::string(63, 'n').c_str()), QALVO_STATUS_OK);
    EXPECT_EQ(emulator_->log().count(1710), writes + 1);
}

// The expected status is written as the number 10, which pins the value that callers see as well
// as the constant's name. Either argument being null is enough for a refusal.
TEST_F(ResearchInterfaceTest, NullArgumentsAnswerInvalidParameter) {
    connect();
    IrvosResearchCalibrationResult* result = nullptr;
    IrvosResearchCalibrationData* data = nullptr;
    IrvosResearchGazeOutputFrequencies* frequencies = nullptr;
    EXPECT_EQ(irvos_research_screen_based_calibration_compute_and_apply(nullptr, &result), 10);
    EXPECT_EQ(irvos_research_screen_based_calibration_compute_and_apply(tracker_, nullptr), 10);
    EXPECT_EQ(irvos_research_retrieve_calibration_data(nullptr, &data), 10);
    EXPECT_EQ(irvos_research_apply_calibration_data(tracker_, nullptr), 10);
    EXPECT_EQ(irvos_research_get_all_gaze_output_frequencies(tracker_, nullptr), 10);
    EXPECT_EQ(irvos_research_get_all_gaze_output_frequencies(nullptr, &frequencies), 10);
    EXPECT_EQ(irvos_research_set_display_area(tracker_, nullptr), 10);
    EXPECT_EQ(irvos_research_get_eye_tracking_mode(tracker_, nullptr), 10);
    // A refused call leaves the out pointer as it was, so there is nothing to free.
    EXPECT_EQ(result, nullptr);
}

// Two levels of success are kept apart here: the call itself answers OK, while the status inside
// the result says that the calibration failed. A caller has to look at both.
TEST_F(ResearchInterfaceTest, ARejectedComputeIsAFailedCalibrationWithoutPoints) {
    connect();
    ASSERT_EQ(irvos_research_screen_based_calibration_enter_calibration_mode(tracker_), QALVO_STATUS_OK);
    // No samples collected: the tracker rejects the compute.
    IrvosResearchCalibrationResult* result = nullptr;
    ASSERT_EQ(irvos_research_screen_based_calibration_compute_and_apply(tracker_, &result), QALVO_STATUS_OK);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->status, 0);
    EXPECT_EQ(result->point_count, 0u);
    EXPECT_EQ(result->points, nullptr);
    // A failed calibration still allocates its result record, so it has to be freed like a
    // successful one.
    irvos_research_free_screen_based_calibration_result(result);
    ASSERT_EQ(irvos_research_screen_based_calibration_leave_calibration_mode(tracker_), QALVO_STATUS_OK);
}

TEST_F(ResearchInterfaceTest, AFivePointCalibrationGivesGroupedPointsAndItsDataRoundTrips) {
    connect();
    const IrvosResearchPoint2D targets[] = {{0.5f, 0.5f}, {0.1f, 0.1f}, {0.1f, 0.9f}, {0.9f, 0.1f}, {0.9f, 0.9f}};
    ASSERT_EQ(irvos_research_screen_based_calibration_enter_calibration_mode(tracker_), QALVO_STATUS_OK);
    for (const IrvosResearchPoint2D& t : targets) {
        ASSERT_EQ(irvos_research_screen_based_calibration_collect_data(tracker_, t.x, t.y), QALVO_STATUS_OK);
    }
    IrvosResearchCalibrationResult* result = nullptr;
    ASSERT_EQ(irvos_research_screen_based_calibration_compute_and_apply(tracker_, &result), QALVO_STATUS_OK);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->status, 1);
    // The five targets all differ, so no two neighbouring samples from different targets can merge
    // and five points must come out.
    ASSERT_EQ(result->point_count, 5u);
    for (uint64_t p = 0; p < result->point_count; ++p) {
        EXPECT_GE(result->points[p].sample_count, 1u);
        // The order of the points is left open: a point passes when it lies within 1e-6 of some
        // target in both coordinates.
        bool targeted = false;
        for (const IrvosResearchPoint2D& t : targets) {
            targeted |= std::fabs(t.x - result->points[p].position.x) < 1e-6f &&
                        std::fabs(t.y - result->points[p].position.y) < 1e-6f;
        }
        EXPECT_TRUE(targeted) << result->points[p].position.x << ", " << result->points[p].position.y;
    }
    irvos_research_free_screen_based_calibration_result(result);
    ASSERT_EQ(irvos_research_screen_based_calibration_leave_calibration_mode(tracker_), QALVO_STATUS_OK);

    IrvosResearchCalibrationData* data = nullptr;
    ASSERT_EQ(irvos_research_retrieve_calibration_data(tracker_, &data), QALVO_STATUS_OK);
    ASSERT_NE(data, nullptr);
    // A copy taken before the state is cleared below. It is the reference both for the retrieved
    // data and for the state after applying it.
    const std::vector<uint8_t> stored = emulator_->state().calibration;
    ASSERT_EQ(data->size, stored.size());
    EXPECT_EQ(std::memcmp(data->data, stored.data(), stored.size()), 0);
    // Without the clearing, the comparison after the apply would hold even if the apply had
    // written nothing.
    emulator_->update_state([](TrackerState& s) { s.calibration.clear(); });
    ASSERT_EQ(irvos_research_apply_calibration_data(tracker_, data), QALVO_STATUS_OK);
    EXPECT_EQ(emulator_->state().calibration, stored);
    irvos_research_free_calibration_data(data);
}

TEST_F(ResearchInterfaceTest, SettingsListsAndDisplayAreaThroughThePublicRecords) {
    connect();
    IrvosResearchGazeOutputFrequencies* frequencies = nullptr;
    ASSERT_EQ(irvos_research_get_all_gaze_output_frequencies(tracker_, &frequencies), QALVO_STATUS_OK);
    ASSERT_NE(frequencies, nullptr);
    ASSERT_GE(frequencies->count, 1u);
    float current = 0;
    ASSERT_EQ(irvos_research_get_gaze_output_frequency(tracker_, &current), QALVO_STATUS_OK);
    bool listed = false;
    for (uint64_t i = 0; i < frequencies->count; ++i) {
        // Exact comparison is intended: the current frequency must be the very float that the list
        // offers, not one close to it.
        listed |= frequencies->frequencies[i] == current;
    }
    EXPECT_TRUE(listed) << current;
    irvos_research_free_gaze_output_frequencies(frequencies);

    IrvosResearchEyeTrackingModes* modes = nullptr;
    ASSERT_EQ(irvos_research_get_all_eye_tracking_modes(tracker_, &modes), QALVO_STATUS_OK);
    ASSERT_NE(modes, nullptr);
    ASSERT_GE(modes->count, 1u);
    char* mode = nullptr;
    ASSERT_EQ(irvos_research_get_eye_tracking_mode(tracker_, &mode), QALVO_STATUS_OK);
    bool known = false;
    for (uint64_t i = 0; i < modes->count; ++i) {
        // A mode name with its terminator must fit in 64 bytes, so 63 characters is the limit.
        EXPECT_LT(std::strlen(modes->modes[i]), 64u);
        known |= std::strcmp(modes->modes[i], mode) == 0;
    }
    EXPECT_TRUE(known) << mode;
    // Uses a string inside the list, so the list may be freed only after this call.
    EXPECT_EQ(irvos_research_set_eye_tracking_mode(tracker_, modes->modes[0]), QALVO_STATUS_OK);
    EXPECT_EQ(irvos_research_set_eye_tracking_mode(tracker_, "no such mode"), QALVO_STATUS_INVALID_PARAMETER);
    irvos_research_free_string(mode);
    irvos_research_free_eye_tracking_modes(modes);

    IrvosResearchDisplayArea area{};
    area.top_left = {-250, 300, 50};
    area.bottom_left = {-250, 20, 80};
    area.top_right = {250, 300, 50};
    area.bottom_right = {999, 999, 999};  // not used by the write
    ASSERT_EQ(irvos_research_set_display_area(tracker_, &area), QALVO_STATUS_OK);
    IrvosResearchDisplayArea read{};
    ASSERT_EQ(irvos_research_get_display_area(tracker_, &read), QALVO_STATUS_OK);
    EXPECT_FLOAT_EQ(read.top_left.x, -250);
    EXPECT_FLOAT_EQ(read.bottom_left.z, 80);
    EXPECT_FLOAT_EQ(read.top_right.x, 250);
    // The fourth corner comes from the other three: x is -250 + (250 - (-250)) = 250 and y is 20 +
    // (300 - 300) = 20. The 999 given above must not come back.
    EXPECT_FLOAT_EQ(read.bottom_right.x, 250);
    EXPECT_FLOAT_EQ(read.bottom_right.y, 20);
    // The width was left at zero in the written record, so 500 must come from the corners: 250 -
    // (-250).
    EXPECT_FLOAT_EQ(read.width, 500);
}

}  // namespace
}  // namespace irvos::research::testing
