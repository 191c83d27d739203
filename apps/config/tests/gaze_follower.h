// The user of the calibration runs on the emulated tracker: their gaze follows the target that
// waits to be looked at, set through the emulator's gaze script only when it moves.
#pragma once

#include <optional>
#include <utility>

#include "apps/config/calibration2_view.h"
#include "testing/tracker_emulator/gaze_script.h"
#include "testing/tracker_emulator/tracker_emulator.h"

namespace irvos::config::testing {

// The target that waits to be looked at: the first animating one, or null.
inline const Stimulus* waitingTarget(const Calibration2View& view) {
    for (const auto& stimulus : view.stimuli()) {
        if (stimulus->currentState == Stimulus::State::animating) {
            return stimulus.get();
        }
    }
    return nullptr;
}

class GazeFollower {
public:
    // Points both eyes of `tracker` at (x, y).
    void lookAt(irvos::testing::TrackerEmulator& tracker, double x, double y) {
        if (looking_ == std::pair{x, y}) {
            return;
        }
        looking_ = {x, y};
        const irvos::testing::EyeSample eye{static_cast<float>(x), static_cast<float>(y), 0};
        tracker.set_gaze_script({irvos::testing::GazeSample{eye, eye}});
    }

private:
    std::optional<std::pair<double, double>> looking_;
};

}  // namespace irvos::config::testing
