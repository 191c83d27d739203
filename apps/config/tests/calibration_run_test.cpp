// The calibration flow on the emulated tracker, in process: the real position guide,
// calibration and calibration-failed steps, a user whose gaze follows the target that waits
// to be looked at, and the calibration the tracker computed saved into the database.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "apps/config/calibration2_view_controller.h"
#include "apps/config/calibration_failed_view_controller.h"
#include "apps/config/position_guide_view_controller.h"
#include "apps/config/tests/config_fixture.h"
#include "apps/config/tests/gaze_follower.h"
#include "apps/qt_support/testing/event_wait.h"
#include "apps/qt_support/testing/screenshots.h"
#include "testing/tracker_emulator/internal/status_codes.h"

namespace irvos::config::testing {
namespace {

using irvos::qt::testing::processEventsUntil;
using irvos::qt::testing::processPendingEvents;

const Stored kAnna{"Anna", 0};

class CalibrationRunTest : public ConfigTest {
protected:
    CalibrationRunTest() { realCalibrationSteps_ = true; }

    void launchCalibration() {
        startTracker();
        makeActive(kAnna);
        storeDisplay(kMainDisplay);
        launch(withUrl("-C"));
    }

    Calibration2View& view() const { return *steps_->realCalibration->calibrationView(); }

    const Stimulus* followed() const { return waitingTarget(view()); }
    void lookAt(double x, double y) { follower_.lookAt(*tracker_, x, y); }

    // The user: positioned at once, looking at the waiting target. Moves time on by 50 ms at a
    // time, each followed by a display refresh and, while a target waits, by a gaze sample
    // that arrived at the new time. Until `done()` or `limit` seconds.
    bool playUntil(const std::function<bool()>& done, double limit = 60.0) {
        for (double elapsed = 0; elapsed < limit; elapsed += 0.05) {
            processPendingEvents();
            if (done()) {
                return true;
            }
            PositionGuideViewController& guide = *steps_->realPositionGuide;
            if (!started().empty() && started().back() == "position guide" && !guide.completed()) {
                // The step ends with the first eyes more than 5 s after the first ones.
                if (!processEventsUntil([&] { return guide.firstValidEyePositionNormalized().has_value(); })) {
                    return false;
                }
                clock_.advance(5.1);
                processEventsUntil([&] { return guide.completed(); });
                continue;
            }
            const Stimulus* target = followed();
            lookAt(target ? target->targetX : 0.5, target ? target->targetY : 0.5);
            clock_.advance(0.05);
            frames_.tick();
            // Gaze counts once the instruction has gone.
            if (target != nullptr && !target->collecting && !steps_->realCalibration->instructionLabel()->isVisible()) {
                const double now = clock_.now();
                processEventsUntil([&] { return target->lastGazedOn == now || target->lastGazedOutside == now; },
                                   std::chrono::seconds(2));
            }
        }
        processPendingEvents();
        return done();
    }

