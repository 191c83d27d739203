// The configuration application on the whole stack: the simulated USB tracker served by
// irvosusbd, the engine program, and the application's window in this process with its real
// steps. "-NT": display setup, position guide, calibration with a user whose gaze follows the
// waiting target, a typed profile name, the test step. The engine then applies the saved
// calibration on the tracker.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/config/calibration2_view_controller.h"
#include "apps/config/config_window.h"
#include "apps/config/display_setup_controller.h"
#include "apps/config/new_profile_controller.h"
#include "apps/config/position_guide_view_controller.h"
#include "apps/config/test_eye_tracking.h"
#include "apps/config/tests/app_fixture.h"
#include "apps/config/tests/fake_steps.h"
#include "apps/config/tests/gaze_follower.h"
#include "apps/config/window_controller.h"
#include "apps/qt_support/screens.h"
#include "apps/qt_support/testing/event_wait.h"
#include "apps/qt_support/testing/manual_clock.h"
#include "apps/qt_support/testing/manual_frame_clock.h"
#include "apps/qt_support/testing/screenshots.h"
#include "engine_app/tests/engine_stack.h"
#include "kit/tests/kit_fixture.h"

namespace irvos::config::testing {
namespace {

using irvos::engine::testing::EngineStack;
using irvos::qt::testing::processEventsUntil;
using irvos::qt::testing::processPendingEvents;

// The one display of the application and the engine: the harness's main screen, numbered 1.
constexpr char kDisplays[] = "id=1,name=DP-1,x=0,y=0,width=1280,height=800,width_mm=527,height_mm=296,primary";
constexpr std::int64_t kDisplay = 1;

// Runs the real steps on a fake clock while the tracker and the engine run in real time. A test
// calls launch() and then act() repeatedly. FakeSteps records the started steps, and the waits for
// events keep the fake clock from running ahead of the real tracker.
class StackRunTest : public AppTest {
protected:
    // The members are already built when this runs, but a test starts the engine only later, so
    // the variable is in place by then. The last argument, 1, replaces a value left in the
    // environment.
    StackRunTest() { setenv("IRVOS_DISPLAYS", kDisplays, 1); }
    // The device is copied out first because the controller that hands it out is released next.
    // Controller and steps go before the copy, and the window goes last because the controller was
    // created with a reference to it. Without a launch there is no controller, and only the window
    // and pending events are handled.
    ~StackRunTest() override {
        if (controller_) {
            std::shared_ptr<VeyraDevice> device = controller_->device();
            controller_.reset();
            steps_.reset();
            if (device) {
                // The watch has to be set up while the device can still be reached; the reset
                // below drops this function's own reference, and only then is the end awaited.
                const auto ended = irvos::testing::watch_end(*device);
                device.reset();
                EXPECT_TRUE(ended->wait());
            }
        }
        window_.reset();
        processPendingEvents();
    }

    // Lies in the stack's run directory, so what the application stores here is what the test
    // later reads through stack_.database().
    std::string databasePath() const {
        return (stack_.run_dir() / "support" / "Irvos" / "Preferences" / "profiles.sqlite3").string();
    }

    // Builds in order of dependence: the controller receives references to the window and the
    // steps, so both must exist first and outlive it. The events are processed at the end so that
    // work queued by awakeFromNib() is done before the caller looks at started().
    void launch(std::vector<std::string> arguments) {
        steps_ = std::make_unique<FakeSteps>(clock_, frames_, std::set<std::string>{}, true, true, true);
        window_ = std::make_unique<ConfigWindow>();
        window_->resize(800, 600);
        window_->show();
        controller_ = WindowController::create(std::move(arguments),
                                               {*window_, *steps_, clock_, frames_, screens_, databasePath()});
        controller_->awakeFromNib();
        processPendingEvents();
    }

    // Names in order of starting, so back() is the current step; empty until the first one has
    // started.
    const std::vector<std::string>& started() const { return steps_->started; }

    // Null while no target is waiting, which act() answers by looking at the centre.
    const Stimulus* followed() const { return waitingTarget(*steps_->realCalibration->calibrationView()); }
    void lookAt(double x, double y) { follower_.lookAt(stack_.emulator(), x, y); }

