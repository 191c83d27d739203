// The head-pose wrapper and the head-pose thread over a stand-in for the face tracker whose
// angles (degrees) and position (centimetres) a test sets.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "vys/src/platform_module_morv/kelpa.h"
#include "vys/src/platform_module_morv/tests/record_fixture.h"
#include "vys/src/platform_module_morv/tests/zvr_stub.h"

namespace irvos::platmod::testing {
namespace {

class HeadPose : public ::testing::Test {
protected:
    void SetUp() override { zvr_stub_reset(); }
    void TearDown() override { zvr_stub_reset(); }
};

TEST_F(HeadPose, TheCameraOffsetFollowsTheModelCodeOfTheSerialNumber) {
    struct Case {
        const char* serial;
        uint32_t offset_mm;
    };
    // In these cases 65 comes only with "Morv" in exactly that case followed by A, E or K.
    // "MorvI-0001" has another letter, "morvA-0001" a lower-case m, and "Morv" ends before the
    // letter; these, the empty text and null all fall back to 30.
    const Case cases[] = {
        {"MorvA-0001", 65}, {"MorvE12345", 65}, {"MorvK", 65},  {"MorvI-0001", 30}, {"morvA-0001", 30},
        {"MRV40-000000001", 30}, {"Morv", 30},  {"", 30},      {nullptr, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial != nullptr ? c.serial : "(null)");
        EXPECT_EQ(camera_x_offset_for(c.serial), c.offset_mm);
    }
}

TEST_F(HeadPose, AnglesBecomeRadiansAndThePositionMillimetresOnTheTrackersAxes) {
    ZvrStubAnswers answers;
    answers.pitch_degrees = 10;
    answers.yaw_degrees = -20;
    answers.roll_degrees = 5;
    answers.position_cm[0] = 1.5f;
    answers.position_cm[1] = -2;
    answers.position_cm[2] = 60;
    zvr_stub_set(answers);
    std::vector<uint8_t> pixels(8 * 6, 0);
    // Row 3, column 4 of the 8 by 6 image is byte 3 * 8 + 4 = 28. It is the only non-zero pixel,
    // so finding 77 at the centre later shows that rows and columns were not swapped.
    pixels[3 * 8 + 4] = 77;  // the middle pixel
    float position[3] = {};
    float rotation[3] = {};
    ASSERT_EQ(kelpa_headpose({8, 6, pixels.data()}, 30, position, rotation), KELPA_ERROR_NO_ERROR);
    // Pitch and yaw change sign while roll keeps it: 10 degrees gives -0.1745 rad, -20 gives
    // 0.3491 and 5 gives 0.0873.
    EXPECT_FLOAT_EQ(rotation[0], -0.17453292f);
    EXPECT_FLOAT_EQ(rotation[1], 0.34906584f);
    EXPECT_FLOAT_EQ(rotation[2], 0.08726646f);
    // x and y change sign too, and the camera offset is added to x: 1.5 cm is 15 mm, so 30 - 15 =
    // 15. y goes from -2 cm to 20 mm, and z keeps its sign, 60 cm becoming 600 mm.
    EXPECT_FLOAT_EQ(position[0], 15);
    EXPECT_FLOAT_EQ(position[1], 20);
    EXPECT_FLOAT_EQ(position[2], 600);
    // The face tracker got the grey image as a colour frame of the same size.
    const ZvrStubCalls calls = zvr_stub_calls();
    EXPECT_EQ(calls.last_channels, 3);
    EXPECT_EQ(calls.last_rows, 6);
    EXPECT_EQ(calls.last_cols, 8);
    EXPECT_EQ(calls.last_centre_grey, 77);

    // A face at x = 0 is reported at the camera's offset.
    answers.position_cm[0] = 0;
    zvr_stub_set(answers);
    for (const uint32_t offset : {30u, 65u}) {
        ASSERT_EQ(kelpa_headpose({8, 6, pixels.data()}, offset, position, rotation), KELPA_ERROR_NO_ERROR);
        EXPECT_FLOAT_EQ(position[0], static_cast<float>(offset));
    }
}

TEST_F(HeadPose, AFrameWithoutATrackedFaceLeavesTheOutputsAlone) {
    ZvrStubAnswers answers;
    answers.process_result = -50;  // no face
    answers.pitch_degrees = 10;
    zvr_stub_set(answers);
    std::vector<uint8_t> pixels(8 * 6, 0);
    // The start values are distinct and non-zero, so clearing the outputs would show just as
    // writing an estimate would.
    float position[3] = {1, 2, 3};
    float rotation[3] = {4, 5, 6};
    EXPECT_EQ(kelpa_headpose({8, 6, pixels.data()}, 30, position, rotation), KELPA_ERROR_INTERNAL);
    EXPECT_EQ(position[0], 1);
    EXPECT_EQ(rotation[0], 4);
    EXPECT_EQ(kelpa_headpose({8, 6, nullptr}, 30, position, rotation), KELPA_ERROR_INTERNAL);
}

TEST_F(HeadPose, InitialisationLoadsTheModelBesideTheProgramOrSaysItCouldNot) {
    RecordFixture fixture;
    ASSERT_EQ(kelpa_initialize({kelpa_log_func, &fixture.module}), KELPA_ERROR_NO_ERROR);
    ZvrStubCalls calls = zvr_stub_calls();
    EXPECT_EQ(calls.model_folder, "/stub/program/folder/model/");
    EXPECT_EQ(calls.smooth_on, 1);
    EXPECT_TRUE(fixture.lines().empty());

    ZvrStubAnswers answers;
    answers.init_succeeds = false;
    zvr_stub_set(answers);
    EXPECT_EQ(kelpa_initialize({kelpa_log_func, &fixture.module}), KELPA_ERROR_INTERNAL);
    ASSERT_EQ(fixture.lines().size(), 1u);
    const std::string line = fixture.lines()[0];
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The source line number between the two checked pieces is left open, since it moves with
    // edits to kelpa.cpp.
    EXPECT_EQ(line.rfind("kelpa.cpp(", 0), 0u) << line;
    EXPECT_NE(line.find("): error \"KELPA_ERROR_INTERNAL\" (00000002) in function \"kelpa_initialize\""),
              std::string::npos)
        << line;
    EXPECT_EQ(zvr_stub_calls().smooth_on, 1);

    // A second module hears its own failure.
    RecordFixture other;
    EXPECT_EQ(kelpa_initialize({kelpa_log_func, &other.module}), KELPA_ERROR_INTERNAL);
    EXPECT_EQ(other.lines().size(), 1u);
    EXPECT_EQ(fixture.lines().size(), 1u);
}

// The record's head-pose thread, started as start_threads starts it, fed through the image
// receiver.
class HeadPoseThread : public HeadPose {
protected:
    // The record is filled and its events exist before the thread starts, because the thread is
    // handed this record. A failed ASSERT here skips the test body but TearDown still runs, so
    // stop has to cope with handles that are null.
    void SetUp() override {
        HeadPose::SetUp();
        record = fixture.record;
        record->camera_x_offset_mm = 30;
        record->clock_offset_us = 1'000'000;
        record->head_pose_callback = keep;
        record->head_pose_context = this;
        sif_context* os = fixture.module.os_context;
        record->image_event = sif_event_create(os, 1);
        record->head_pose_exit_event = sif_event_create(os, 1);
        ASSERT_NE(record->image_event, nullptr);
        ASSERT_NE(record->head_pose_exit_event, nullptr);
        // As a connection leaves them: both slots seen, so only new images give records.
        record->image_slots[0].processed = 1;
        record->image_slots[1].processed = 1;
        record->head_pose_thread =
            sif_thread_create(os, head_pose_processing_func, nullptr, "headpose processing_thread", record);
        ASSERT_NE(record->head_pose_thread, nullptr);
    }
    void TearDown() override {
        stop();
        HeadPose::TearDown();
    }
    // Each handle is cleared after use, so a test may stop the thread itself and the second call
    // from TearDown does nothing. The events are destroyed after the join, when the thread can no
    // longer touch them.
    void stop() {
        if (record->head_pose_thread != nullptr) {
            sif_simp_event_signal(record->head_pose_exit_event);
            sif_thread_join(record->head_pose_thread);
            record->head_pose_thread = nullptr;
        }
        if (record->image_event != nullptr) sif_event_destroy(record->image_event);
        if (record->head_pose_exit_event != nullptr) sif_event_destroy(record->head_pose_exit_event);
        record->image_event = nullptr;
        record->head_pose_exit_event = nullptr;
    }

