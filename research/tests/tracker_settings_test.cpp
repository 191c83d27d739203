// A tracker's settings through the internal layer against the emulator: display area and its
// derived fields, head-mounted trackers, track box corners, name, gaze output frequency with the
// library's own notification, and eye tracking modes.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "research/internal/eyetracker_cache.h"
#include "research/internal/internal_notifications.h"
#include "research/internal/tracker_settings.h"
#include "research/qalvo.h"
#include "research/tests/tracker_fixture.h"

namespace irvos::research::testing {
namespace {

using irvos::testing::OperationFault;
using irvos::testing::Point3;
using irvos::testing::TrackerState;

// The tests drive a tracker's settings from both ends: they call the qalvo_ functions on tracker_
// and compare the answers with the state and the request log that the emulator keeps. connect()
// starts the emulator and then the library and fills tracker_, so calls that need a tracker come
// after it. Its optional function shapes the tracker's state before the start, while update_state
// and set_fault act on the running emulator. The two parameterised suites vary the serial number
// alone. The frequency test also collects the library's own notifications, through a plain
// function that finds its list by a global pointer.
constexpr uint32_t kUnknownOperation = 0x20000500;

// EXPECT_FLOAT_EQ allows a few units in the last place, which computed corners may need. A
// mismatch does not end the test, so a wrong point shows all its wrong coordinates at once.
void expect_point(const IrvosResearchPoint3D& p, float x, float y, float z) {
    EXPECT_FLOAT_EQ(p.x, x);
    EXPECT_FLOAT_EQ(p.y, y);
    EXPECT_FLOAT_EQ(p.z, z);
}

using TrackerSettingsTest = EmulatedTrackerTest;

// The fourth corner is not stored by the tracker but follows from the other three: top right +
// bottom left - top left, here (20, 10, 0) + (0, 0, 0) - (0, 10, 0) = (20, 0, 0).
TEST_F(TrackerSettingsTest, DisplayAreaReadsWithDerivedFieldsAndWritesTheThreeCorners) {
    connect("MRV40-000000140", [](TrackerState& s) {
        // The emulator's order is top left, top right, bottom left. The coordinate functions below
        // use top left, bottom left, top right, so the two lists must not be copied into each
        // other.
        s.display_area = {{0, 10, 0}, {20, 10, 0}, {0, 0, 0}};
    });
    IrvosResearchDisplayArea area{};
    ASSERT_EQ(qalvo_get_display_area(tracker_, &area), QALVO_STATUS_OK);
    EXPECT_FLOAT_EQ(area.width, 20);
    EXPECT_FLOAT_EQ(area.height, 10);
    expect_point(area.bottom_right, 20, 0, 0);
    expect_point(area.top_left, 0, 10, 0);
    expect_point(area.top_right, 20, 10, 0);
    expect_point(area.bottom_left, 0, 0, 0);

    // The last two corners differ in every coordinate, so swapping them on the way to the tracker
    // cannot go unnoticed.
    const IrvosResearchPoint3D written[3] = {{-100, 200, 5}, {-100, 0, 1}, {100, 200, 5}};  // tl, bl, tr
    ASSERT_EQ(qalvo_set_display_area_coordinates(tracker_, written), QALVO_STATUS_OK);
    const auto state = emulator_->state().display_area;
    EXPECT_EQ(state.top_left, (Point3{-100, 200, 5}));
    EXPECT_EQ(state.bottom_left, (Point3{-100, 0, 1}));
    EXPECT_EQ(state.top_right, (Point3{100, 200, 5}));
    IrvosResearchPoint3D read[3]{};
    ASSERT_EQ(qalvo_get_display_area_coordinates(tracker_, read), QALVO_STATUS_OK);
    // Compares bytes, so the round trip has to be exact. Small whole numbers such as -100 and 200
    // allow that, as a float holds them without rounding.
    EXPECT_EQ(std::memcmp(read, written, sizeof read), 0);
}

// Calls the conversion directly and needs no tracker. The left edge runs from (0, 4, 3) to the
// origin, so its length is sqrt(16 + 9) = 5; taking the y difference alone would give 4. The top
// edge is (5, 0, 0), which gives width 5 and, added to the bottom left corner, the bottom right
// one.
TEST_F(TrackerSettingsTest, DerivedFieldsOfATiltedArea) {
    IrvosResearchDisplayArea area{};
    display_area_convert_coordinates_to_display_area({0, 4, 3}, {0, 0, 0}, {5, 4, 3}, &area);
    EXPECT_FLOAT_EQ(area.height, 5);
    EXPECT_FLOAT_EQ(area.width, 5);
    expect_point(area.bottom_right, 5, 0, 0);
}

// One serial number with the status expected from each of the two reads. In both rows below one
// read succeeds and the other is not supported.
struct HeadMountedCase {
    const char* serial;
    IrvosResearchStatus display_area;
    IrvosResearchStatus lens;
};

class HeadMountedTest : public EmulatedTrackerTest, public ::testing::WithParamInterface<HeadMountedCase> {};

TEST_P(HeadMountedTest, SerialNumberDecidesWhichOfDisplayAreaAndLensIsRead) {
    // Only the serial number is passed on, so the test sets up no other difference between the two
    // rows.
    connect(GetParam().serial);
    IrvosResearchDisplayArea area{};
    EXPECT_EQ(qalvo_get_display_area(tracker_, &area), GetParam().display_area);
    IrvosResearchHMDLensConfiguration lens{};
    EXPECT_EQ(qalvo_get_hmd_lens_configuration(tracker_, &lens), GetParam().lens);
    // The points are compared only where the read succeeded. The test sets no lens positions
    // itself, so the values are the ones the emulator starts with.
    if (GetParam().lens == QALVO_STATUS_OK) {
        expect_point(lens.left, -32, 0, 15);
        expect_point(lens.right, 32, 0, 15);
    }
    // Writing the lens configuration makes no serial number test.
    const IrvosResearchHMDLensConfiguration written{{-30, 1, 14}, {30, 1, 14}};
    EXPECT_EQ(qalvo_set_hmd_lens_configuration(tracker_, &written), QALVO_STATUS_OK);
    // Index 1 in the emulator is the right lens, the second point of `written`.
    EXPECT_EQ(emulator_->state().lens[1], (Point3{30, 1, 14}));
}

INSTANTIATE_TEST_SUITE_P(Serials, HeadMountedTest,
                         ::testing::Values(HeadMountedCase{"VR4U1-000000141", QALVO_STATUS_VY_NOT_SUPPORTED,
                                                           QALVO_STATUS_OK},
                                           HeadMountedCase{"MRV40-000000142", QALVO_STATUS_OK,
                                                           QALVO_STATUS_VY_NOT_SUPPORTED}));

TEST_F(TrackerSettingsTest, TrackBoxCornersInResearchOrder) {
    connect();
    IrvosResearchTrackBox box{};
    ASSERT_EQ(qalvo_get_track_box(tracker_, &box), QALVO_STATUS_OK);
    const auto client = emulator_->state().track_box;
    // from[i] is the tracker's index for research corner i: corner 0 is the tracker's 6, corner 4
    // its 2 and corner 7 its 0. Each of 0 to 7 occurs once, so no corner is lost or doubled.
    const int from[8] = {6, 7, 5, 4, 2, 3, 1, 0};
    for (int i = 0; i < 8; ++i) {
        const Point3& c = client[static_cast<size_t>(from[i])];
        expect_point(box.corners[i], static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z));
    }
}

TEST_F(TrackerSettingsTest, DeviceNameTakenIsKeptAndOneRefusedAnswersOperationFailed) {
    connect();
    ASSERT_EQ(qalvo_set_device_name(tracker_, "Lab tracker"), QALVO_STATUS_OK);
    char name[IRVOS_RESEARCH_PROPERTY_SIZE] = {};
    // Property 1 holds the name. Reading it back shows that the library answers with the new name,
    // and the check of the emulator's state shows that the tracker has it as well.
    ASSERT_EQ(qalvo_get_property(tracker_, 1, name), QALVO_STATUS_OK);
    EXPECT_STREQ(name, "Lab tracker");
    EXPECT_EQ(emulator_->state().name, "Lab tracker");

    // From here on the tracker itself turns a new name down. The library may take over a name only
    // after the tracker has accepted it; otherwise the next read would return "Another name".
    emulator_->update_state([](TrackerState& s) { s.name_fixed = true; });
    EXPECT_EQ(qalvo_set_device_name(tracker_, "Another name"), QALVO_STATUS_VY_OPERATION_FAILED);
    ASSERT_EQ(qalvo_get_property(tracker_, 1, name), QALVO_STATUS_OK);
    EXPECT_STREQ(name, "Lab tracker") << "a name the tracker did not take is not kept";

    // A name of 64 characters and a null one are invalid parameters, a different answer from the
    // operation failed that stands for the tracker's own refusal.
    EXPECT_EQ(qalvo_set_device_name(tracker_, std::string(64, 'n').c_str()), QALVO_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(qalvo_set_device_name(tracker_, nullptr), QALVO_STATUS_INVALID_PARAMETER);
}

// The library's own notifications of the tracker, as the notification stream's receiver gets them.
struct Raised {
    // Guards the list between the receiver, which adds to it, and the test, which polls it
    // meanwhile.
    std::mutex mutex;
    std::vector<IrvosResearchNotification> notifications;
};
// The receiver has no argument for data of the caller, so it reaches the list through this
// pointer. It is used without a null check and therefore has to be set before the receiver is
// registered.
Raised* raised = nullptr;
void receive_raised(IrvosResearchNotification* notification, int32_t) {
    const std::lock_guard lock(raised->mutex);
    // Stores a copy, so the test does not depend on the pointer once the receiver has returned.
    raised->notifications.push_back(*notification);
}

// `notified` tells whether this model's change to 60 is expected to raise the library's own
// notification.
struct FrequencyCase {
    const char* serial;
    bool notified;
};

class FrequencyTest : public EmulatedTrackerTest, public ::testing::WithParamInterface<FrequencyCase> {};

TEST_P(FrequencyTest, OnlyTheSettingsModelGetsTheLibrarysNotificationAndOnlyForANewValue) {
    Raised seen;
    raised = &seen;
    connect(GetParam().serial);
    // The internal functions take the tracker object, not the program's handle, hence the resolve.
    // 9001 is the id under which the callback is removed again at the end.
    ASSERT_EQ(add_internal_notification_callback(9001, eyetrackercache_resolve(tracker_), receive_raised),
              QALVO_STATUS_OK);
    float current = 0;
    ASSERT_EQ(qalvo_get_gaze_output_frequency(tracker_, &current), QALVO_STATUS_OK);
    EXPECT_FLOAT_EQ(current, 120);
    EXPECT_EQ(qalvo_set_gaze_output_frequency(tracker_, 120), QALVO_STATUS_OK);
    // This has to be read before 60 is written. A sum of 0 means that neither of the two requests
    // reached the emulator.
    EXPECT_EQ(emulator_->log().count(1620) + emulator_->log().count(1660), 0u) << "the same value is not written";
    ASSERT_EQ(qalvo_set_gaze_output_frequency(tracker_, 60), QALVO_STATUS_OK);
    ASSERT_EQ(qalvo_get_gaze_output_frequency(tracker_, &current), QALVO_STATUS_OK);
    EXPECT_FLOAT_EQ(current, 60);
    // A value the tracker does not take must leave no notification either; the count further down
    // would show one.
    EXPECT_EQ(qalvo_set_gaze_output_frequency(tracker_, 61), QALVO_STATUS_VY_INVALID_PARAMETER);
    // A marker through the same queue: everything raised before it has been delivered.
    IrvosResearchNotification marker{};
    marker.notification_type = IRVOS_RESEARCH_NOTIFICATION_INTERNAL;
    report_notification(eyetrackercache_resolve(tracker_), marker);
    ASSERT_TRUE(eventually([&] {
        const std::lock_guard lock(seen.mutex);
        // The lock is taken anew for each try, so the receiver can add between two of them. The
        // empty test has to come first, because back() needs an element.
        return !seen.notifications.empty() &&
               seen.notifications.back().notification_type == IRVOS_RESEARCH_NOTIFICATION_INTERNAL;
    }));
    const std::lock_guard lock(seen.mutex);
    // With a notified model the list is the change to 60 and then the marker, so 2; otherwise it
    // is the marker alone, so 1. An entry for the repeated 120 or the refused 61 would make it
    // longer.
    ASSERT_EQ(seen.notifications.size(), GetParam().notified ? 2u : 1u);
    if (GetParam().notified) {
        EXPECT_EQ(seen.notifications[0].notification_type, IRVOS_RESEARCH_NOTIFICATION_GAZE_OUTPUT_FREQUENCY_CHANGED);
        EXPECT_FLOAT_EQ(seen.notifications[0].value.output_frequency, 60);
    }
    remove_internal_notification_callback(9001);
    raised = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Models, FrequencyTest,
                         ::testing::Values(FrequencyCase{"MRV41-000000143", true},
                                           FrequencyCase{"MRV40-000000144", false}));

TEST_F(TrackerSettingsTest, FrequencyListCountsEveryOneAndAnswersTooSmallForAShortArray) {
    connect();
    int32_t count = 0;
    // A null array of size 0 only asks for the number of frequencies.
    ASSERT_EQ(qalvo_get_all_gaze_output_frequencies(tracker_, nullptr, 0, &count), QALVO_STATUS_OK);
    EXPECT_EQ(count, 6);
    float two[2] = {};
    EXPECT_EQ(qalvo_get_all_gaze_output_frequencies(tracker_, two, 2, &count), QALVO_STATUS_BUFFER_TOO_SMALL);
    // Even when the array is too small the count is the full 6, not the 2 that would fit, so a
    // caller knows what size to come back with.
    EXPECT_EQ(count, 6);
    std::vector<float> all(6);
    ASSERT_EQ(qalvo_get_all_gaze_output_frequencies(tracker_, all.data(), 6, &count), QALVO_STATUS_OK);
    EXPECT_EQ(all, (std::vector<float>{30, 60, 120, 250, 600, 1200}));
}

TEST_F(TrackerSettingsTest, FaceTypesAreTheModesWhereTheTrackerHasThem) {
    // This capability makes the library offer the face types as modes. It is set before the
    // emulator starts, so the library sees it from its first connection on.
    connect("MRV40-000000145", [](TrackerState& s) { s.capabilities[4] = "true"; });
    char one[1][QALVO_EYE_TRACKING_MODE_SIZE] = {};
    int32_t count = 0;
    EXPECT_EQ(qalvo_get_all_eye_tracking_modes(tracker_, one, 1, &count), QALVO_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3);
    // The one slot there is gets filled although the answer is too small.
    EXPECT_STREQ(one[0], "standard");
    char mode[QALVO_EYE_TRACKING_MODE_SIZE] = {};
    ASSERT_EQ(qalvo_get_eye_tracking_mode(tracker_, mode), QALVO_STATUS_OK);
    EXPECT_STREQ(mode, "standard");
    ASSERT_EQ(qalvo_set_eye_tracking_mode(tracker_, "wide"), QALVO_STATUS_OK);
    EXPECT_EQ(emulator_->state().face_type, "wide");
    // A mode has to be one this tracker lists, otherwise the answer is an invalid parameter, as it
    // is for null.
    EXPECT_EQ(qalvo_set_eye_tracking_mode(tracker_, "bright_light"), QALVO_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(qalvo_set_eye_tracking_mode(tracker_, nullptr), QALVO_STATUS_INVALID_PARAMETER);
}

TEST_F(TrackerSettingsTest, IlluminationModesOtherwise) {
    connect();
    char three[3][QALVO_EYE_TRACKING_MODE_SIZE] = {};
    int32_t count = 0;
    ASSERT_EQ(qalvo_get_all_eye_tracking_modes(tracker_, three, 3, &count), QALVO_STATUS_OK);
    EXPECT_EQ(count, 3);
    EXPECT_STREQ(three[2], "dark");
    ASSERT_EQ(qalvo_set_eye_tracking_mode(tracker_, "dark"), QALVO_STATUS_OK);
    // Without the face type capability the same setter changes the illumination mode in the
    // tracker.
    EXPECT_EQ(emulator_->state().illumination_mode, "dark");
}

TEST_F(TrackerSettingsTest, ATrackerWithoutModesHasOnlyDefaultAndKeepsIt) {
    connect();
    OperationFault unknown;
    unknown.status = kUnknownOperation;
    // With both requests answered as unknown, the library does not pass the error on but offers
    // the single mode "Default".
    emulator_->set_fault(2010, unknown);
    emulator_->set_fault(2030, unknown);
    char slots[2][QALVO_EYE_TRACKING_MODE_SIZE] = {};
    int32_t count = 0;
    ASSERT_EQ(qalvo_get_all_eye_tracking_modes(tracker_, slots, 2, &count), QALVO_STATUS_OK) << log().all();
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(slots[0], "Default");
    EXPECT_EQ(qalvo_get_all_eye_tracking_modes(tracker_, nullptr, 0, &count), QALVO_STATUS_OK);
    // No slots with a real array is an array too small for 1 mode, while no slots with a null one,
    // just above, is a plain question for the count.
    EXPECT_EQ(qalvo_get_all_eye_tracking_modes(tracker_, slots, 0, &count), QALVO_STATUS_BUFFER_TOO_SMALL);
    char mode[QALVO_EYE_TRACKING_MODE_SIZE] = {};
    ASSERT_EQ(qalvo_get_eye_tracking_mode(tracker_, mode), QALVO_STATUS_OK);
    EXPECT_STREQ(mode, "Default");
    EXPECT_EQ(qalvo_set_eye_tracking_mode(tracker_, "Default"), QALVO_STATUS_OK);
    EXPECT_EQ(qalvo_set_eye_tracking_mode(tracker_, "dark"), QALVO_STATUS_INVALID_PARAMETER);
    // Request 2020 never reached the tracker: "Default" was accepted and "dark" refused within the
    // library.
    EXPECT_EQ(emulator_->log().count(2020), 0u);
}

TEST_F(TrackerSettingsTest, ChecksBeforeAnyWork) {
    IrvosResearchTrackBox box{};
    // The library is not started yet. The handle is not null but made up, and the answer shows
    // that the started check comes before any look at the handle.
    EXPECT_EQ(qalvo_get_track_box(reinterpret_cast<IrvosResearchEyeTracker>(&box), &box),
              QALVO_STATUS_NOT_INITIALIZED);
    connect();
    EXPECT_EQ(qalvo_get_track_box(tracker_, nullptr), QALVO_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(qalvo_get_track_box(nullptr, &box), QALVO_STATUS_INVALID_PARAMETER);
    char text[QALVO_STATE_STRING_SIZE] = {};
    EXPECT_EQ(qalvo_get_state_string(tracker_, 2, text), QALVO_STATUS_INVALID_PARAMETER);
}

}  // namespace
}  // namespace irvos::research::testing
