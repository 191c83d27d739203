/*
 * Checks a calibration target without a window or a tracker, by setting its public fields and
 * passing times in by hand. One table makes a single update() call from a chosen state and
 * compares position, size, colour and rotation. A second table feeds runs of samples to gazed()
 * and compares the resulting gazeProgress, the same value that drives size, colour and spin in
 * update(). Separate tests cover what one call cannot show: the wrap of the rotation over many
 * frames and the build-up of progress at a steady sample rate.
 */
#include "apps/config/stimulus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>

namespace irvos::config {
namespace {

using State = Stimulus::State;

// One call of Stimulus::update on a target at (0.9, 0.1).
struct UpdateCase {
    const char* name;
    State state;
    // Set directly, without gazed(), so a case can start at a chosen progress.
    double gazeProgress;
    double elapsed;  // now minus displayedAt (moving) or explosionStarted (exploding)
    State expectedState;
    // While looked at, the size shrinks linearly and stops at progress 0.25. At 0.125 it is
    // halfway from 35 x 35 to 15 x 10, which gives 25 x 22.5; at 0.25 and at 1.0 it is 15 x 10.
    double x, y, width, height;
    // While looked at, red is 2^(10·(p − 1)), so p = 0.125 gives 2^−8.75; green is 0.75 − 0.75·red
    // and blue is 1 − red. Progress 0 is a case of its own with red exactly 0, where the formula
    // would give 2^−10.
    Rgba colour;
    // Added by one update() call: 0.5·p·(2 − p) while looked at, so p = 0.25 gives 0.5 × 0.25 ×
    // 1.75 and p = 1 gives 0.5.
    double rotIncrement;
};

// gtest finds this by argument type and prints the case's name in failures instead of its raw
// bytes.
void PrintTo(const UpdateCase& c, std::ostream* out) { *out << c.name; }

class StimulusUpdateTest : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(StimulusUpdateTest, DrawsTheStateAtThatTime) {
    const UpdateCase& c = GetParam();
    Stimulus stimulus(0.9, 0.1, 0.25);
    const double now = 50.0;
    stimulus.currentState = c.state;
    stimulus.gazeProgress = c.gazeProgress;
    // Not zero, so that an update which reset the rotation would differ from one that left it
    // alone.
    stimulus.rot = 1.0;
    // A moving target keeps the position from the constructor, since update() computes it from the
    // elapsed time. In the other states it has already arrived, so the position is set to the
    // target by hand.
    if (c.state == State::moving) {
        stimulus.displayedAt = now - c.elapsed;
    } else {
        stimulus.currentX = 0.9;
        stimulus.currentY = 0.1;
    }
    if (c.state == State::exploding) {
        stimulus.explosionStarted = now - c.elapsed;
        // These also tell whether update() touches the size: it is replaced during the burst, up
        // to and including 0.35 s, but at 0.5 s the case expects 15 x 10 unchanged.
        stimulus.currentWidth = 15;  // as it was while looked at
        stimulus.currentHeight = 10;
    }

    stimulus.update(now);

