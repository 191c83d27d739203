// tracker-emulator: an emulated tracker for cross-process tests and the demo. It prints one
// line starting with "tracker-emulator ready:" once its sockets accept connections, and runs
// until SIGTERM or SIGINT, after which its socket file is gone.
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "testing/tracker_emulator/program/options.h"
#include "testing/tracker_emulator/tracker_emulator.h"

using irvos::testing::ProgramOptions;
using irvos::testing::TrackerEmulator;
using irvos::testing::TrackerEmulatorConfig;

namespace {

bool load_script(const std::string& path, TrackerEmulatorConfig* config, std::string* error) {
    std::ifstream file(path);
    if (!file) {
        *error = "cannot read the gaze script " + path;
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    std::string reason;
    if (!irvos::testing::parse_gaze_script(text.str(), &config->gaze_script, &reason)) {
        *error = path + ": " + reason;
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    ProgramOptions options;
    std::string error;
    if (!irvos::testing::parse_options(argc, argv, &options, &error)) {
        std::cerr << "tracker-emulator: " << error << "\n" << irvos::testing::usage();
        return 2;
    }
    if (options.help) {
        std::cout << irvos::testing::usage();
        return 0;
    }
    if (!options.run_dir.empty()) {
        setenv("IRVOS_RUN_DIR", options.run_dir.c_str(), 1);  // the run folder comes from platform/paths
    }
    TrackerEmulatorConfig config;
    if (!options.serial.empty()) {
        config.serial = options.serial;
    }
    config.tcp_address = options.tcp_address;
    config.clock_offset_us = options.clock_offset_us;
    config.state.output_frequency_hz = static_cast<float>(options.rate_hz);
    config.state.head_sway_s = options.head_sway_s;
    config.diagnostics = [](std::string_view line) { std::cerr << "tracker-emulator: " << line << std::endl; };
    if (!options.gaze_script.empty() && !load_script(options.gaze_script, &config, &error)) {
        std::cerr << "tracker-emulator: " << error << "\n";
        return 2;
    }

    // The emulator's threads inherit this mask, so the signals reach only sigwait below.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    TrackerEmulator emulator(config);
    if (!emulator.start(&error)) {
        std::cerr << "tracker-emulator: " << error << "\n";
        return 1;
    }
    std::string where = emulator.socket_path();
    if (!options.tcp_address.empty()) {
        where += " " + emulator.tcp_url();
    }
    std::cout << "tracker-emulator ready: " << where << std::endl;

    int received = 0;
    while (sigwait(&stop_signals, &received) != 0) {
    }
    emulator.stop();
    return 0;
}
