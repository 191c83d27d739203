// Gaze scripts and the default gaze motion.
#include "testing/tracker_emulator/gaze_script.h"

#include <cmath>
#include <sstream>

namespace irvos::testing {

// Supplies gaze samples in two ways: parsed from script text, or computed from a row index as a
// circle. The parser gathers samples in a local vector and moves them out only after the whole
// text has passed, so a failed parse leaves the caller's vector untouched. The error pointer may
// be null, the output pointer may not.
bool parse_gaze_script(std::string_view text, std::vector<GazeSample>* out, std::string* error) {
    std::vector<GazeSample> samples;
    std::istringstream lines{std::string(text)};
    std::string line;
    // Skipped lines are counted too, so the number in an error matches the text.
    for (int number = 1; std::getline(lines, line); ++number) {
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        std::istringstream fields(line);
        GazeSample s;
        // Signed and 64 bits wide, so that -1 or 4,294,967,296 is read as written and refused
        // instead of wrapping into a valid code.
        int64_t left_validity = -1;
        int64_t right_validity = -1;
        std::string rest;
        if (!(fields >> s.left.x >> s.left.y >> left_validity >> s.right.x >> s.right.y >> right_validity) ||
            (fields >> rest) || left_validity < 0 || right_validity < 0 || left_validity > UINT32_MAX ||
            right_validity > UINT32_MAX || !std::isfinite(s.left.x) || !std::isfinite(s.left.y) ||
            !std::isfinite(s.right.x) || !std::isfinite(s.right.y)) {
            if (error != nullptr) {
                *error = "line " + std::to_string(number) +
                         ": expected \"left_x left_y left_validity right_x right_y right_validity\"";
            }
            return false;
        }
        s.left.validity = static_cast<uint32_t>(left_validity);
        s.right.validity = static_cast<uint32_t>(right_validity);
        samples.push_back(s);
    }
    if (samples.empty()) {
        if (error != nullptr) {
            *error = "the script has no samples";
        }
        return false;
    }
    *out = std::move(samples);
    return true;
}

GazeSample circle_sample(uint64_t index, double rate_hz) {
    constexpr double kPeriodS = 4.0;
    constexpr double kRadius = 0.25;
    // At 60 Hz, row 60 is at 1 s, a quarter turn, which gives the point (0.5, 0.75).
    const double angle = 2.0 * M_PI * std::fmod(static_cast<double>(index) / rate_hz, kPeriodS) / kPeriodS;
    const float x = static_cast<float>(0.5 + kRadius * std::cos(angle));
    const float y = static_cast<float>(0.5 + kRadius * std::sin(angle));
    // The eyes land a little apart, as real eyes do.
    return GazeSample{EyeSample{x - 0.01f, y, 0}, EyeSample{x + 0.01f, y, 0}};
}

}  // namespace irvos::testing
