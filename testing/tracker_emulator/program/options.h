// The tracker-emulator program's command line.
#pragma once

#include <cstdint>
#include <string>

namespace irvos::testing {

struct ProgramOptions {
    std::string serial;       // empty: the emulator's default
    std::string run_dir;      // empty: the run folder of the environment (IRVOS_RUN_DIR)
    std::string tcp_address;  // empty: no TCP or UDP
    double rate_hz = 120.0;
    int64_t clock_offset_us = 0;
    std::string gaze_script;  // a file of gaze samples; empty: the default circle
    double head_sway_s = 0;   // seconds for one up-and-down sway of the head; 0: still
    bool help = false;
};

// Options as "--name value" or "--name=value". False with the reason on a bad command line.
bool parse_options(int argc, const char* const* argv, ProgramOptions* options, std::string* error);
std::string usage();

}  // namespace irvos::testing