    GazeFollower follower_;
};

TEST_F(CalibrationRunTest, CalibratesThreeWavesAndSavesTheTrackersCalibration) {
    launchCalibration();
    ASSERT_TRUE(playUntil([this] { return terminationRequested(); }, 90.0));

    EXPECT_EQ(started(), (std::vector<std::string>{"position guide", "calibration 3"}));
    EXPECT_EQ(alerts_->count(), 0u);
    EXPECT_EQ(log_.starting_with("Successfully calibrated").size(), 7u);
    EXPECT_EQ(log_.starting_with("Calibration f"), std::vector<std::string>{"Calibration finished"});
    const PersistenceManager::Bytes computed = tracker_->state().calibration;
    EXPECT_NE(computed, calibrationBlob());
    EXPECT_EQ(calibrationFor(kAnna, kMainDisplay), computed);
    EXPECT_EQ(tracker_->log().count(1070), 3u);  // one compute per wave
    EXPECT_EQ(tracker_->log().count(1020), 1u);  // one stop
    EXPECT_EQ(exitStatus(), 0);
}

TEST_F(CalibrationRunTest, AFailedComputeOffersToTryAgainWithTheSameWaves) {
    launchCalibration();
    irvos::testing::OperationFault fault;
    fault.status = irvos::testing::status::kOperationFailed;
    fault.times = 1;
    tracker_->set_fault(1070, fault);

    ASSERT_TRUE(playUntil([this] { return started().size() == 3; }));
    EXPECT_EQ(started().back(), "calibration failed");
    EXPECT_EQ(log_.starting_with("Calibration f"), std::vector<std::string>{"Calibration failed"});
    advance(2.5);  // the step has faded in
    irvos::qt::testing::saveScreenshot(*window_, "config-calibration-failed");

    QAbstractButton& tryAgain = *steps_->realCalibrationFailed->tryAgainButton();
    tryAgain.click();
    tryAgain.click();  // one calibration only
    ASSERT_TRUE(playUntil([this] { return terminationRequested(); }, 90.0));
    EXPECT_EQ(started(), (std::vector<std::string>{"position guide", "calibration 3", "calibration failed",
                                                   "calibration 3"}));
    EXPECT_EQ(alerts_->count(), 0u);
    EXPECT_EQ(calibrationFor(kAnna, kMainDisplay), tracker_->state().calibration);
}

TEST_F(CalibrationRunTest, CancelAfterAFailureEndsWithoutSaving) {
    launchCalibration();
    irvos::testing::OperationFault fault;
    fault.status = irvos::testing::status::kOperationFailed;
    tracker_->set_fault(1070, fault);

    ASSERT_TRUE(playUntil([this] { return started().size() == 3; }));
    advance(2.5);
    steps_->realCalibrationFailed->cancelButton()->click();
    processPendingEvents();
    EXPECT_TRUE(terminationRequested());
    EXPECT_EQ(exitStatus(), 1);  // the user gave up: nothing was calibrated
    EXPECT_FALSE(calibrationFor(kAnna, kMainDisplay));
    EXPECT_EQ(started().back(), "calibration failed");
}

TEST_F(CalibrationRunTest, ScreenshotsOfTheRunningSteps) {
    launchCalibration();
    ASSERT_TRUE(playUntil([this] { return steps_->realPositionGuide->eyeView()->leftEyeVisible(); }));
    advance(0.5);
    irvos::qt::testing::saveScreenshot(*window_, "config-position-guide");
    ASSERT_TRUE(playUntil([this] { return followed() != nullptr && followed()->gazeProgress > 0.5; }));
    irvos::qt::testing::saveScreenshot(*window_, "config-calibration");
}

TEST_F(CalibrationRunTest, TheGuideShowsTheEyesHighWhenTheHeadIsHigh) {
    launchCalibration();
    ASSERT_TRUE(playUntil([this] { return steps_->realPositionGuide->eyeView()->leftEyeVisible(); }));
    const EyeView& eyes = *steps_->realPositionGuide->eyeView();
    // Track-box y grows downwards: a head at 0.1 is high, and so are its eyes on the screen.
    for (const double y : {0.9, 0.1}) {
        SCOPED_TRACE(y);
        tracker_->update_state([y](irvos::testing::TrackerState& state) { state.head.y = y; });
        EXPECT_TRUE(processEventsUntil([&] { return std::abs(eyes.leftEye().y() - y * eyes.height()) < 1.0; }))
            << eyes.leftEye().y() << " of " << eyes.height();
        EXPECT_NEAR(eyes.rightEye().y(), eyes.leftEye().y(), 1.0);
    }
    advance(0.5);
    irvos::qt::testing::saveScreenshot(*window_, "config-position-guide-head-high");
}

// The gaze script for running the program on the emulator program (120 rows a second).
TEST(CalibrationTargetsScriptTest, LooksAtEachTargetInTurnForOneAndAHalfSeconds) {
    std::ifstream file(IRVOS_CALIBRATION_TARGETS_SCRIPT);
    ASSERT_TRUE(file) << IRVOS_CALIBRATION_TARGETS_SCRIPT;
    std::stringstream text;
    text << file.rdbuf();
    std::vector<irvos::testing::GazeSample> script;
    std::string error;
    ASSERT_TRUE(irvos::testing::parse_gaze_script(text.str(), &script, &error)) << error;

    std::vector<std::pair<std::pair<float, float>, int>> visits;  // where, for how many rows
    for (const irvos::testing::GazeSample& sample : script) {
        ASSERT_EQ(sample.left.validity, 0u);
        ASSERT_EQ(sample.right.validity, 0u);
        ASSERT_EQ(sample.left.x, sample.right.x);
        ASSERT_EQ(sample.left.y, sample.right.y);
        const std::pair<float, float> where{sample.left.x, sample.left.y};
        if (visits.empty() || visits.back().first != where) {
            visits.push_back({where, 0});
        }
        ++visits.back().second;
    }
    const auto targets = makeStimuli();
    ASSERT_EQ(visits.size(), targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        EXPECT_EQ(visits[i].first, (std::pair{static_cast<float>(targets[i]->targetX),
                                              static_cast<float>(targets[i]->targetY)}));
        EXPECT_EQ(visits[i].second, 180);
    }
}

}  // namespace
}  // namespace irvos::config::testing
