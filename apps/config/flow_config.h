// The flow that the command line asks for: which steps the application runs. Launchers pass a
// dash followed by the flow letters (docs/framework.md: "-S", "-N", "-NT", "-C", "-CT", "-G",
// "-GT", "-T").
#pragma once

#include <optional>
#include <string>

namespace irvos::config {

struct FlowConfig {
    bool createNewProfile = false;  // N: ask for a new profile after calibrating, even with one active
    bool displaySetup = false;      // S: the display-setup step, and nothing else
    int calibrate = 0;              // calibration waves; 0: no calibration
    bool guestProfile = false;      // G: calibrate for the profile "Guest"
    bool testTracking = false;      // T: end with the test step

    // Applies each user-perceived character of `flow` from left to right: S display setup;
    // N new profile and 3 waves; C 3 waves; G guest and 2 waves; T test (case-sensitive; the
    // last of N, C and G decides the waves). Any other character logs "Unexpected argument
    // encountered <flow>. Terminating gracefully." and gives nothing.
    static std::optional<FlowConfig> parse(const std::string& flow);

    friend bool operator==(const FlowConfig&, const FlowConfig&) = default;
};

// The flow letters of a flow argument: all but its first user-perceived character, which is
// dropped whatever it is (launchers send a dash).
std::string flowLetters(const std::string& argument);

}  // namespace irvos::config