    // One step of fake time (50 ms) with a display refresh; the user acts on the step shown.
    bool act(std::size_t& handled) {
        // Comes first so that a step change still queued from the previous call is seen in
        // started() below.
        processPendingEvents();
        const std::string step = started().empty() ? "" : started().back();
        // `handled` is the number of steps already greeted, so this block runs once per new step.
        // With three steps started and handled at 2, it becomes 3, and later calls skip the block
        // until a fourth starts.
        if (started().size() > handled) {
            handled = started().size();
            advanceFade();
            // Spaces become hyphens for the file name: "calibration 3" is saved as
            // config-stack-calibration-3.
            irvos::qt::testing::saveScreenshot(*window_, QString::fromStdString("config-stack-" + step).replace(' ', '-'));
            if (step == "display setup") {
                // Return accepts the display offered. The result of the wait is passed on, so a
                // row that is not stored in time fails the ASSERT_TRUE around act().
                QTest::keyClick(steps_->realDisplaySetup->view(), Qt::Key_Return);
                // The row is stored off the GUI thread, in real time.
                return processEventsUntil([this] { return !steps_->realDisplaySetup->storing(); });
            }
            if (step == "new profile") {
                // The test later looks up the active profile and its calibration by this name, so
                // the two must agree.
                steps_->newProfile->profileNameField()->setText("Zoe");
                steps_->newProfile->acceptButton()->click();
                return true;
            }
        }
        if (step == "position guide") {
            PositionGuideViewController& guide = *steps_->realPositionGuide;
            // Not tied to `handled`: as long as the guide is incomplete, each call tries again.
            // Once it is complete, control falls through to the common part below, with the gaze
            // at the centre.
            if (!guide.completed()) {
                lookAt(0.5, 0.5);
                if (!processEventsUntil([&] { return guide.firstValidEyePositionNormalized().has_value(); })) {
                    return false;
                }
                // The fake clock jumps only after a valid eye position has arrived in real time.
                // The result of the next wait is dropped on purpose, since an incomplete guide is
                // simply met again by the next call.
                clock_.advance(5.1);
                processEventsUntil([&] { return guide.completed(); });
                return true;
            }
        }
        // rfind with position 0 can match only at the start, so this is a prefix test:
        // "calibration 3" passes, "test" does not.
        const Stimulus* target = step.rfind("calibration", 0) == 0 ? followed() : nullptr;
        lookAt(target ? target->targetX : 0.5, target ? target->targetY : 0.5);
        clock_.advance(0.05);
        frames_.tick();
        // The sample travels through the real tracker while the fake clock stands still, so a
        // target stamped with exactly `now` has received a gaze from this step. Without the wait,
        // fake time would outrun the samples. After two seconds the loop goes on regardless.
        if (target != nullptr && !target->collecting && !steps_->realCalibration->instructionLabel()->isVisible()) {
            const double now = clock_.now();
            processEventsUntil([&] { return target->lastGazedOn == now || target->lastGazedOutside == now; },
                               std::chrono::seconds(2));
        }
        return true;
    }

    // The step has faded in.
    void advanceFade() {
        // Ten steps of 0.25 s make 2.5 s of fake time. It is cut into pieces so that frames and
        // queued events are handled in between, as a single jump would not allow.
        for (int i = 0; i < 10; ++i) {
            clock_.advance(0.25);
            frames_.tick();
            processPendingEvents();
        }
    }

    // Declared first and so destroyed last, after the controller, window and steps that work
    // against it.
    EngineStack stack_;
    irvos::qt::testing::ManualClock clock_;
    irvos::qt::testing::ManualFrameClock frames_;
    irvos::qt::QtScreens screens_;
    std::unique_ptr<FakeSteps> steps_;
    std::unique_ptr<ConfigWindow> window_;
    std::shared_ptr<WindowController> controller_;
    GazeFollower follower_;
};

TEST_F(StackRunTest, NewProfileCalibratedAndAppliedByTheEngine) {
    stack_.database();  // made before the engine starts
    std::string error;
    ASSERT_TRUE(stack_.start_tracker(&error)) << error;
    ASSERT_TRUE(stack_.start_engine(&error)) << error;

    launch({"-NT", "--url", irvos::engine::testing::kUrl});
    std::size_t handled = 0;
    // Bounds a run that hangs: 4,000 calls of 50 ms are 200 s of fake time, besides the larger
    // jumps. The loop stops once "test" is the current step and act() has greeted it, so its fade
    // and screenshot are done.
    for (int i = 0; i < 4000; ++i) {
        if (!started().empty() && started().back() == "test" && handled == started().size()) {
            break;
        }
        ASSERT_TRUE(act(handled));
        ASSERT_FALSE(terminationRequested()) << ::testing::PrintToString(started());
    }
    ASSERT_FALSE(started().empty());
    // Also catches a loop that ran out, since "test" would then be missing from the list.
    ASSERT_EQ(started(), (std::vector<std::string>{"display setup", "position guide", "calibration 3", "new profile",
                                                   "test"}));
    EXPECT_EQ(alerts_->count(), 0u);

    const auto active = stack_.database().getActiveProfile();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->name(), "Zoe");
    const auto display = stack_.database().getSelectedDisplayFor(irvos::engine::testing::kSerial);
    ASSERT_TRUE(display);
    EXPECT_EQ(display->id(), kDisplay);
    // A calibration is looked up by profile name, correction, tracker serial and display together;
    // the correction is taken from the active profile.
    const auto saved = stack_.database().getCalibrationFor("Zoe", active->correction(),
                                                          irvos::engine::testing::kSerial, kDisplay);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, stack_.emulator().state().calibration);

    // The engine sets the new profile's calibration on the tracker: those bytes, applied.
    const auto applied = stack_.emulator().log().wait_for(
        [&](const irvos::testing::LogEntry& entry) { return entry.operation == 1110 && entry.blob == *saved; },
        std::chrono::seconds(30));
    // The wait above needs one entry with both this operation and these bytes, so a different blob
    // does not end it. On failure the stack's output is printed.
    EXPECT_TRUE(applied) << stack_.lines();

    // The test step shows the gaze.
    lookAt(0.25, 0.75);
    // The expected point is x = 0.25 × 1280 = 320 and y = (1 − 0.75) × 800 = 200, because samples
    // count y downward and the view counts it upward. Both fractions are exact in binary, so == is
    // good enough.
    TestEyeTracking& trace = *steps_->realTest->testEyeTracking();
    // (0.25, 0.75) on the 1,280 x 800 screen, y upward.
    ASSERT_TRUE(processEventsUntil([&] { return trace.points()[0].x == 320 && trace.points()[0].y == 200; }));
    irvos::qt::testing::saveScreenshot(*window_, "config-stack-test-gaze");
}

}  // namespace
}  // namespace irvos::config::testing
