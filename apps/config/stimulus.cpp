/*
 * Moves a calibration target through its states and derives what is drawn from the time and from
 * how long it was looked at. The gaze samples given to gazed() build up gazeProgress, which
 * update() turns into colour, spin and size while the stimulus is animating. The only state change
 * made here is from moving to animating; the caller sets the others, together with displayedAt and
 * explosionStarted, on which the timing rests.
 */
#include "apps/config/stimulus.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace irvos::config {

Stimulus::Stimulus(double targetX, double targetY, double tolerance)
    : tolerance(tolerance), targetX(targetX), targetY(targetY) {}

void Stimulus::update(double now) {
    switch (currentState) {
        case State::hidden:
            return;
        case State::moving: {
            // Without displayedAt, t is 0 and the stimulus waits unseen at the centre.
            const double t = (now - displayedAt.value_or(now)) / moveTime;
            if (t >= 1.0) {
                currentX = targetX;
                currentY = targetY;
                currentColor = startColor;
                currentState = State::animating;
                return;
            }
            // Quadratic ease-out from the centre, fading in on the way.
            const double e = t * (2.0 - t);
            // Halfway through moveTime, t = 0.5 gives e = 0.75, so a target at 0.1 is drawn at 0.5
            // - 0.75 * 0.4 = 0.2.
            currentX = 0.5 + e * (targetX - 0.5);
            currentY = 0.5 + e * (targetY - 0.5);
            currentColor.alpha = e;
            return;
        }
        case State::animating: {
            const double g = gazeProgress;
            // Exponential ease-in towards red as the gaze time nears one second.
            const double k = g == 0.0 ? 0.0 : std::pow(2.0, 10.0 * (g - 1.0));
            // With k = 0 this equals the default startColor, so the colour does not jump on
            // arrival; g = 0.5 gives k of about 0.03, and g = 1 gives pure red.
            currentColor = {k, 0.75 - 0.75 * k, 1.0 - k, 1.0};
            rot = std::fmod(rot + 0.5 * g * (2.0 - g), 2.0 * std::numbers::pi);
            // The size changes over the first quarter of the progress only: g = 0.125 gives 25 by
            // 22.5, and from g = 0.25 on it stays at 15 by 10.
            const double s = std::min(4.0 * g, 1.0);
            currentWidth = baseWidth + s * (excitedWidth - baseWidth);
            currentHeight = baseHeight + s * (excitedHeight - baseHeight);
            return;
        }
        case State::exploding: {
            if (!explosionStarted) {
                return;
            }
            const double t = (now - *explosionStarted) / explosionTime;
            // The phases end at a quarter, three quarters and all of the burst; a time that
            // lands on an end up to rounding belongs to the phase it ends.
            constexpr double kRounding = 1e-9;
            // Stays 0 once t is past the end, so a finished burst is transparent until the caller
            // changes the state.
            double alpha = 0.0;
            if (t <= 0.25 + kRounding) {
                // Back from the excited size to the resting one.
                const double s = std::min(4.0 * t, 1.0);
                currentWidth = excitedWidth + s * (baseWidth - excitedWidth);
                currentHeight = excitedHeight + s * (baseHeight - excitedHeight);
                alpha = 0.8;
            } else if (t <= 0.75 + kRounding) {
                // The cap matters because t may exceed 0.75 by the rounding allowance.
                const double s = std::min(2.0 * (t - 0.25), 1.0);
                currentWidth = baseWidth + s * (explosionWidth - baseWidth);
                currentHeight = baseHeight + s * (explosionHeight - baseHeight);
                alpha = 1.0;
            } else if (t <= 1.0 + kRounding) {
                const double s = std::max(4.0 * (1.0 - t), 0.0);
                currentWidth = baseWidth + s * (explosionWidth - baseWidth);
                currentHeight = baseHeight + s * (explosionHeight - baseHeight);
                alpha = s - 0.05;
            }
            currentColor = {1.0, 0.5, 0.5, alpha};
            return;
        }
    }
}

void Stimulus::gazed(double x, double y, double now) {
    // A square window; a difference equal to the tolerance is outside.
    const bool inside = std::abs(targetX - x) < tolerance && std::abs(targetY - y) < tolerance;
    if (inside) {
        if (lastGazedOn) {
            gazeProgress = std::min(gazeProgress + (now - *lastGazedOn), 1.0);
        }
        lastGazedOn = now;
        // Clearing the other side's time keeps a whole absence from being counted on return.
        // Samples inside at 1.0 and 1.1 give 0.1; outside, 1.2 only records and 1.3 brings it back
        // to 0.
        lastGazedOutside.reset();
    } else {
        if (lastGazedOutside) {
            gazeProgress = std::max(gazeProgress - (now - *lastGazedOutside), 0.0);
        }
        lastGazedOutside = now;
        lastGazedOn.reset();
    }
}

// The order is fixed by stimuliOfWave(), which refers to these entries by index.
std::vector<std::shared_ptr<Stimulus>> makeStimuli() {
    return {
        std::make_shared<Stimulus>(0.5, 0.5, 0.4),   //
        std::make_shared<Stimulus>(0.1, 0.9, 0.25),  //
        std::make_shared<Stimulus>(0.5, 0.1, 0.25),  //
        std::make_shared<Stimulus>(0.9, 0.9, 0.25),  //
        std::make_shared<Stimulus>(0.1, 0.1, 0.25),  //
        std::make_shared<Stimulus>(0.5, 0.9, 0.25),  //
        std::make_shared<Stimulus>(0.9, 0.1, 0.25),
    };
}

std::vector<int> stimuliOfWave(int wave) {
    switch (wave) {
        case 0:
            return {0};
        case 1:
            return {1, 2, 3};
        case 2:
            return {4, 5, 6};
        default:
            return {};
    }
}

std::vector<Fragment> makeFragments() {
    return {
        {0.002, 0.055, 6},   {0.041, 0.028, 11},  {0.019, 0.063, 5},   {0.005, 0.023, 9},
        {0.041, -0.053, 4},  {0.001, -0.063, 3},  {0.014, -0.037, 4},  {0.005, -0.043, 9},
        {-0.006, 0.053, 4},  {-0.046, 0.043, 3},  {-0.004, 0.027, 4},  {-0.053, 0.043, 3},
        {-0.051, -0.043, 4}, {-0.056, -0.023, 3}, {-0.004, -0.057, 4}, {-0.013, -0.058, 4},
    };
}

}  // namespace irvos::config
