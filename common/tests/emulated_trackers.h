// Trackers for the framework's tests: tracker emulators in a run folder of the test's own,
// with the gaze they report, and the waits the tests need.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "kit/tests/kit_fixture.h"
#include "modules/discovery/tests/run_dir.h"
#include "testing/tracker_emulator/tracker_emulator.h"

namespace irvos::common::testing {

using irvos::testing::GazeSample;
using irvos::testing::TrackerEmulator;

// Both eyes valid, looking at (x, y) on the display.
inline std::vector<GazeSample> gaze_at(float x, float y) {
    GazeSample sample;
    sample.left = {x, y, 0};
    sample.right = {x, y, 0};
    return {sample};
}

// Neither eye found: the gaze points arrive, all of them not valid.
inline std::vector<GazeSample> no_gaze() {
    GazeSample sample;
    sample.left.validity = 4;
    sample.right.validity = 4;
    return {sample};
}

// An emulated tracker "IRVOS-<serial>" in the current run folder, already listening.
inline std::unique_ptr<TrackerEmulator> start_tracker(const std::string& serial,
                                                      std::vector<GazeSample> gaze = no_gaze()) {
    irvos::testing::TrackerEmulatorConfig config;
    config.serial = serial;
    config.gaze_script = std::move(gaze);
    config.state.output_frequency_hz = 60.0f;
    auto emulator = std::make_unique<TrackerEmulator>(std::move(config));
    std::string error;
    EXPECT_TRUE(emulator->start(&error)) << error;
    return emulator;
}

// Waits until the tracker has received `count` requests of `operation` in all
// (1220 gaze subscription, 1230 unsubscription).
inline bool wait_for_requests(TrackerEmulator& tracker, uint32_t operation, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + irvos::testing::kKitPatience;
    while (tracker.log().count(operation) < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        tracker.log().wait_for_request(operation, std::chrono::milliseconds(200), tracker.log().last_sequence());
    }
    return true;
}

}  // namespace irvos::common::testing
