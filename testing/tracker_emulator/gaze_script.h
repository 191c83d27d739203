// The gaze the emulator reports: a script of per-eye samples played one per row and repeated.
// Without a script the gaze circles the display centre once every four seconds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace irvos::testing {

struct EyeSample {
    float x = 0.5f;  // gaze point on the display area, normalized
    float y = 0.5f;
    uint32_t validity = 0;  // the tracker's code: 0 and 1 are valid, larger values invalid
};

struct GazeSample {
    EyeSample left;
    EyeSample right;
};

// One sample per line: "left_x left_y left_validity right_x right_y right_validity";
// blank lines and lines starting with '#' are skipped. On failure `error` names the line.
bool parse_gaze_script(std::string_view text, std::vector<GazeSample>* out, std::string* error);

// Row `index` of the default circle at `rate_hz` rows per second.
GazeSample circle_sample(uint64_t index, double rate_hz);

}  // namespace irvos::testing
