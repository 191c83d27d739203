/*
 * Tests a calibration run of seven targets in three waves, with the test in charge of the clock,
 * the gaze and the tracker's answers. A test starts the run, then either plays simulated time
 * through to the answer or writes a target's fields directly to reach one situation. The view's
 * update step starts collections and computes on the recording device, and the outcome shows in
 * the targets' state, the device's call list, the log and results_. Collection results arrive
 * through the event queue, so tests run the waiting events before they look at them.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "apps/config/calibration2_view.h"
#include "apps/config/tests/app_fixture.h"
#include "apps/config/tests/recording_device.h"
#include "apps/qt_support/testing/event_wait.h"
#include "apps/qt_support/testing/manual_clock.h"
#include "apps/qt_support/testing/screenshots.h"

namespace irvos::config::testing {
namespace {

using State = Stimulus::State;
using irvos::qt::testing::processEventsUntil;
using irvos::qt::testing::processPendingEvents;

// The calibration view on a recording tracker, its time set by the test.
class CalibrationViewTest : public AppTest {
protected:
    CalibrationViewTest() { view_.resize(1000, 800); }

    void run(int waves) {
        // Each answer is appended, so results_ tells how often the run answered as well as how; it
        // stays empty while there is no answer.
        view_.run(device_, waves, [this](bool success) { results_.push_back(success); });
    }
    void runAndStart(int waves) {
        run(waves);
        view_.start();
    }

    // One display refresh: the collection step, then the draw step into an image.
    QImage frame() {
        view_.update();
        // QImage leaves its pixels uninitialised, so the background colour that the burst test
        // reads has to be painted by draw().
        QImage image(view_.size(), QImage::Format_ARGB32);
        QPainter painter(&image);
        view_.draw(painter);
        return image;
    }

    Stimulus& stimulus(int index) { return *view_.stimuli()[index]; }
    // Indexes of the targets that have been displayed at some time. displayedAt stays set once a
    // target is hidden, so a finished run of two waves gives 0, 1, 2, 3.
    std::vector<int> shown() {
        std::vector<int> indexes;
        for (int i = 0; i < 7; ++i) {
            if (stimulus(i).displayedAt) {
                indexes.push_back(i);
            }
        }
        return indexes;
    }

    // The user looks at the first animating target (or the centre) every 20 ms and the
    // display refreshes, until the run has answered or ended the application.
    bool playUntilTheEnd(double limit = 60.0) {
        // The limit is simulated time: 60 s is about 3000 frames of 20 ms. Reaching it returns
        // false, which callers can assert on instead of hanging.
        for (double elapsed = 0; elapsed < limit; elapsed += 0.02) {
            clock_.advance(0.02);
            float x = 0.5f;
            float y = 0.5f;
            for (const auto& each : view_.stimuli()) {
                if (each->currentState == State::animating) {
                    x = static_cast<float>(each->targetX);
                    y = static_cast<float>(each->targetY);
                    break;
                }
            }
            device_->gaze(x, y);
            // Events run before the frame so that this gaze sample counts in its update, and again
            // after it so that results caused by the frame are in before the check for the end.
            processPendingEvents();
            frame();
            processPendingEvents();
            if (!results_.empty() || terminationRequested()) {
                return true;
            }
        }
        return false;
    }

    // Puts the run in `wave` with all its targets animating.
    void animateWave(int wave) {
        // Only the targets' fields change here; the view's own wave number is left alone. Setting
        // the current position to the target position skips the glide from the centre.
        for (const int index : stimuliOfWave(wave)) {
            stimulus(index).currentState = State::animating;
            stimulus(index).displayedAt = clock_.now();
            stimulus(index).currentX = stimulus(index).targetX;
            stimulus(index).currentY = stimulus(index).targetY;
        }
    }

    // Bursts target `index` so that it is hidden at the next frame.
    void burstDone(int index) {
        stimulus(index).currentState = State::exploding;
        // A burst lasts 0.85 s (the burst test finds it running at 0.849 s and over at 0.851 s),
        // so a start 0.9 s ago is past its end.
        stimulus(index).explosionStarted = clock_.now() - 0.9;
    }

    // Declared before view_, which is constructed from it and is destroyed first.
    irvos::qt::testing::ManualClock clock_;
    std::shared_ptr<RecordingDevice> device_ = std::make_shared<RecordingDevice>();
    Calibration2View view_{clock_};
    std::vector<bool> results_;
};

// What a run of countWaves waves must show and compute. The waves hold 1, 3 and 3 targets, and the
// count is held between 1 and 3: asking for 0 gives one wave and asking for 7 gives three.
struct WavesCase {
    int countWaves;
    std::vector<int> shown;
    std::size_t computes;
};

// WithParamInterface only adds the parameter. TestWithParam would bring in a second testing::Test
// base beside the one the fixture already has.
class CalibrationWavesTest : public CalibrationViewTest, public ::testing::WithParamInterface<WavesCase> {};

TEST_P(CalibrationWavesTest, ShowsTheWavesAskedForAndComputesOncePerWave) {
    const WavesCase& c = GetParam();
    runAndStart(c.countWaves);
    EXPECT_TRUE(mouseCursorHidden());
    ASSERT_TRUE(playUntilTheEnd());

    EXPECT_EQ(results_, std::vector<bool>{true});
    EXPECT_EQ(shown(), c.shown);
    EXPECT_EQ(device_->count("compute"), c.computes);
    EXPECT_EQ(device_->count("stop"), 1u);
    EXPECT_EQ(device_->count("start"), 1u);
    EXPECT_EQ(device_->gazeDelegates(), 0u);
    EXPECT_FALSE(mouseCursorHidden());
    EXPECT_EQ(log_.starting_with("Calibration"), std::vector<std::string>{"Calibration finished"});
    // Success is logged per target but computed per wave: two waves give four log lines and two
    // computes.
    EXPECT_EQ(log_.starting_with("Successfully calibrated").size(), c.shown.size());
    // The calls in order: the run's start, a collection per target, the end.
    const auto calls = device_->calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
              (std::vector<std::string>{"register gaze", "start", "clear"}));
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"compute", "stop", "unregister gaze"}));

    // Later frames change nothing.
    clock_.advance(5.0);
    frame();
    processPendingEvents();
    EXPECT_EQ(results_.size(), 1u);
    EXPECT_EQ(device_->count("compute"), c.computes);
}

INSTANTIATE_TEST_SUITE_P(Waves, CalibrationWavesTest,
                         ::testing::Values(WavesCase{0, {0}, 1}, WavesCase{1, {0}, 1}, WavesCase{2, {0, 1, 2, 3}, 2},
                                           WavesCase{3, {0, 1, 2, 3, 4, 5, 6}, 3},
                                           WavesCase{7, {0, 1, 2, 3, 4, 5, 6}, 3}),
                         [](const ::testing::TestParamInfo<WavesCase>& info) {
                             // GoogleTest accepts only unique names of letters, digits and
                             // underscores here, so the case for 2 waves becomes "Waves2".
                             return "Waves" + std::to_string(info.param.countWaves);
                         });

TEST_F(CalibrationViewTest, GazeBeforeStartAndInvalidSamplesChangeNothing) {
    run(3);
    clock_.advance(0.5);
    frame();
    ASSERT_EQ(stimulus(0).currentState, State::animating);
    device_->gaze(0.5f, 0.5f);  // not registered yet
    // The view is called directly because the device has no delegate before start(). Two invalid
    // samples 0.3 s apart leave both gaze times unset and the progress at zero.
    view_.gazePointUpdated(0, false, 0.5f, 0.5f);
    clock_.advance(0.3);
    view_.gazePointUpdated(0, false, 0.5f, 0.5f);
    processPendingEvents();
    EXPECT_FALSE(stimulus(0).lastGazedOn);
    EXPECT_FALSE(stimulus(0).lastGazedOutside);
    EXPECT_EQ(stimulus(0).gazeProgress, 0.0);

    // Only animating targets are measured.
    view_.start();
    // The lower left corner lies far from target 0 in the centre and close to target 1 at (0.1,
    // 0.9). Target 1 is still untouched because it is not animating.
    device_->gaze(0.0f, 1.0f);
    processPendingEvents();
    EXPECT_TRUE(stimulus(0).lastGazedOutside);
    EXPECT_FALSE(stimulus(1).lastGazedOutside);
}

TEST_F(CalibrationViewTest, ExactlySevenTenthsStartsNoCollectionAndExactlyTwoTenthsIsNotLookingAway) {
    runAndStart(3);
    stimulus(0).currentState = State::animating;
    // The limit itself must not trigger: a collection starts only above 0.7, as 0.71 shows below.
    stimulus(0).gazeProgress = 0.7;
    view_.update();
    EXPECT_FALSE(stimulus(0).collecting);

    // Holding the collection keeps it pending, so the progress can be changed while it is under
    // way.
    device_->holdCollections(true);
    stimulus(0).gazeProgress = 0.71;
    view_.update();
    EXPECT_TRUE(stimulus(0).collecting);
    // Looking away means a progress strictly below 0.2 during a collection: 0.2 leaves the flag
    // clear and 0.19 sets it.
    stimulus(0).gazeProgress = 0.2;
    view_.update();
    EXPECT_FALSE(stimulus(0).lookedAwayWhenCollecting);
    stimulus(0).gazeProgress = 0.19;
    view_.update();
    EXPECT_TRUE(stimulus(0).lookedAwayWhenCollecting);
    device_->holdCollections(false);
    EXPECT_TRUE(processEventsUntil([this] { return !stimulus(0).collecting; }));
}

TEST_F(CalibrationViewTest, OneCollectionAtATime) {
    runAndStart(3);
    animateWave(1);
    // Both targets are ready. The one with the lower index goes first, although target 3 has the
    // higher progress.
    stimulus(1).gazeProgress = 0.8;
    stimulus(3).gazeProgress = 0.9;
    device_->holdCollections(true);
    view_.update();
    // A second update while the first collection is pending must not start one for target 3.
    view_.update();
    EXPECT_TRUE(stimulus(1).collecting);
    EXPECT_FALSE(stimulus(3).collecting);
    device_->holdCollections(false);
    ASSERT_TRUE(processEventsUntil([this] { return stimulus(1).currentState == State::exploding; }));
    EXPECT_FALSE(stimulus(1).collecting);

    view_.update();  // the next frame takes the waiting target
    ASSERT_TRUE(processEventsUntil([this] { return stimulus(3).currentState == State::exploding; }));
    EXPECT_EQ(device_->count("collect 0.1, 0.9"), 1u);
    EXPECT_EQ(device_->count("collect 0.9, 0.9"), 1u);
    EXPECT_EQ(log_.starting_with("Successfully calibrated"),
              (std::vector<std::string>{"Successfully calibrated 0.1, 0.9", "Successfully calibrated 0.9, 0.9"}));
}

TEST_F(CalibrationViewTest, AFailedCollectionLeavesTheTargetForAnotherTry) {
    runAndStart(3);
    animateWave(1);
    // The list holds the device's next answers in order. With this single failure used up, the
    // second collection succeeds.
    device_->answer("collect", {IRVOS_ERROR_OPERATION_FAILED});
    stimulus(1).gazeProgress = 0.8;
    view_.update();
    // The progress is still 0.8 after the failure, so the next update is enough to try again
    // without new gaze samples.
    ASSERT_TRUE(processEventsUntil([this] { return !stimulus(1).collecting; }));
    EXPECT_EQ(stimulus(1).currentState, State::animating);
    EXPECT_FALSE(stimulus(1).lookedAwayWhenCollecting);
    EXPECT_TRUE(log_.starting_with("Successfully").empty());
    EXPECT_TRUE(log_.starting_with("Deleted").empty());

    view_.update();  // collected again
    ASSERT_TRUE(processEventsUntil([this] { return stimulus(1).currentState == State::exploding; }));
    EXPECT_EQ(device_->count("collect 0.1, 0.9"), 2u);
}

TEST_F(CalibrationViewTest, DataTakenWhileTheUserLookedAwayIsDiscarded) {
    runAndStart(3);
    animateWave(1);
    device_->holdCollections(true);
    stimulus(1).gazeProgress = 0.8;
    view_.update();
    // Dropping below 0.2 while the collection is held marks its data as unusable. When the device
    // then reports success, the view discards the data and keeps the target animating.
    stimulus(1).gazeProgress = 0.1;
    view_.update();
    device_->holdCollections(false);
    ASSERT_TRUE(processEventsUntil([this] { return !stimulus(1).collecting; }));

    EXPECT_EQ(device_->count("discard 0.1, 0.9"), 1u);
    EXPECT_EQ(log_.starting_with("Deleted"), std::vector<std::string>{"Deleted failed collection for 0.1, 0.9"});
    EXPECT_EQ(stimulus(1).currentState, State::animating);
    EXPECT_FALSE(stimulus(1).lookedAwayWhenCollecting);
    EXPECT_TRUE(log_.starting_with("Successfully").empty());
}

TEST_F(CalibrationViewTest, AComputeThatFailsEndsTheRunAsFailed) {
    runAndStart(3);
    ASSERT_TRUE(mouseCursorHidden());
    device_->answer("compute", {IRVOS_ERROR_OPERATION_FAILED});
    // Wave 0 consists of target 0 alone, so hiding it completes the wave and the next frame
    // computes.
    burstDone(0);
    frame();

    EXPECT_EQ(results_, std::vector<bool>{false});
    const auto calls = device_->calls();
    EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()),
              (std::vector<std::string>{"compute", "clear", "stop", "unregister gaze"}));
    EXPECT_EQ(log_.starting_with("Calibration"), std::vector<std::string>{"Calibration failed"});
    EXPECT_FALSE(mouseCursorHidden());
    EXPECT_EQ(shown(), std::vector<int>{0});  // no further wave
    // A failed compute is answered with false and raises no alert, unlike a lost connection.
    EXPECT_EQ(alerts_->count(), 0u);

    // A clear that fails is only logged.
    device_->answer("compute", {IRVOS_ERROR_OPERATION_FAILED});
    // The first answer serves the clear at the start of the run, the second the clear after the
    // failed compute. The same error on the first one would end the application.
    device_->answer("clear", {IRVOS_ERROR_NO_ERROR, IRVOS_ERROR_CONNECTION_FAILED});
    runAndStart(3);
    burstDone(0);
    frame();
    EXPECT_EQ(results_, (std::vector<bool>{false, false}));
    EXPECT_EQ(log_.starting_with("Error cleaning calibration: "),
              std::vector<std::string>{"Error cleaning calibration: 5"});
}

TEST_F(CalibrationViewTest, ALostConnectionEndsTheApplicationWithoutAnAnswer) {
    struct Case {
        const char* name;
        std::function<void(RecordingDevice&)> fail;
        // True when the failure already shows while the run starts; the others need gaze and time
        // before the failing call is made.
        bool atStart;
    };
    const Case cases[] = {
        {"registration", [](RecordingDevice& d) { d.answer("register gaze", {IRVOS_ERROR_CONNECTION_FAILED}); }, true},
        {"start", [](RecordingDevice& d) { d.answer("start", {IRVOS_ERROR_CALIBRATION_ALREADY_STARTED}); }, true},
        {"clear", [](RecordingDevice& d) { d.answer("clear", {IRVOS_ERROR_CONNECTION_FAILED}); }, true},
        {"collect", [](RecordingDevice& d) { d.answer("collect", {IRVOS_ERROR_CONNECTION_FAILED}); }, false},
        {"compute", [](RecordingDevice& d) { d.answer("compute", {IRVOS_ERROR_CONNECTION_FAILED}); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetTerminationForTesting();
        resetAlertsForTesting();
        log_.clear();
        results_.clear();
        device_ = std::make_shared<RecordingDevice>();
        // The failure has to be in place before the run, since registering, starting and clearing
        // happen while it starts.
        c.fail(*device_);
        runAndStart(3);
        if (!c.atStart) {
            playUntilTheEnd(10.0);
        }
        processPendingEvents();
        EXPECT_TRUE(terminationRequested());
        // The run's callback is not called at all, not even with false; the alert and the
        // termination request take its place.
        EXPECT_TRUE(results_.empty());
        EXPECT_EQ(log_.starting_with("Lost connection"), std::vector<std::string>{"Lost connection to the device"});
        ASSERT_FALSE(alertMessages().empty());
        EXPECT_EQ(alertMessages().back(), "Oops. No connection found.");
    }
    // This counter runs on over the whole loop, so one alert per case adds up to five.
    EXPECT_EQ(alerts_->count(), std::size(cases));
}

TEST_F(CalibrationViewTest, BurstFragmentsSpreadAndFadeUntilTheTargetIsHidden) {
    view_.resize(2000, 2000);
    runAndStart(3);
    stimulus(0).currentState = State::exploding;
    stimulus(0).explosionStarted = clock_.now() - 0.6;  // d = 0.5

    const QImage image = frame();
    // Fragment 1 (0.041, 0.028, 11 points) spread to 1 - 2^-5 of its offset, alpha 0.49 over
    // the background 0x121212.
    const double spread = 1.0 - std::pow(2.0, -5.0);
    // At 2000 pixels the offset 0.041 is 82 pixels, and 0.96875 of it puts the fragment at x =
    // 1079; likewise y = 1054. The colour mixes to red 134 and green 109.
    const QColor centre = image.pixelColor(static_cast<int>((0.5 + 0.041 * spread) * 2000),
                                           static_cast<int>((0.5 + 0.028 * spread) * 2000));
    EXPECT_NEAR(centre.red(), 18 + 0.49 * (255 - 18), 2);
    EXPECT_NEAR(centre.green(), 18 + 0.49 * (204 - 18), 2);
    // Fragment 9 (-0.046, 0.043, 3 points) is not yet at its full offset.
    EXPECT_GT(image.pixelColor(static_cast<int>((0.5 - 0.046 * spread) * 2000),
                               static_cast<int>((0.5 + 0.043 * spread) * 2000))
                  .red(),
              100);
    // The full offset is roughly 3 pixels further out on each axis, beyond this small fragment, so
    // only the background 0x12 = 18 is there.
    EXPECT_EQ(image.pixelColor(static_cast<int>((0.5 - 0.046) * 2000), static_cast<int>((0.5 + 0.043) * 2000)),
              QColor(18, 18, 18));

    // 0.6 + 0.249 = 0.849 s is just before the end of the burst, and the 0.002 s that follow carry
    // it past 0.85 s. The compute comes in the same frame that hides the target.
    clock_.advance(0.249);
    frame();
    EXPECT_EQ(stimulus(0).currentState, State::exploding);
    EXPECT_EQ(device_->count("compute"), 0u);
    clock_.advance(0.002);
    frame();
    EXPECT_EQ(stimulus(0).currentState, State::hidden);
    EXPECT_EQ(device_->count("compute"), 1u);
}

TEST_F(CalibrationViewTest, TargetsAreDrawnWhereTheTrackerLooksAndTurnCounterClockwise) {
    runAndStart(3);
    animateWave(1);
    // Stimulus 1 (0.1, 0.9) near the bottom left, turned a quarter of a half turn after this frame.
    Stimulus& target = stimulus(1);
    target.gazeProgress = 0.25;  // 15 x 10
    // The frame adds 0.5 * 0.25 * 1.75 = 0.21875 to the angle, so starting that much short of pi /
    // 4 gives exactly 45 degrees when drawn.
    target.rot = std::numbers::pi / 4 - 0.5 * 0.25 * 1.75;
    target.currentX = 0.1;
    target.currentY = 0.9;
    const QImage image = frame();
    const QPoint centre(100, 720);
    EXPECT_GT(image.pixelColor(centre).blue(), 200);
    // Its long axis runs from the lower left to the upper right on the screen.
    EXPECT_GT(image.pixelColor(centre + QPoint(4, -4)).blue(), 200);
    // Image y grows downwards. The point is 5.7 pixels from the centre: inside the half length of
    // 7.5 along the long axis, but outside the half width of 5 across it.
    EXPECT_LT(image.pixelColor(centre + QPoint(4, 4)).blue(), 100);
    EXPECT_GT(image.pixelColor(centre + QPoint(-4, 4)).blue(), 200);
    EXPECT_LT(image.pixelColor(centre + QPoint(-5, -5)).blue(), 100);
    // Stimulus 2 (0.5, 0.1) near the top.
    EXPECT_GT(image.pixelColor(500, 80).blue(), 200);
}

TEST_F(CalibrationViewTest, ScreenshotsOfAGlideABurstAndEachWave) {
    view_.resize(1280, 800);
    runAndStart(3);
    clock_.advance(0.5);
    frame();
    stimulus(0).gazeProgress = 0.5;
    irvos::qt::testing::saveScreenshot(view_, "calibration-wave-0");
    stimulus(0).currentState = State::exploding;
    stimulus(0).explosionStarted = clock_.now() - 0.5;
    irvos::qt::testing::saveScreenshot(view_, "calibration-burst");

    for (const int wave : {1, 2}) {
        for (const int index : stimuliOfWave(wave - 1)) {
            // Hiding the targets by hand skips their bursts, so the test itself moves the run on
            // with advanceWave().
            stimulus(index).currentState = State::hidden;
        }
        clock_.advance(1.0);
        frame();
        view_.advanceWave();
        if (wave == 1) {
            clock_.advance(0.2);  // on the way out from the centre
            irvos::qt::testing::saveScreenshot(view_, "calibration-glide");
            clock_.advance(0.8);
        } else {
            clock_.advance(1.0);
        }
        frame();
        // Different progress values show targets at different stages in one picture. Both stay
        // below 0.7, so no collection starts.
        stimulus(stimuliOfWave(wave)[0]).gazeProgress = 0.6;
        stimulus(stimuliOfWave(wave)[1]).gazeProgress = 0.1;
        irvos::qt::testing::saveScreenshot(view_, QString("calibration-wave-%1").arg(wave));
    }
    EXPECT_EQ(view_.currentWave(), 2);
}

}  // namespace
}  // namespace irvos::config::testing
