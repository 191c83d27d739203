// Calibration against the tracker emulator: a whole calibration, the device's calibration state
// and the translation of the tracker's refusals.
#include <gtest/gtest.h>

#include <vector>

#include "src/api/tests/emulated_device.h"
#include "src/core/device.h"

namespace irvos::testing {
namespace {

// Statuses that the emulator is told to answer with. Their translation depends on the operation:
// the state error becomes "not started" for collect and stop but "busy" for apply, and an
// unsupported operation becomes "internal" for apply and compute but stays "not supported" for the
// per-eye collect.
constexpr uint32_t kStateError = 0x20000508;
constexpr uint32_t kInternalError = 0x20000507;
constexpr uint32_t kUnsupportedOperation = 0x20000501;

// Keeps a copy of the delivered bytes, so the blob can be parsed and applied after the callback
// has returned. A second delivery would replace the first.
struct Blob {
    std::vector<uint8_t> bytes;
    static void keep(const void* data, size_t size, void* self) {
        const auto* first = static_cast<const uint8_t*>(data);
        static_cast<Blob*>(self)->bytes.assign(first, first + size);
    }
};

// Gathers one record per call, in the order of delivery, which the comparison with the targets
// relies on.
struct Points {
    std::vector<irvos_calibration_point_data_t> points;
    static void keep(const irvos_calibration_point_data_t* point, void* self) {
        static_cast<Points*>(self)->points.push_back(*point);
    }
};

// Overrides a single answer; the next request of that operation gets the emulator's own answer
// again.
OperationFault answer_status(uint32_t status) {
    OperationFault fault;
    fault.status = status;
    fault.times = 1;
    return fault;
}

// Starts at -1, so a read that fails cannot pass for 0 or 1. EXPECT is used because the fatal
// ASSERT macros cannot stand in a function that returns a value.
int32_t calibration_active(irvos_device_t* device) {
    int32_t active = -1;
    EXPECT_EQ(irvos_get_state_bool(device, IRVOS_STATE_CALIBRATION_ACTIVE, &active), IRVOS_ERROR_NO_ERROR);
    return active;
}

class Calibration : public EmulatedDevice {
protected:
    void SetUp() override { start_device(); }
};

TEST_F(Calibration, StartFiveCollectsComputeRetrieveParseAndApply) {
    const float targets[5][2] = {{0.1f, 0.1f}, {0.9f, 0.1f}, {0.5f, 0.5f}, {0.1f, 0.9f}, {0.9f, 0.9f}};
    ASSERT_EQ(irvos_calibration_start(device_, IRVOS_ENABLED_EYE_BOTH), IRVOS_ERROR_NO_ERROR) << log_.all();
    EXPECT_EQ(calibration_active(device_), 1);
    for (const auto& target : targets) {
        ASSERT_EQ(irvos_calibration_collect_data_2d(device_, target[0], target[1]), IRVOS_ERROR_NO_ERROR) << log_.all();
    }
    ASSERT_EQ(irvos_calibration_compute_and_apply(device_), IRVOS_ERROR_NO_ERROR) << log_.all();

    Blob blob;
    ASSERT_EQ(irvos_calibration_retrieve(device_, Blob::keep, &blob), IRVOS_ERROR_NO_ERROR) << log_.all();
    ASSERT_FALSE(blob.bytes.empty());
    Points parsed;
    ASSERT_EQ(irvos_calibration_parse(api_, blob.bytes.data(), blob.bytes.size(), Points::keep, &parsed),
              IRVOS_ERROR_NO_ERROR);
    // Must stop the test on a mismatch, since the loop below indexes five points.
    ASSERT_EQ(parsed.points.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_NEAR(parsed.points[i].point_xy[0], targets[i][0], 1e-5);
        EXPECT_NEAR(parsed.points[i].point_xy[1], targets[i][1], 1e-5);
        EXPECT_EQ(parsed.points[i].left_status, IRVOS_CALIBRATION_POINT_STATUS_VALID_AND_USED);
        EXPECT_EQ(parsed.points[i].right_status, IRVOS_CALIBRATION_POINT_STATUS_VALID_AND_USED);
        // The mapped gaze position gets a wider tolerance, 0.01 against 1e-5 for the target,
        // because it is a computed result and not a stored input.
        EXPECT_NEAR(parsed.points[i].left_position_xy[0], targets[i][0], 0.01);
    }

    ASSERT_EQ(irvos_calibration_stop(device_), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(calibration_active(device_), 0);
    // A stored blob goes back to the tracker without a started calibration.
    ASSERT_EQ(irvos_calibration_apply(device_, blob.bytes.data(), blob.bytes.size()), IRVOS_ERROR_NO_ERROR);
    const std::vector<LogEntry> applied = emulator_->log().requests(1110);
    // Only the explicit apply sends a 1110 request. The earlier compute and apply left none in the
    // log, and the blob must arrive byte for byte.
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].blob, blob.bytes);
}

TEST_F(Calibration, TheDevicesStateMachine) {
    // Collect before start: refused here, the tracker is not asked.
    EXPECT_EQ(irvos_calibration_collect_data_2d(device_, 0.5f, 0.5f), IRVOS_ERROR_CALIBRATION_NOT_STARTED);
    // One eye: not supported, nothing sent.
    EXPECT_EQ(irvos_calibration_start(device_, IRVOS_ENABLED_EYE_LEFT), IRVOS_ERROR_NOT_SUPPORTED);
    // The sum over three operations is 0, so neither refusal above reached the tracker.
    EXPECT_EQ(emulator_->log().count(1030) + emulator_->log().count(1010) + emulator_->log().count(1011), 0u);

    ASSERT_EQ(irvos_calibration_start(device_, IRVOS_ENABLED_EYE_BOTH), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(irvos_calibration_start(device_, IRVOS_ENABLED_EYE_BOTH), IRVOS_ERROR_CALIBRATION_ALREADY_STARTED);
    // Still one request after two starts: the device refused the second from its own state.
    EXPECT_EQ(emulator_->log().count(1010), 1u);
    ASSERT_EQ(irvos_calibration_collect_data_2d(device_, 0.5f, 0.5f), IRVOS_ERROR_NO_ERROR);

    // The tracker says no calibration runs: the device is idle again, its active state kept.
    emulator_->set_fault(1030, answer_status(kStateError));
    EXPECT_EQ(irvos_calibration_collect_data_2d(device_, 0.2f, 0.2f), IRVOS_ERROR_CALIBRATION_NOT_STARTED);
    // Two separate records: calibration_started decides which calls are let through, while the
    // active state read through the API stays at 1.
    EXPECT_EQ(device_->calibration_started, 0);
    EXPECT_EQ(calibration_active(device_), 1);
    EXPECT_EQ(irvos_calibration_collect_data_2d(device_, 0.2f, 0.2f), IRVOS_ERROR_CALIBRATION_NOT_STARTED);
    // Three collects since the start but two requests: the first succeeded, the second met the
    // fault and set the device idle, and the third was refused without asking the tracker.
    EXPECT_EQ(emulator_->log().count(1030), 2u);

    // The emulator still runs the first calibration: a new start is busy, not started.
    EXPECT_EQ(irvos_calibration_start(device_, IRVOS_ENABLED_EYE_BOTH), IRVOS_ERROR_CALIBRATION_BUSY);
    // A refused start must leave the device idle; otherwise the next start would be answered with
    // "already started".
    EXPECT_EQ(device_->calibration_started, 0);
    // Ends the calibration on the emulator's side only, which is what the next start was waiting
    // for.
    emulator_->update_state([](TrackerState& s) { s.calibrating = false; });
    EXPECT_EQ(irvos_calibration_start(device_, IRVOS_ENABLED_EYE_BOTH), IRVOS_ERROR_NO_ERROR);

    // Stop answered with "none runs": idle, the active state stays 1.
    emulator_->set_fault(1020, answer_status(kStateError));
    // The error is passed on, yet the device goes idle all the same, so a new start is not blocked
    // by a calibration the tracker does not have.
    EXPECT_EQ(irvos_calibration_stop(device_), IRVOS_ERROR_CALIBRATION_NOT_STARTED);
    EXPECT_EQ(device_->calibration_started, 0);
    EXPECT_EQ(calibration_active(device_), 1);
}

TEST_F(Calibration, TrackerRefusalsThroughEachOperationsTable) {
    // Apply does not look at the device's state; the tracker's internal error means the blob
    // was not taken.
    const uint8_t blob[16] = {16};
    emulator_->set_fault(1110, answer_status(kInternalError));
    EXPECT_EQ(irvos_calibration_apply(device_, blob, sizeof blob), IRVOS_ERROR_OPERATION_FAILED);
    emulator_->set_fault(1110, answer_status(kUnsupportedOperation));
    EXPECT_EQ(irvos_calibration_apply(device_, blob, sizeof blob), IRVOS_ERROR_INTERNAL);
    emulator_->set_fault(1110, answer_status(kStateError));
    // For apply the state error means "busy"; the same status made collect answer "not started" in
    // the test above.
    EXPECT_EQ(irvos_calibration_apply(device_, blob, sizeof blob), IRVOS_ERROR_CALIBRATION_BUSY);

    ASSERT_EQ(irvos_calibration_start(device_, IRVOS_ENABLED_EYE_BOTH), IRVOS_ERROR_NO_ERROR);
    // No samples yet: computing fails.
    EXPECT_EQ(irvos_calibration_compute_and_apply(device_), IRVOS_ERROR_OPERATION_FAILED);
    emulator_->set_fault(1070, answer_status(kUnsupportedOperation));
    EXPECT_EQ(irvos_calibration_compute_and_apply(device_), IRVOS_ERROR_INTERNAL);
    // The per-eye steps keep "not supported".
    irvos_enabled_eye_t eyes = IRVOS_ENABLED_EYE_LEFT;
    emulator_->set_fault(1032, answer_status(kUnsupportedOperation));
    // The right eye is requested while eyes holds left, so a write on failure would show. The
    // refusal also leaves the calibration started, as checked below.
    EXPECT_EQ(irvos_calibration_collect_data_per_eye_2d(device_, 0.5f, 0.5f, IRVOS_ENABLED_EYE_RIGHT, &eyes),
              IRVOS_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(eyes, IRVOS_ENABLED_EYE_LEFT);
    EXPECT_EQ(device_->calibration_started, 1);
    EXPECT_NE(log_.all().find("irvos_config("), std::string::npos);
}

TEST_F(Calibration, PerEyeStepsMapTheTrackersEyesBack) {
    ASSERT_EQ(irvos_calibration_start(device_, IRVOS_ENABLED_EYE_BOTH), IRVOS_ERROR_NO_ERROR);
    const std::pair<irvos_enabled_eye_t, irvos_enabled_eye_t> cases[] = {
        {IRVOS_ENABLED_EYE_LEFT, IRVOS_ENABLED_EYE_LEFT},
        {IRVOS_ENABLED_EYE_RIGHT, IRVOS_ENABLED_EYE_RIGHT},
        {IRVOS_ENABLED_EYE_BOTH, IRVOS_ENABLED_EYE_BOTH}};
    for (const auto& [requested, expected] : cases) {
        // No valid eye has the value -1, so each comparison passes only if the call has written
        // its answer.
        irvos_enabled_eye_t collected = static_cast<irvos_enabled_eye_t>(-1);
        ASSERT_EQ(irvos_calibration_collect_data_per_eye_2d(device_, 0.3f, 0.3f, requested, &collected),
                  IRVOS_ERROR_NO_ERROR)
            << log_.all();
        EXPECT_EQ(collected, expected);
    }
    // The tracker is asked with its own numbering (the public value plus one).
    const std::vector<LogEntry> sent = emulator_->log().requests(1032);
    ASSERT_EQ(sent.size(), 3u);
    // The public values 0 for left and 2 for both are sent as 1 and 3. The answers were compared
    // above in public values, so the step back is covered too.
    EXPECT_EQ(sent[0].numbers.back(), 1.0);
    EXPECT_EQ(sent[2].numbers.back(), 3.0);
    // All three collects used the same point, so one discard at that point removes the right eye's
    // samples and leaves the left eye's.
    ASSERT_EQ(irvos_calibration_discard_data_per_eye_2d(device_, 0.3f, 0.3f, IRVOS_ENABLED_EYE_RIGHT),
              IRVOS_ERROR_NO_ERROR);
    // Preset to both, so that left can only come from the call.
    irvos_enabled_eye_t calibrated = IRVOS_ENABLED_EYE_BOTH;
    // Only the left eye's sample is left.
    ASSERT_EQ(irvos_calibration_compute_and_apply_per_eye(device_, &calibrated), IRVOS_ERROR_NO_ERROR) << log_.all();
    EXPECT_EQ(calibrated, IRVOS_ENABLED_EYE_LEFT);
}

// The receiver tries to stop the calibration from inside the callback and must be refused. The
// stop after it gets "not started", the ordinary answer when no calibration was begun, which shows
// that the refusal ended with the callback.
TEST_F(Calibration, RetrieveRunsItsReceiverAsACallback) {
    struct Reentry {
        irvos_device_t* device;
        irvos_error_t result = IRVOS_ERROR_NO_ERROR;
    } reentry{device_};
    // Retrieving needs no started calibration; none is begun in this test.
    ASSERT_EQ(irvos_calibration_retrieve(
                  device_,
                  [](const void*, size_t, void* self) {
                      auto* r = static_cast<Reentry*>(self);
                      r->result = irvos_calibration_stop(r->device);
                  },
                  &reentry),
              IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(reentry.result, IRVOS_ERROR_CALLBACK_IN_PROGRESS);
    // The flag is down again afterwards.
    EXPECT_EQ(irvos_calibration_stop(device_), IRVOS_ERROR_CALIBRATION_NOT_STARTED);
}

}  // namespace
}  // namespace irvos::testing
