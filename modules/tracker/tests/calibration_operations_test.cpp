// The itp tracker's calibration steps against the tracker emulator: each step's request and
// answer, the per-eye and 3D steps' protocol gates, eye values, the send buffer that grows for a
// calibration blob, and the longer answer limits of the slow steps.
#include <gtest/gtest.h>

#include <functional>

#include "modules/tracker/tests/counting_allocator.h"
#include "modules/tracker/tests/emulator_harness.h"

namespace irvos::tracker::testing {
namespace {

using irvos::testing::TrackerEmulatorConfig;
using std::chrono::milliseconds;

using Blobs = std::vector<std::vector<uint8_t>>;

// Runs calibration steps through the public tracker functions against an emulator and compares the
// returned error, the request the emulator recorded and the lines the harness logged. The emulator
// has to be started before the tracker connects to it. expect_numbers looks at the latest request
// of an operation, so it must follow the call it checks. Faults set on the emulator with times = 1
// bend or delay a single answer, which is how odd values and slow steps are produced.
class CalibrationOperations : public EmulatorTracker {
protected:
    // The sizes are asserted first because the loop indexes expected by the length of sent. A
    // mismatch ends only this helper, and the calling test goes on.
    void expect_numbers(uint32_t operation, const std::vector<double>& expected) {
        const std::vector<double> sent = last_request(operation).numbers;
        ASSERT_EQ(sent.size(), expected.size());
        for (size_t i = 0; i < sent.size(); ++i) EXPECT_NEAR(sent[i], expected[i], 1e-6) << i;
    }
};

// A whole calibration in the order a client runs it, each step with the request it sends.
TEST_F(CalibrationOperations, EveryStepSendsItsRequestAndReadsTheAnswer) {
    start();
    connect();
    tracker_t* const t = harness.tracker;
    // Both start at 0, which is neither left (1) nor both (3), so the checks after the loop can
    // pass only if the calls wrote them.
    tracker_enabled_eye_t collected = 0, calibrated = 0;
    Blobs retrieved;
    struct Row {
        const char* name;
        uint32_t operation;
        std::function<tracker_error_t()> call;
        std::vector<double> numbers;
    };
    // The rows share one tracker and run in this order, so a row depends on the state the earlier
    // ones left: a point is added again after clear so that computing has one to work on, and the
    // last stop ends the run that start_ex began. Operation 1080 serves two rows: its third number
    // is 3 when no eye is named and 1 for the left eye.
    const std::vector<Row> rows{
        {"start", 1010, [&] { return tracker_calibration_start(t); }, {}},
        {"add_point", 1030, [&] { return tracker_calibration_add_point(t, 0.1f, 0.2f); }, {0.1f, 0.2f, 3}},
        {"add_point_3d", 1031, [&] { return tracker_calibration_add_point_3d(t, 10, -20, 600); }, {10, -20, 600, 3}},
        {"add_point_per_eye", 1032,
         [&] { return tracker_calibration_add_point_per_eye(t, 0.5f, 0.5f, TRACKER_ENABLED_EYE_LEFT, &collected); },
         {0.5, 0.5, 1}},
        {"remove_point", 1080, [&] { return tracker_calibration_remove_point(t, 0.1f, 0.2f); }, {0.1f, 0.2f, 3}},
        {"remove_point_3d", 1081, [&] { return tracker_calibration_remove_point_3d(t, 10, -20, 600); },
         {10, -20, 600, 3}},
        {"remove_point_per_eye", 1080,
         [&] { return tracker_calibration_remove_point_per_eye(t, 0.5f, 0.5f, TRACKER_ENABLED_EYE_LEFT); },
         {0.5, 0.5, 1}},
        {"clear", 1060, [&] { return tracker_calibration_clear(t); }, {}},
        {"add_point again", 1030, [&] { return tracker_calibration_add_point(t, 0.7f, 0.3f); }, {0.7f, 0.3f, 3}},
        {"compute_and_apply", 1070, [&] { return tracker_calibration_compute_and_apply(t); }, {}},
        {"compute_and_apply_per_eye", 1071, [&] { return tracker_calibration_compute_and_apply_per_eye(t, &calibrated); },
         {}},
        {"stop", 1020, [&] { return tracker_calibration_stop(t); }, {}},
        {"retrieve", 1100, [&] { return tracker_calibration_retrieve(t, collect_blob, &retrieved); }, {}},
        {"start_ex", 1011, [&] { return tracker_calibration_start_ex(t, TRACKER_ENABLED_EYE_RIGHT); }, {2}},
        {"stop again", 1020, [&] { return tracker_calibration_stop(t); }, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Operations 1020, 1030 and 1080 occur twice in the table, so the count is compared with
        // the one before the call. A difference of exactly one rules out both a missing and a
        // repeated request.
        const size_t before = emulator->log().count(row.operation);
        EXPECT_EQ(row.call(), TRACKER_ERROR_NO_ERROR) << harness.log.all();
        EXPECT_EQ(emulator->log().count(row.operation), before + 1);
        expect_numbers(row.operation, row.numbers);
    }
    EXPECT_EQ(collected, TRACKER_ENABLED_EYE_LEFT);
    EXPECT_EQ(calibrated, TRACKER_ENABLED_EYE_BOTH);
    ASSERT_EQ(retrieved.size(), 1u);
    EXPECT_EQ(retrieved[0], emulator->state().calibration);

    // The blob goes back unchanged.
    std::vector<uint8_t> blob = retrieved[0];
    // The emulator already holds the retrieved blob. Without the extra byte the state check below
    // would pass even if apply had changed nothing.
    blob.push_back(0x5A);
    ASSERT_EQ(tracker_calibration_apply(t, blob.data(), blob.size()), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(last_request(1110).blob, blob);
    EXPECT_EQ(emulator->state().calibration, blob);
    // Covers the whole run: no step above may have left a log line, even one that returned
    // success.
    EXPECT_EQ(harness.log.all(), "");
}

TEST_F(CalibrationOperations, StepsBeyondTheAgreedVersionSendNothing) {
    TrackerEmulatorConfig config;
    // With this version the per-eye steps are refused while the 3D steps still work. The second
    // half of the test goes down to 0x10003, where the 3D steps are refused as well.
    config.protocol_version = 0x10007;
    start(config);
    connect();
    tracker_t* const t = harness.tracker;
    ASSERT_EQ(tracker_calibration_start(t), TRACKER_ERROR_NO_ERROR);
    // Taken after the start, which is itself a request, so the later comparison covers just the
    // four refused calls.
    const size_t sent = requests_after_connecting();
    tracker_enabled_eye_t eye = 0;
    EXPECT_EQ(tracker_calibration_add_point_per_eye(t, 0.5f, 0.5f, 1, &eye), TRACKER_ERROR_NOT_SUPPORTED);
    // The version is checked before the arguments: a null eye pointer gives NOT_SUPPORTED here,
    // but INVALID_PARAMETER on a connection whose version has the step.
    EXPECT_EQ(tracker_calibration_add_point_per_eye(t, 0.5f, 0.5f, 1, nullptr), TRACKER_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(tracker_calibration_remove_point_per_eye(t, 0.5f, 0.5f, 1), TRACKER_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(tracker_calibration_compute_and_apply_per_eye(t, &eye), TRACKER_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(requests_after_connecting(), sent);
    EXPECT_EQ(harness.log.all(), "");
    // The refusals left the running calibration alone: it still takes a plain point and a 3D
    // point.
    EXPECT_EQ(tracker_calibration_add_point(t, 0.5f, 0.5f), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(tracker_calibration_add_point_3d(t, 1, 2, 3), TRACKER_ERROR_NO_ERROR);

    // The tracker goes before the emulator it is connected to, and a new emulator is needed
    // because the version is part of the configuration it starts with.
    harness.destroy();
    emulator.reset();
    config.protocol_version = 0x10003;
    start(config);
    connect();
    // No calibration was started on this connection, yet the result is NOT_SUPPORTED and not
    // BAD_STATE, because the version gate decides before the emulator is asked.
    EXPECT_EQ(tracker_calibration_add_point_3d(harness.tracker, 1, 2, 3), TRACKER_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(tracker_calibration_remove_point_3d(harness.tracker, 1, 2, 3), TRACKER_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(requests_after_connecting(), 0u);
}

TEST_F(CalibrationOperations, MissingArgumentsAreRefusedBeforeAnyTraffic) {
    start();
    connect();
    tracker_t* const t = harness.tracker;
    // The expected code depends on the kind of argument: a missing blob or receiver gives
    // INTERNAL, a missing eye result gives INVALID_PARAMETER. The name is also the function name
    // looked for in the failure line, so it can't be changed freely.
    const struct {
        const char* name;
        tracker_error_t expected;
        std::function<tracker_error_t()> call;
    } rows[] = {
        {"calibration_apply", TRACKER_ERROR_INTERNAL, [&] { return tracker_calibration_apply(t, nullptr, 10); }},
        {"calibration_retrieve", TRACKER_ERROR_INTERNAL,
         [&] { return tracker_calibration_retrieve(t, nullptr, nullptr); }},
        {"calibration_add_point_per_eye", TRACKER_ERROR_INVALID_PARAMETER,
         [&] { return tracker_calibration_add_point_per_eye(t, 0.5f, 0.5f, 1, nullptr); }},
        {"calibration_compute_and_apply_per_eye", TRACKER_ERROR_INVALID_PARAMETER,
         [&] { return tracker_calibration_compute_and_apply_per_eye(t, nullptr); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Lines of earlier rows are dropped, so a match can come only from this call.
        forget_log_lines();
        EXPECT_EQ(row.call(), row.expected);
        EXPECT_TRUE(harness.log.has(failure_line("tracker_itp", row.expected, row.name))) << harness.log.all();
    }
    EXPECT_EQ(requests_after_connecting(), 0u);
}

TEST_F(CalibrationOperations, EyeValuesOutsideLeftAndRightMeanBoth) {
    start();
    connect();
    tracker_t* const t = harness.tracker;
    // Neither 0 nor 9 is one of the eye values, and both go out as 3. The stop at the end of each
    // round lets the next start_ex begin from an idle tracker.
    for (const uint32_t eye : {0u, 9u}) {
        ASSERT_EQ(tracker_calibration_start_ex(t, eye), TRACKER_ERROR_NO_ERROR);
        expect_numbers(1011, {3});
        ASSERT_EQ(tracker_calibration_stop(t), TRACKER_ERROR_NO_ERROR);
    }
    ASSERT_EQ(tracker_calibration_start(t), TRACKER_ERROR_NO_ERROR);
    ASSERT_EQ(tracker_calibration_remove_point_per_eye(t, 0.2f, 0.2f, 7), TRACKER_ERROR_NO_ERROR);
    expect_numbers(1080, {0.2f, 0.2f, 3});
    // The same rule in the other direction: an answer of 0 or 7 is handed to the caller as both
    // eyes. The variable is set to left before each call, so a value that was never written would
    // show.
    for (const uint32_t answer : {0u, 7u}) {
        SCOPED_TRACE(answer);
        tracker_enabled_eye_t eye = TRACKER_ENABLED_EYE_LEFT;
        emulator->set_fault(1032, {.answer_u32 = answer, .times = 1});
        ASSERT_EQ(tracker_calibration_add_point_per_eye(t, 0.2f, 0.2f, 1, &eye), TRACKER_ERROR_NO_ERROR);
        EXPECT_EQ(eye, TRACKER_ENABLED_EYE_BOTH);
        eye = TRACKER_ENABLED_EYE_LEFT;
        emulator->set_fault(1071, {.answer_u32 = answer, .times = 1});
        ASSERT_EQ(tracker_calibration_compute_and_apply_per_eye(t, &eye), TRACKER_ERROR_NO_ERROR);
        EXPECT_EQ(eye, TRACKER_ENABLED_EYE_BOTH);
    }
}

TEST_F(CalibrationOperations, RefusedStepsAndAnswersWithoutTheirValue) {
    start();
    connect();
    tracker_t* const t = harness.tracker;
    // No calibration runs: the tracker refuses the step as a state error.
    EXPECT_EQ(tracker_calibration_add_point(t, 0.5f, 0.5f), TRACKER_ERROR_BAD_STATE);
    EXPECT_EQ(harness.log.all().find("calibration_add_point"), std::string::npos);  // not logged again
    tracker_enabled_eye_t eye = 0;
    // The same refusal as for add_point above, but this step writes a failure line of its own.
    EXPECT_EQ(tracker_calibration_compute_and_apply_per_eye(t, &eye), TRACKER_ERROR_BAD_STATE);
    EXPECT_TRUE(harness.log.has(
        failure_line("tracker_itp", TRACKER_ERROR_BAD_STATE, "calibration_compute_and_apply_per_eye")));
    // A retrieve answered without its blob does not reach the receiver.
    emulator->set_fault(1100, {.status = 0u, .times = 1});
    Blobs retrieved;
    EXPECT_EQ(tracker_calibration_retrieve(t, collect_blob, &retrieved), TRACKER_ERROR_INTERNAL);
    EXPECT_TRUE(retrieved.empty());
    EXPECT_TRUE(harness.log.has(failure_line("tracker_itp", TRACKER_ERROR_INTERNAL, "calibration_retrieve")));
    // The fault was good for one answer, so the same call now succeeds. The earlier failure left
    // the connection usable, and the receiver has run exactly once.
    EXPECT_EQ(tracker_calibration_retrieve(t, collect_blob, &retrieved), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(retrieved.size(), 1u);
}

// The send buffer grows once to the largest blob and 1,024 bytes more, through the caller's
// allocator; when that fails, the request fails and the old buffer keeps serving.
TEST_F(CalibrationOperations, ApplyGrowsTheSendBufferOnceAndSurvivesAFailedGrowth) {
    CountingAllocator memory;
    const tracker_custom_alloc_t allocator = memory.allocator();
    start();
    connect(&allocator);
    tracker_t* const t = harness.tracker;
    // Drops the sizes recorded while the tracker was created, so the next reading shows what apply
    // alone asked for.
    memory.take_sizes();
    const std::vector<uint8_t> blob(100'000, 0xC5);
    ASSERT_EQ(tracker_calibration_apply(t, blob.data(), blob.size()), TRACKER_ERROR_NO_ERROR) << harness.log.all();
    // 100,000 bytes of blob and 1,024 more make one allocation of 101,024.
    EXPECT_EQ(memory.take_sizes(), std::vector<size_t>{101'024});
    EXPECT_EQ(last_request(1110).blob, blob);
    // Half the blob needs 51,024 bytes, which the buffer of 101,024 already holds, so the
    // allocator isn't asked again.
    ASSERT_EQ(tracker_calibration_apply(t, blob.data(), 50'000), TRACKER_ERROR_NO_ERROR);
    EXPECT_TRUE(memory.take_sizes().empty());

    // A fresh tracker whose allocator refuses the growth.
    harness.destroy();
    // The old tracker's buffer would have fitted this blob, hence the new one. Its creation stays
    // under the 2,000-byte limit, while a blob of 5,000 bytes needs 6,024 and is refused.
    memory.refuse_from(2'000);
    connect(&allocator);
    forget_log_lines();
    EXPECT_EQ(tracker_calibration_apply(harness.tracker, blob.data(), 5'000), TRACKER_ERROR_ALLOCATION_FAILED);
    // One failure leaves two lines, from the inner function that could not grow the buffer and
    // from the step that needed it.
    EXPECT_TRUE(harness.log.has(failure_line("tracker_itp", TRACKER_ERROR_ALLOCATION_FAILED, "ensure_send_buffer_size")));
    EXPECT_TRUE(harness.log.has(failure_line("tracker_itp", TRACKER_ERROR_ALLOCATION_FAILED, "calibration_apply")));
    EXPECT_EQ(tracker_calibration_start(harness.tracker), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(tracker_calibration_stop(harness.tracker), TRACKER_ERROR_NO_ERROR);

    // A blob the wire cannot carry is refused before anything is allocated or sent.
    const size_t applies = emulator->log().count(1110);
    // The allocator records refused sizes too, so the failed 6,024 has to be cleared before
    // checking that nothing more is asked for.
    memory.take_sizes();
    // Adding 1,024 to SIZE_MAX wraps around. The second size is 4,294,966,272, and with 1,024 more
    // it is 4,294,967,296, one above the largest 32-bit value. Both are far longer than the real
    // blob, so they must be refused before its bytes are read.
    for (const size_t size : {SIZE_MAX, size_t{UINT32_MAX} - 1023}) {
        EXPECT_EQ(tracker_calibration_apply(harness.tracker, blob.data(), size), TRACKER_ERROR_INVALID_PARAMETER);
    }
    EXPECT_TRUE(memory.take_sizes().empty());
    EXPECT_EQ(emulator->log().count(1110), applies);
}

// Computing may take the tracker up to 30 s.
TEST_F(CalibrationOperations, ComputeAnsweredAfterTwentySecondsSucceeds) {
    start();
    connect();
    ASSERT_EQ(tracker_calibration_start(harness.tracker), TRACKER_ERROR_NO_ERROR);
    ASSERT_EQ(tracker_calibration_add_point(harness.tracker, 0.5f, 0.5f), TRACKER_ERROR_NO_ERROR);
    // 20 s is within this step's limit but beyond the 15 s for collecting a point, so the two
    // steps cannot share the shorter one.
    emulator->set_fault(1070, {.delay = milliseconds(20'000), .times = 1});
    EXPECT_EQ(tracker_calibration_compute_and_apply(harness.tracker), TRACKER_ERROR_NO_ERROR) << harness.log.all();
}

// Collecting a point may take up to 15 s.
TEST_F(CalibrationOperations, AddPointAnsweredAfterSixteenSecondsIsUnanswered) {
    start();
    connect();
    ASSERT_EQ(tracker_calibration_start(harness.tracker), TRACKER_ERROR_NO_ERROR);
    // One second over this step's limit and well within the 30 s for computing, so the longer
    // limit cannot have been applied here.
    emulator->set_fault(1030, {.delay = milliseconds(16'000), .times = 1});
    EXPECT_EQ(tracker_calibration_add_point(harness.tracker, 0.5f, 0.5f), TRACKER_ERROR_FIRMWARE_NO_RESPONSE);
}

}  // namespace
}  // namespace irvos::tracker::testing
