/*
 * Drives the calibration, position guide and calibration-failed steps, and the eye view, without a
 * tracker and without real waiting. A test scripts the recording device's answers and feeds it
 * samples, moves the manual clock, ticks the manual frame clock and then lets the waiting events
 * run. The order matters: a step sees new time at a refresh or a sample, and its reactions may sit
 * in the event queue until they are processed. Results come back through the callback given to
 * each run.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "apps/config/calibration2_view_controller.h"
#include "apps/config/calibration_failed_view_controller.h"
#include "apps/config/position_guide_view_controller.h"
#include "apps/config/tests/app_fixture.h"
#include "apps/config/tests/recording_device.h"
#include "apps/qt_support/testing/event_wait.h"
#include "apps/qt_support/testing/manual_clock.h"
#include "apps/qt_support/testing/manual_frame_clock.h"
#include "apps/qt_support/testing/screenshots.h"

namespace irvos::config::testing {
namespace {

using State = Stimulus::State;
using irvos::qt::testing::processPendingEvents;

// A step on a recording tracker, its time and display refreshes driven by the test.
class StepTest : public AppTest {
protected:
    // Moves the clock on in steps, each followed by a display refresh and the waiting events.
    void advance(double seconds, double step = 0.05) {
        // Repeated additions of 0.05 can end a hair below the target, and the 1e-9 keeps that from
        // adding one step too many.
        for (double elapsed = 0; elapsed < seconds - 1e-9; elapsed += step) {
            clock_.advance(step);
            frames_.tick();
            processPendingEvents();
        }
    }

    // These members sit in the base class so that they exist before the controllers of the derived
    // fixtures, which are built from them, and outlive them.
    irvos::qt::testing::ManualClock clock_;
    irvos::qt::testing::ManualFrameClock frames_;
    std::shared_ptr<RecordingDevice> device_ = std::make_shared<RecordingDevice>();
};

class CalibrationControllerTest : public StepTest {
protected:
    // The view has to be visible, because the controller does not tick while it is hidden.
    CalibrationControllerTest() {
        controller_.view()->resize(800, 600);
        controller_.view()->show();
        processPendingEvents();
    }
    void run(int waves) {
        controller_.runWithCountWaves(waves, [this](bool success) { results_.push_back(success); });
    }
    // The centre target's data was taken long enough ago that the next frame hides it.
    void burstCentre() {
        // Skips the gazing and the data collection by writing the target's state directly. In a
        // run of one wave the end of this burst ends the calibration.
        Stimulus& centre = *controller_.calibrationView()->stimuli()[0];
        centre.currentState = State::exploding;
        centre.explosionStarted = clock_.now() - 0.9;
    }

    Calibration2ViewController controller_{device_, clock_, frames_};
    std::vector<bool> results_;
};

// The steps add up to a timeline: at 1.0 s the text is half faded in, at 2.9 s nothing has been
// asked of the device, and by 3.2 s the text is gone and calibration has begun. The gaze delegate
// is registered before the start.
TEST_F(CalibrationControllerTest, GazeInputBeginsAfterTheInstructionFadedInAndOut) {
    run(1);
    QLabel& instruction = *controller_.instructionLabel();
    EXPECT_TRUE(controller_.ticking());
    EXPECT_TRUE(instruction.isVisible());
    EXPECT_TRUE(mouseCursorHidden());
    EXPECT_EQ(controller_.calibrationView()->stimuli()[0]->currentState, State::moving);

    advance(1.0);
    EXPECT_NEAR(Calibration2ViewController::textAlpha(instruction), 0.5, 0.03);
    irvos::qt::testing::saveScreenshot(*controller_.view(), "calibration-instruction");
    // The first target has glided in, but gaze does not count yet.
    EXPECT_EQ(controller_.calibrationView()->stimuli()[0]->currentState, State::animating);
    // No delegate is registered yet, so this sample must leave no trace on the target.
    device_->gaze(0.5f, 0.5f);
    advance(1.9);
    EXPECT_EQ(device_->count("start"), 0u);
    EXPECT_EQ(device_->gazeDelegates(), 0u);
    EXPECT_FALSE(controller_.calibrationView()->stimuli()[0]->lastGazedOn);

    advance(0.3);
    EXPECT_EQ(device_->calls(), (std::vector<std::string>{"register gaze", "start", "clear"}));
    EXPECT_FALSE(instruction.isVisible());
}

TEST_F(CalibrationControllerTest, SuccessIsReportedAfterTheClosingTextAndFailureAtOnce) {
    run(1);
    // 3.3 s is past the instruction, so calibration has started on the device before the target
    // bursts.
    advance(3.3);
    burstCentre();
    advance(0.05);
    ASSERT_EQ(log_.starting_with("Calibration"), std::vector<std::string>{"Calibration finished"});
    EXPECT_TRUE(controller_.calibrationFinishedLabel()->isVisible());
    // The closing text holds the result back: nothing after 2.9 s, reported once by 3.2 s.
    advance(2.9);
    EXPECT_TRUE(results_.empty());
    advance(0.3);
    EXPECT_EQ(results_, std::vector<bool>{true});
    EXPECT_FALSE(controller_.calibrationFinishedLabel()->isVisible());

    // Again after a failure: the instruction shows again and the failure is told at once.
    device_->answer("compute", {IRVOS_ERROR_OPERATION_FAILED});
    run(1);
    EXPECT_TRUE(controller_.instructionLabel()->isVisible());
    advance(3.3);
    burstCentre();
    advance(0.05);
    EXPECT_EQ(results_, (std::vector<bool>{true, false}));
    advance(5.0);
    EXPECT_EQ(results_, (std::vector<bool>{true, false}));
}

TEST_F(CalibrationControllerTest, NoTicksWhileTheViewIsHidden) {
    run(3);
    advance(0.5);
    controller_.view()->hide();
    processPendingEvents();
    EXPECT_FALSE(controller_.ticking());

    // A burst that has ended is not hidden, so no wave ends.
    advance(3.0);
    burstCentre();
    advance(1.0);
    EXPECT_EQ(controller_.calibrationView()->stimuli()[0]->currentState, State::exploding);
    EXPECT_EQ(device_->count("compute"), 0u);

    controller_.view()->show();
    // The ticks are checked after a new run, not after showing the view alone.
    run(3);
    EXPECT_TRUE(controller_.ticking());
}

// Eye disc size (in eyeSize) and alpha by distance.
struct DiscCase {
    float distance;
    double size;
    double alpha;
};

// Between 0.35 and 0.65 a disc has its normal size and is opaque. Towards 0.2 it grows to double
// size and towards 0.8 it shrinks to half, fading to 0.5 both ways, and beyond those distances it
// stays so. Halfway, at 0.275, size is 1.5 and alpha 0.75. A distance that is not a number counts
// as normal.
TEST(EyeViewTest, DiscsGrowAndFadeWhenTooCloseAndShrinkAndFadeWhenTooFar) {
    const DiscCase cases[] = {
        {0.1f, 2.0, 0.5},   {0.275f, 1.5, 0.75}, {0.5f, 1.0, 1.0},   {0.725f, 0.75, 0.75},
        {0.9f, 0.5, 0.5},   {0.2f, 2.0, 0.5},    {0.35f, 1.0, 1.0},  {0.65f, 1.0, 1.0},
        {0.8f, 0.5, 0.5},   {std::numeric_limits<float>::quiet_NaN(), 1.0, 1.0},
    };
    for (const DiscCase& c : cases) {
        SCOPED_TRACE(c.distance);
        const EyeView::Disc disc = EyeView::discFor(c.distance, 40.0);
        EXPECT_NEAR(disc.size, c.size * 40.0, 1e-5);
        EXPECT_NEAR(disc.alpha, c.alpha, 1e-6);
    }
}

TEST(EyeViewTest, PlacesTheEyesMirroredAndSizesByTheHeight) {
    EyeView view;
    view.resize(800, 400);
    view.show();
    processPendingEvents();
    // Sizes follow the height of 400: 40 for an eye and 10 for the offset.
    EXPECT_EQ(view.eyeSize(), 40.0);
    EXPECT_EQ(view.eyeOffsetX(), 10.0);

    // Traced for the 800 by 400 view: the left eye is at (1 - 0.5) * 800 - 10 = 390, the right one
    // at (1 - 0.25) * 800 + 10 = 610. The distance is the mean of both, (0.4 + 0.6) / 2 = 0.5.
    view.eyePositionNormalizedUpdated(std::array{0.5f, 0.5f, 0.4f}, std::array{0.25f, 0.75f, 0.6f}, 0);
    EXPECT_EQ(view.leftEye(), QPointF(390, 200));
    // 100 from the bottom edge, as the mirrored (1 - y) says: row 300 from the top.
    EXPECT_EQ(view.rightEye(), QPointF(610, 300));
    EXPECT_FLOAT_EQ(view.distance(), 0.5f);
    EXPECT_TRUE(view.leftEyeVisible());

    // With one eye the distance is that eye's own; with none the last value, 0.7, is kept.
    view.eyePositionNormalizedUpdated(std::nullopt, std::array{0.25f, 0.75f, 0.7f}, 0);
    EXPECT_FALSE(view.leftEyeVisible());
    EXPECT_FLOAT_EQ(view.distance(), 0.7f);
    view.eyePositionNormalizedUpdated(std::nullopt, std::nullopt, 0);
    EXPECT_FALSE(view.rightEyeVisible());
    EXPECT_FLOAT_EQ(view.distance(), 0.7f);
}

// The middle row of the white pixels in column `x` of the drawn view; -1 when there are none.
double discRowAt(QWidget& view, int x) {
    const QImage image = view.grab().toImage();
    double sum = 0;
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        // Averaging the bright rows gives the middle of a disc, provided just one disc crosses the
        // column.
        if (qGray(image.pixel(x, y)) > 128) {
            sum += y;
            ++count;
        }
    }
    return count == 0 ? -1 : sum / count;
}

TEST(EyeViewTest, EyesHighInTheTrackBoxAreDrawnHighOnTheScreen) {
    // Track-box y grows downwards, as the user's head goes down; the picture mirrors it, as a
    // mirror would show the user's face.
    struct Case {
        float y;
        double row;
    };
    EyeView view;
    view.resize(800, 400);
    view.show();
    processPendingEvents();
    // The expected row is y times the height of 400, so 0.1 gives 40. The position is checked both
    // as computed and in the drawn pixels, since painting could still turn the picture over.
    for (const Case c : {Case{0.1f, 40}, Case{0.5f, 200}, Case{0.9f, 360}}) {
        SCOPED_TRACE(c.y);
        // The right eye is left out so that a single disc is drawn.
        view.eyePositionNormalizedUpdated(std::array{0.5f, c.y, 0.5f}, std::nullopt, 0);
        EXPECT_NEAR(view.leftEye().y(), c.row, 1e-4);
        EXPECT_NEAR(discRowAt(view, static_cast<int>(view.leftEye().x())), c.row, 1.0);
    }
    view.eyePositionNormalizedUpdated(std::array{0.5f, 0.1f, 0.5f}, std::array{0.6f, 0.1f, 0.5f}, 0);
    irvos::qt::testing::saveScreenshot(view, "position-guide-eyes-high");
}

class PositionGuideTest : public StepTest {
protected:
    PositionGuideTest() {
        controller_.view()->resize(1280, 800);
        controller_.view()->show();
        processPendingEvents();
    }
    void run() {
        controller_.run([this] { ++finished_; });
    }
    void eyes() { device_->eyes(std::array{0.45f, 0.5f, 0.5f}, std::array{0.55f, 0.5f, 0.5f}); }
    // Does not process events itself; whatever these samples leave queued is handled by the next
    // eyesAfter().
    void noEyes(int count) {
        for (int i = 0; i < count; ++i) {
            device_->eyes(std::nullopt, std::nullopt);
        }
    }
    // Moves the clock on, then one sample with eyes arrives.
    void eyesAfter(double seconds) {
        clock_.advance(seconds);
        eyes();
        processPendingEvents();
    }

    PositionGuideViewController controller_{device_, clock_, frames_};
    int finished_ = 0;
};

// Exactly 5.0 s after the first eyes is not enough; the sample at 5.01 s ends the step. Samples
// that arrive later must not report it again.
TEST_F(PositionGuideTest, EndsOnceFiveSecondsAfterTheFirstEyes) {
    run();
    EXPECT_EQ(device_->eyeDelegates(), 2u);
    eyesAfter(0.0);
    eyesAfter(5.0);
    EXPECT_EQ(finished_, 0);
    eyesAfter(0.01);
    EXPECT_EQ(finished_, 1);
    eyesAfter(0.01);
    EXPECT_EQ(finished_, 1);
    EXPECT_TRUE(controller_.eyeView()->leftEyeVisible());
    EXPECT_TRUE(controller_.eyeView()->rightEyeVisible());
}

// Samples without eyes count towards a restart only in an unbroken row. In the first run eyes
// interrupt two rows of 30, so the time still counts from the first sample and 1.0 + 4.1 = 5.1 s
// ends the step. In the second, 61 in a row discard the start: the eyes at 5.1 s become the first
// ones, and those at 10.2 s end the step.
TEST_F(PositionGuideTest, MoreThanSixtyUpdatesWithoutEyesStartTheTimeAgain) {
    run();
    eyesAfter(0.0);
    noEyes(30);
    eyesAfter(1.0);
    noEyes(30);  // 60 in all, not in a row
    eyesAfter(4.1);
    EXPECT_EQ(finished_, 1);

    run();
    eyesAfter(0.0);
    noEyes(61);
    eyesAfter(5.1);  // the first eyes again
    EXPECT_EQ(finished_, 1);
    eyesAfter(5.1);
    EXPECT_EQ(finished_, 2);
}

// Whichever of key, button or time comes first uses up the run's callback, and the others then do
// nothing. A new run can be ended by the button before any eyes were seen.
TEST_F(PositionGuideTest, AKeyOrTheButtonEndsTheStepOnce) {
    run();
    eyesAfter(0.0);
    QTest::keyClick(controller_.view(), Qt::Key_Space);
    EXPECT_EQ(finished_, 1);
    eyesAfter(6.0);
    controller_.acceptButton()->click();
    EXPECT_EQ(finished_, 1);

    run();
    controller_.acceptButton()->click();
    EXPECT_EQ(finished_, 2);
}

// Hiding the view gives up the frame subscription and both eye registrations that run() made.
TEST_F(PositionGuideTest, RedrawsOnEveryRefreshUntilHidden) {
    run();
    eyesAfter(0.0);
    EXPECT_EQ(frames_.subscribers(), 1u);
    controller_.view()->hide();
    processPendingEvents();
    EXPECT_EQ(frames_.subscribers(), 0u);
    EXPECT_EQ(device_->eyeDelegates(), 0u);
    EXPECT_EQ(device_->count("unregister eyes"), 2u);
}

TEST_F(PositionGuideTest, ARefusedRegistrationEndsTheApplication) {
    // One refusal is enough: a single alert, a request to end, and no delegate left on the device.
    device_->answer("register eyes", {IRVOS_ERROR_CONNECTION_FAILED});
    run();
    EXPECT_EQ(alertMessages(), std::vector<std::string>{"Could not get data from device"});
    EXPECT_EQ(alerts_->shown()[0].alert.buttonTitle, "OK");
    EXPECT_EQ(log_.starting_with("Could not"), std::vector<std::string>{"Could not get data from device"});
    EXPECT_TRUE(terminationRequested());
    EXPECT_EQ(device_->eyeDelegates(), 0u);
}

TEST_F(PositionGuideTest, ScreenshotWithBothEyes) {
    run();
    eyesAfter(0.0);
    frames_.tick();
    irvos::qt::testing::saveScreenshot(*controller_.view(), "position-guide");
    const EyeView& eyes = *controller_.eyeView();
    // The eye's x of 0.45 is mirrored to 0.55 of the view's width, then moved left by the offset.
    EXPECT_NEAR(eyes.leftEye().x(), eyes.width() * (1 - 0.45) - eyes.eyeOffsetX(), 1e-4);
}

// The first click of a run uses up its handler, so a later click on either button is ignored until
// the next run supplies a new one.
TEST(CalibrationFailedStepTest, EachRunTakesOneAnswer) {
    CalibrationFailedViewController step;
    step.tryAgainButton()->click();  // nothing to answer yet
    std::vector<bool> answers;
    step.runWithCompletionHandler([&answers](bool tryAgain) { answers.push_back(tryAgain); });
    step.tryAgainButton()->click();
    step.tryAgainButton()->click();  // a double click starts one calibration
    step.cancelButton()->click();
    EXPECT_EQ(answers, std::vector<bool>{true});

    step.runWithCompletionHandler([&answers](bool tryAgain) { answers.push_back(tryAgain); });
    step.cancelButton()->click();
    step.tryAgainButton()->click();
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));

    step.view()->resize(1280, 800);
    irvos::qt::testing::saveScreenshot(*step.view(), "calibration-failed");
}

}  // namespace
}  // namespace irvos::config::testing
