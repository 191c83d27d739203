// Test fixture: a stand-in for the face tracker's ZVR_ functions that the head-pose wrapper
// calls. A test sets what they answer and reads what they were handed.
#pragma once

#include <cstdint>
#include <string>

namespace irvos::platmod::testing {

struct ZvrStubAnswers {
    bool init_succeeds = true;
    int32_t process_result = 1;  // 1: the face is tracked
    float pitch_degrees = 0;
    float yaw_degrees = 0;
    float roll_degrees = 0;
    float position_cm[3] = {0, 0, 0};
};

struct ZvrStubCalls {
    int inits = 0;
    std::string model_folder;  // the folder of the last ZVR_TrackerInit
    int smooth_on = 0;         // ZVR_SetSmooth(true) calls
    int processed = 0;
    int last_channels = 0;     // of the last frame handed to ZVR_TrackerProcess
    int last_rows = 0;
    int last_cols = 0;
    int last_centre_grey = -1;  // blue value of the frame's middle pixel
};

void zvr_stub_set(const ZvrStubAnswers& answers);
ZvrStubCalls zvr_stub_calls();
void zvr_stub_reset();

}  // namespace irvos::platmod::testing
