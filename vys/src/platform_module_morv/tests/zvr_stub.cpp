// The stand-in's answers and records, under one lock (the head-pose thread calls it).
#include "vys/src/platform_module_morv/tests/zvr_stub.h"

#include <mutex>

#include "facetracker/zvr.h"

namespace irvos::platmod::testing {
namespace {

std::mutex stub_mutex;
ZvrStubAnswers stub_answers;
ZvrStubCalls stub_calls;

}  // namespace

// Replaces the whole set of answers, so a field the test leaves untouched goes back to its
// default; the recorded calls stay.
void zvr_stub_set(const ZvrStubAnswers& answers) {
    std::lock_guard lock(stub_mutex);
    stub_answers = answers;
}

// Returns a copy made under the lock, so later calls from another thread do not change what the
// test is checking.
ZvrStubCalls zvr_stub_calls() {
    std::lock_guard lock(stub_mutex);
    return stub_calls;
}

void zvr_stub_reset() {
    std::lock_guard lock(stub_mutex);
    // Assigning {} restores the default member values, not zeros: init_succeeds is true again and
    // process_result is 1.
    stub_answers = {};
    stub_calls = {};
}

}  // namespace irvos::platmod::testing

using irvos::platmod::testing::stub_answers;
using irvos::platmod::testing::stub_calls;
using irvos::platmod::testing::stub_mutex;

extern "C" bool ZVR_TrackerInit(const char* modelPath) {
    std::lock_guard lock(stub_mutex);
    ++stub_calls.inits;
    // A std::string must not be built from a null pointer, so null is recorded as an empty folder.
    stub_calls.model_folder = modelPath != nullptr ? modelPath : "";
    return stub_answers.init_succeeds;
}

extern "C" void ZVR_SetSmooth(bool on) {
    std::lock_guard lock(stub_mutex);
    stub_calls.smooth_on += on ? 1 : 0;
}

extern "C" std::int32_t ZVR_TrackerProcess(const cv::Mat& frame) {
    std::lock_guard lock(stub_mutex);
    ++stub_calls.processed;
    stub_calls.last_channels = frame.channels();
    stub_calls.last_rows = frame.rows;
    stub_calls.last_cols = frame.cols;
    // The column is scaled by the channel count because the row is read as bytes: a 640x480 frame
    // with 3 channels gives row 240, byte 960. This needs 8-bit channels; an empty frame has no
    // pixel and records -1.
    stub_calls.last_centre_grey =
        frame.empty() ? -1 : static_cast<int>(frame.ptr<uint8_t>(frame.rows / 2)[(frame.cols / 2) * frame.channels()]);
    return stub_answers.process_result;
}

// The angle is handed out unconverted, exactly as the test set it.
extern "C" float ZVR_GetPitchRadians() {
    std::lock_guard lock(stub_mutex);
    return stub_answers.pitch_degrees;
}

extern "C" float ZVR_GetYawRadians() {
    std::lock_guard lock(stub_mutex);
    return stub_answers.yaw_degrees;
}

extern "C" float ZVR_GetRollRadians() {
    std::lock_guard lock(stub_mutex);
    return stub_answers.roll_degrees;
}

extern "C" void ZVR_GetHead3DPosition(float& x, float& y, float& z) {
    std::lock_guard lock(stub_mutex);
    x = stub_answers.position_cm[0];
    y = stub_answers.position_cm[1];
    z = stub_answers.position_cm[2];
}

namespace zvr {

// As the face tracker finds it: "model/" beside the running program.
std::string programModelFolder() { return "/stub/program/folder/model/"; }

}  // namespace zvr