    // The context is the fixture that SetUp stored in the record. The inner scope releases the
    // mutex before notify, so a waiter woken by it can call seen() without blocking on this
    // callback.
    static void keep(const platmod_head_pose_t* pose, void* context) {
        auto* self = static_cast<HeadPoseThread*>(context);
        {
            std::lock_guard lock(self->mutex);
            self->poses.push_back(*pose);
        }
        self->fixture.notify();
    }
    // Returns a copy, so a test can index it while the thread goes on appending to poses.
    std::vector<platmod_head_pose_t> seen() {
        std::lock_guard lock(mutex);
        return poses;
    }
    void send_image(int64_t tracker_time_us) {
        std::vector<uint8_t> pixels(16 * 12, 100);
        const tracker_image_t image{tracker_time_us, 8, 16, 12, pixels.size()};
        ASSERT_EQ(receive_image(record, &image, pixels.data()), 1);
    }

    RecordFixture fixture;
    platmod_device_t* record = nullptr;
    std::mutex mutex;
    std::vector<platmod_head_pose_t> poses;
};

TEST_F(HeadPoseThread, EachImageGivesOneRecordStampedWithItsSystemTime) {
    ZvrStubAnswers answers;
    answers.pitch_degrees = 10;
    answers.yaw_degrees = -20;
    answers.roll_degrees = 5;
    answers.position_cm[0] = 1.5f;
    answers.position_cm[1] = -2;
    answers.position_cm[2] = 60;
    zvr_stub_set(answers);
    send_image(5'000);
    // A fatal check, because the next line indexes the first record and would read past the end of
    // an empty vector.
    ASSERT_TRUE(fixture.wait_until([&] { return !seen().empty(); }));
    const platmod_head_pose_t pose = seen()[0];
    // The tracker time plus the record's clock offset: 5,000 + 1,000,000 = 1,005,000.
    EXPECT_EQ(pose.timestamp_us, 1'005'000);
    EXPECT_EQ(pose.position_validity, 1u);
    for (const uint32_t validity : pose.rotation_validity_xyz) EXPECT_EQ(validity, 1u);
    EXPECT_FLOAT_EQ(pose.position_xyz[0], 15);
    EXPECT_FLOAT_EQ(pose.position_xyz[1], 20);
    EXPECT_FLOAT_EQ(pose.position_xyz[2], 600);
    EXPECT_FLOAT_EQ(pose.rotation_xyz[0], -0.17453292f);
    EXPECT_FLOAT_EQ(pose.rotation_xyz[1], 0.34906584f);
    EXPECT_FLOAT_EQ(pose.rotation_xyz[2], 0.08726646f);

    // No face: an invalid record, all zero but its time.
    answers.process_result = 0;
    zvr_stub_set(answers);
    send_image(6'000);
    ASSERT_TRUE(fixture.wait_until([&] { return seen().size() >= 2; }));
    const platmod_head_pose_t lost = seen()[1];
    EXPECT_EQ(lost.timestamp_us, 1'006'000);
    platmod_head_pose_t invalid{};
    // Only the time is carried over from the received record, having been checked on its own
    // above, so the comparison demands zero for both validities and all angles and coordinates.
    invalid.timestamp_us = lost.timestamp_us;
    EXPECT_EQ(std::memcmp(&lost, &invalid, sizeof lost), 0);

    // Without new images the thread only waits: no record, one estimate per image.
    stop();
    // The thread has been joined, so these counts are final. The frame without a face counts as
    // processed too, which makes two estimates for two images.
    EXPECT_EQ(seen().size(), 2u);
    EXPECT_EQ(zvr_stub_calls().processed, 2);
    EXPECT_FALSE(fixture.logged("starvation"));
}

}  // namespace
}  // namespace irvos::platmod::testing