    EXPECT_EQ(stimulus.currentState, c.expectedState);
    EXPECT_NEAR(stimulus.currentX, c.x, 1e-9);
    EXPECT_NEAR(stimulus.currentY, c.y, 1e-9);
    EXPECT_NEAR(stimulus.currentWidth, c.width, 1e-9);
    EXPECT_NEAR(stimulus.currentHeight, c.height, 1e-9);
    EXPECT_NEAR(stimulus.currentColor.red, c.colour.red, 1e-9);
    EXPECT_NEAR(stimulus.currentColor.green, c.colour.green, 1e-9);
    EXPECT_NEAR(stimulus.currentColor.blue, c.colour.blue, 1e-9);
    EXPECT_NEAR(stimulus.currentColor.alpha, c.colour.alpha, 1e-9);
    EXPECT_NEAR(stimulus.rot, 1.0 + c.rotIncrement, 1e-9);
}

// The move eases out over 0.45 s. At 0.225 s half the time is gone, and 1 − 0.5² = 0.75 of the way
// is covered: x = 0.5 + 0.4 × 0.75 = 0.8 and y = 0.5 − 0.4 × 0.75 = 0.2, with alpha also 0.75. The
// burst cases take their fractions of 0.35 s, so 0.0875 is a quarter.
INSTANTIATE_TEST_SUITE_P(
    Frames, StimulusUpdateTest,
    ::testing::Values(
        // Halfway in time, three quarters of the way, fading in; on target from 0.45 s.
        UpdateCase{"MovingHalfway", State::moving, 0, 0.225, State::moving, 0.8, 0.2, 35, 35, {0, 0.75, 1, 0.75}, 0},
        UpdateCase{"MovingAtStart", State::moving, 0, 0.0, State::moving, 0.5, 0.5, 35, 35, {0, 0.75, 1, 0}, 0},
        UpdateCase{"ArrivesAtMoveTime", State::moving, 0, 0.45, State::animating, 0.9, 0.1, 35, 35, {0, 0.75, 1, 1},
                   0},
        // Looked at: smaller, redder, spinning faster.
        UpdateCase{"NotLookedAt", State::animating, 0, 0, State::animating, 0.9, 0.1, 35, 35, {0, 0.75, 1, 1}, 0},
        UpdateCase{"LookedAtAnEighth", State::animating, 0.125, 0, State::animating, 0.9, 0.1, 25, 22.5,
                   {std::pow(2.0, -8.75), 0.75 - 0.75 * std::pow(2.0, -8.75), 1 - std::pow(2.0, -8.75), 1},
                   0.5 * 0.125 * 1.875},
        UpdateCase{"LookedAtAQuarter", State::animating, 0.25, 0, State::animating, 0.9, 0.1, 15, 10,
                   {std::pow(2.0, -7.5), 0.75 - 0.75 * std::pow(2.0, -7.5), 1 - std::pow(2.0, -7.5), 1},
                   0.5 * 0.25 * 1.75},
        UpdateCase{"LookedAtFully", State::animating, 1.0, 0, State::animating, 0.9, 0.1, 15, 10, {1, 0, 0, 1}, 0.5},
        // The burst: back to resting size, out to 50 x 50, back and gone; rot stands still.
        UpdateCase{"BurstQuarter", State::exploding, 1.0, 0.0875, State::exploding, 0.9, 0.1, 35, 35,
                   {1, 0.5, 0.5, 0.8}, 0},
        UpdateCase{"BurstThreeQuarters", State::exploding, 1.0, 0.2625, State::exploding, 0.9, 0.1, 50, 50,
                   {1, 0.5, 0.5, 1.0}, 0},
        UpdateCase{"BurstEnd", State::exploding, 1.0, 0.35, State::exploding, 0.9, 0.1, 35, 35, {1, 0.5, 0.5, -0.05},
                   0},
        UpdateCase{"AfterTheBurst", State::exploding, 1.0, 0.5, State::exploding, 0.9, 0.1, 15, 10, {1, 0.5, 0.5, 0},
                   0},
        UpdateCase{"Hidden", State::hidden, 1.0, 0, State::hidden, 0.9, 0.1, 35, 35, {0, 0.75, 1, 1}, 0}),
    [](const ::testing::TestParamInfo<UpdateCase>& info) { return std::string(info.param.name); });

// At full progress each frame adds 0.5 rad, so 100 frames turn 50 rad, nearly eight turns, and the
// wrap is passed repeatedly.
TEST(StimulusTest, RotationStaysWithinOneTurn) {
    Stimulus stimulus(0.5, 0.5, 0.4);
    stimulus.currentState = State::animating;
    stimulus.gazeProgress = 1.0;
    for (int frame = 0; frame < 100; ++frame) {
        const double before = stimulus.rot;
        // The time stays 0 throughout: in this state the spin goes by calls and progress, not by
        // elapsed time.
        stimulus.update(0);
        ASSERT_GE(stimulus.rot, 0.0);
        ASSERT_LT(stimulus.rot, 2 * std::numbers::pi);
        // remainder() folds whole turns away, so a frame that wraps still passes. From 6.0 the
        // next value is 6.5 − 2π ≈ 0.217; the difference less 0.5 is −2π, which folds to 0.
        EXPECT_NEAR(std::remainder(stimulus.rot - before - 0.5, 2 * std::numbers::pi), 0.0, 1e-9);
    }
}

// A run of gaze samples at one stimulus (target (0.5, 0.5), tolerance 0.25).
struct GazeCase {
    const char* name;
    std::vector<std::array<double, 3>> samples;  // x, y, time
    double progress;
};

void PrintTo(const GazeCase& c, std::ostream* out) { *out << c.name; }

class StimulusGazeTest : public ::testing::TestWithParam<GazeCase> {};

TEST_P(StimulusGazeTest, MeasuresNetGazeTime) {
    Stimulus stimulus(0.5, 0.5, 0.25);
    // Starting in the middle leaves room to see both a rise and a fall.
    stimulus.gazeProgress = 0.5;
    for (const auto& [x, y, time] : GetParam().samples) {
        // A sample adds or subtracts the time since the previous one on the same side. In
        // ChangeOfSideOnlyRecords only the last pair, 2.0 to 2.1, counts, so 0.5 becomes 0.6.
        stimulus.gazed(x, y, time);
    }
    EXPECT_NEAR(stimulus.gazeProgress, GetParam().progress, 1e-9);
}

// The edge cases use 0.75 − 0.5 and 0.5 − 0.25, which are exactly 0.25 in binary, so they really
// land on the tolerance. The two clamped cases span 2 s, far more than the 0.5 left in either
// direction.
INSTANTIATE_TEST_SUITE_P(
    Samples, StimulusGazeTest,
    ::testing::Values(
        GazeCase{"InsideRises", {{0.6, 0.4, 1.0}, {0.6, 0.4, 1.2}}, 0.7},
        GazeCase{"OutsideFalls", {{0.9, 0.5, 1.0}, {0.9, 0.5, 1.2}}, 0.3},
        // A difference equal to the tolerance is outside, on either axis.
        GazeCase{"EdgeOfXIsOutside", {{0.75, 0.5, 1.0}, {0.75, 0.5, 1.2}}, 0.3},
        GazeCase{"EdgeOfYIsOutside", {{0.5, 0.25, 1.0}, {0.5, 0.25, 1.2}}, 0.3},
        GazeCase{"OneAxisOutIsOutside", {{0.5, 0.9, 1.0}, {0.5, 0.9, 1.2}}, 0.3},
        // The first sample after a change of side only records its time.
        GazeCase{"ChangeOfSideOnlyRecords", {{0.5, 0.5, 1.0}, {0.9, 0.9, 1.5}, {0.5, 0.5, 2.0}, {0.5, 0.5, 2.1}}, 0.6},
        GazeCase{"CappedAtOne", {{0.5, 0.5, 1.0}, {0.5, 0.5, 3.0}}, 1.0},
        GazeCase{"NeverBelowZero", {{0.0, 0.0, 1.0}, {0.0, 0.0, 3.0}}, 0.0}),
    [](const ::testing::TestParamInfo<GazeCase>& info) { return std::string(info.param.name); });

TEST(StimulusTest, SamplesEveryTenMillisecondsPassSevenTenthsJustAfterSevenTenthsOfASecond) {
    Stimulus stimulus(0.1, 0.9, 0.25);
    std::optional<int> passedAt;
    for (int i = 0; i <= 200; ++i) {
        // Sample 0 only records its time, so after sample i the progress is about i × 0.01.
        stimulus.gazed(0.12, 0.88, 10.0 + i * 0.01);
        if (!passedAt && stimulus.gazeProgress > 0.7) {
            passedAt = i;
        }
        ASSERT_LE(stimulus.gazeProgress, 1.0);
    }
    ASSERT_TRUE(passedAt);
    // Progress must exceed 0.7, and the summed hundredths may round to either side of it at sample
    // 70, so 71 is accepted too.
    EXPECT_GE(*passedAt, 70);  // 0.70 s of samples
    EXPECT_LE(*passedAt, 71);
    // Two seconds of samples would add up to 2.0; the cap stores exactly 1, hence the exact
    // comparison.
    EXPECT_EQ(stimulus.gazeProgress, 1.0);
}

}  // namespace
}  // namespace irvos::config
