// One calibration target and the burst fragments of the calibration view. A stimulus glides
// from the display's centre to its target, grows redder, smaller and spins faster while the
// user looks at it, bursts once the tracker has taken data for it, and is hidden after the
// burst. Positions and tolerances are normalized display coordinates (x from 0 at the left to
// 1 at the right, y from 0 at the top to 1 at the bottom), sizes are view points, times are
// seconds of the view's clock. Stimuli are touched on the GUI thread only.
#pragma once

#include <memory>
#include <optional>
#include <vector>

namespace irvos::config {

// Red, green, blue and alpha, each 0 to 1.
struct Rgba {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

class Stimulus {
public:
    enum class State : unsigned char { hidden = 0, moving = 1, animating = 2, exploding = 3 };

    Stimulus(double targetX, double targetY, double tolerance);

    // Advances the drawn position, colour, size and rotation to `now`; a moving stimulus that
    // has arrived becomes animating. Nothing for a hidden one.
    void update(double now);

    // One valid gaze point at (x, y), arrived at `now`: inside the square window around the
    // target the net gaze time rises by the time since the previous sample inside, outside it
    // falls by the time since the previous sample outside (the first sample after a change of
    // side only records the time); kept within 0 to 1.
    void gazed(double x, double y, double now);

    Rgba startColor{0.0, 0.75, 1.0, 1.0};
    double tolerance;
    double moveTime = 0.45;
    double exciteTime = 1.0;
    double targetX;
    double targetY;
    double excitedWidth = 15;
    double excitedHeight = 10;
    double baseWidth = 35;
    double baseHeight = 35;
    double explosionTime = 0.35;
    double explosionWidth = 50;
    double explosionHeight = 50;
    std::optional<double> explosionStarted;
    double rot = 0;  // radians, counter-clockwise, within [0, 2π)
    bool collecting = false;
    bool lookedAwayWhenCollecting = false;
    std::optional<double> displayedAt;
    State currentState = State::hidden;
    double currentX = 0.5;
    double currentY = 0.5;
    Rgba currentColor = startColor;
    double currentWidth = 35;
    double currentHeight = 35;
    std::optional<double> lastGazedOn;
    std::optional<double> lastGazedOutside;
    double gazeProgress = 0;
};

// The seven targets of a run, in wave order: the centre (wave 0), then three (wave 1), then
// three more (wave 2).
std::vector<std::shared_ptr<Stimulus>> makeStimuli();
// The indexes into makeStimuli() of wave 0, 1 or 2.
std::vector<int> stimuliOfWave(int wave);

// One piece of a burst: its offset from the target when fully spread (normalized units, y
// downwards), its diameter in points.
struct Fragment {
    double x;
    double y;
    double diameter;
    double alpha = 1.0;
};

// The sixteen fragments every burst draws.
std::vector<Fragment> makeFragments();

}  // namespace irvos::config
