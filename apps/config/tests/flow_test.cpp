/*
 * Plays whole runs of the configuration window and checks which steps started, what was stored and
 * whether the application asked to end. A table of cases covers runs in which the steps succeed;
 * the tests after it cover timing, failed calibrations, termination and refused writes. A test
 * starts the tracker and prepares the profiles and the stored display before it calls launch().
 * After that playThrough() answers the steps, or the test waits with startedCount() and ends a
 * step itself where it needs another answer.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <optional>
#include <string>
#include <vector>

#include "apps/config/new_profile_controller.h"
#include "apps/config/tests/config_fixture.h"
#include "apps/qt_support/testing/screenshots.h"

namespace irvos::config::testing {
namespace {

// One flow from the command line to its end, the user doing what each step asks.
struct FlowCase {
    // Becomes the last part of the test's name, so it must be unique and Google Test accepts only
    // letters, digits and underscores in it.
    const char* name;
    std::optional<std::string> flow;  // none: no flow argument
    std::optional<Stored> active;     // the active profile before the run
    std::vector<Stored> others;       // further stored profiles
    std::optional<std::int64_t> storedDisplay;
    std::vector<std::string> steps;  // the steps that start, in order
    // False when the run stays in the test step or has nothing to run.
    bool ends;                       // the application ends by itself
    // None means that no calibration may be stored for any of the four profiles below.
    std::optional<Stored> savedFor;  // the profile the calibration is stored for
    std::optional<Stored> activeAfter;
};

// Google Test finds this through the namespace of its argument, so it must stay beside FlowCase;
// without it a failure would print the struct as raw bytes.
void PrintTo(const FlowCase& c, std::ostream* out) { *out << c.name; }

const Stored kAnna{"Anna", 0};
const Stored kZoe{"Zoe", 0};
const Stored kGuest{"Guest", 0};
const Stored kGlassesGuest{"Guest", 2};
const std::vector<std::string> kCalibrate3{"position guide", "calibration 3"};

// Takes its left side by value, so a shared constant such as kCalibrate3 is extended as a copy and
// stays unchanged.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class FlowTableTest : public ConfigTest, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(FlowTableTest, RunsTheStepsOfTheFlowAndSavesForTheRightProfile) {
    const FlowCase& c = GetParam();
    startTracker();
    for (const Stored& profile : c.others) {
        database()->createProfile(profile.name, profile.correction);
    }
    if (c.active) {
        makeActive(*c.active);
    }
    if (c.storedDisplay) {
        storeDisplay(*c.storedDisplay);
    }

    // An absent flow launches with an empty argument list, which is not the same as "-", a flow
    // without letters; the table has a case for each.
    launch(c.flow ? withUrl(*c.flow) : std::vector<std::string>{});
    playThrough();

    EXPECT_EQ(started(), c.steps);
    EXPECT_EQ(terminationRequested(), c.ends);
    EXPECT_EQ(exitStatus(), 0);
    EXPECT_EQ(alerts_->count(), 0u);
    if (c.savedFor) {
        // Under the tracker's serial number and the display selected in the display-setup step.
        EXPECT_EQ(calibrationFor(*c.savedFor, kMainDisplay), calibrationBlob());
        // The same lookup with the tracker's URL in place of its serial number must find nothing,
        // which catches a calibration stored under the wrong key.
        EXPECT_FALSE(database()->getCalibrationFor(c.savedFor->name, c.savedFor->correction, tracker_->itp_url(),
                                                   kMainDisplay));
    }
    // Looks for calibrations that went to the wrong profile. Guest with correction 0 and Guest
    // with correction 2 count as two profiles: when the calibration belongs to the second, the
    // first must have none.
    for (const Stored& other : {kAnna, kZoe, kGuest, kGlassesGuest}) {
        if (!c.savedFor || other != *c.savedFor) {
            EXPECT_FALSE(calibrationFor(other, kMainDisplay)) << other.name << "/" << other.correction;
        }
    }
    EXPECT_EQ(activeProfile(), c.activeAfter);
}

// The values follow the order of FlowCase's members. For "-SC" the parser gives both the display
// setup and 3 waves, yet only the setup is expected to run and nothing is saved. Where the
// new-profile step appears, the calibration is expected for Zoe, whom no case stores beforehand,
// so that profile can only come from the step. The last argument names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Flows, FlowTableTest,
    ::testing::Values(
        // Guest: the last of the letters N, C and G decides the waves.
        FlowCase{"GuestThenCalibrateUsesThreeWaves", "-GC", std::nullopt, {}, kMainDisplay,
                 {"position guide", "calibration 3"}, true, kGuest, kGuest},
        FlowCase{"CalibrateThenGuestUsesTwoWaves", "-CG", kAnna, {}, kMainDisplay,
                 {"position guide", "calibration 2"}, true, kGuest, kGuest},
        FlowCase{"AStoredGuestOfAnyCorrectionIsTaken", "-G", kAnna, {kGlassesGuest}, kMainDisplay,
                 {"position guide", "calibration 2"}, true, kGlassesGuest, kGlassesGuest},
        // S runs the display setup only.
        FlowCase{"DisplaySetupOnly", "-SC", kAnna, {}, kMainDisplay, {"display setup"}, true, std::nullopt, kAnna},
        // A lone dash runs nothing; no argument runs the test step.
        FlowCase{"NoLetters", "-", kAnna, {}, kMainDisplay, {}, false, std::nullopt, kAnna},
        FlowCase{"NoFlowArgument", std::nullopt, kAnna, {}, kMainDisplay, {"test"}, false, std::nullopt, kAnna},
        // C saves for the active profile, or asks for one when none is active.
        FlowCase{"CalibrateForTheActiveProfile", "-C", kAnna, {}, kMainDisplay, kCalibrate3, true, kAnna, kAnna},
        FlowCase{"CalibrateWithoutActiveProfileAsks", "-C", std::nullopt, {}, kMainDisplay,
                 kCalibrate3 + std::vector<std::string>{"new profile"}, true, kZoe, kZoe},
        FlowCase{"CalibrateThenTest", "-CT", kAnna, {}, kMainDisplay,
                 kCalibrate3 + std::vector<std::string>{"test"}, false, kAnna, kAnna},
        // N always asks.
        FlowCase{"NewProfileAlwaysAsks", "-N", kAnna, {}, kMainDisplay,
                 kCalibrate3 + std::vector<std::string>{"new profile"}, true, kZoe, kZoe},
        // The display setup runs first without a stored display, and also when the stored one
        // is not connected.
        FlowCase{"WithoutStoredDisplay", "-C", kAnna, {}, std::nullopt,
                 std::vector<std::string>{"display setup"} + kCalibrate3, true, kAnna, kAnna},
        FlowCase{"StoredDisplayNotConnected", "-C", kAnna, {}, 999,
                 std::vector<std::string>{"display setup"} + kCalibrate3, true, kAnna, kAnna}),
    [](const ::testing::TestParamInfo<FlowCase>& info) { return std::string(info.param.name); });

TEST_F(ConfigTest, AnUnknownLetterEndsTheRunBeforeAnyStepWithTheTrackerConnected) {
    startTracker();
    makeActive(kAnna);
    // N alone would be valid; the X spoils the whole flow.
    launch(withUrl("-NX"));
    // Well past the one second after which a first step would start, so an empty list means that
    // none is coming.
    advance(5.0);
    EXPECT_TRUE(started().empty());
    EXPECT_TRUE(terminationRequested());
    EXPECT_EQ(log_.starting_with("Unexpected"),
              std::vector<std::string>{"Unexpected argument encountered NX. Terminating gracefully."});
    EXPECT_NE(controller_->device(), nullptr);
    EXPECT_FALSE(controller_->config().has_value());
}

// Stops just short of each limit and then moves onto it: 0.75 + 0.25 reaches the first second,
// 1.75 + 0.25 the two seconds after the guide ends. No new step may show at the earlier point of
// either pair.
TEST_F(ConfigTest, TheFirstStepStartsAfterOneSecondTheNextAfterTwo) {
    startTracker();
    makeActive(kAnna);
    storeDisplay(kMainDisplay);
    launch(withUrl("-C"));
    // The first tab is transparent: only the fade-in.
    advance(0.75);
    EXPECT_TRUE(started().empty());
    advance(0.25);
    EXPECT_EQ(started(), std::vector<std::string>{"position guide"});
    // From a visible step: fade-out, then fade-in.
    steps_->positionGuide->finish();
    advance(1.75);
    EXPECT_EQ(started().size(), 1u);
    advance(0.25);
    EXPECT_EQ(started(), kCalibrate3);
}

// G asks for two waves, and the second attempt must ask for two again. It goes straight to the
// calibration, without another position guide.
TEST_F(ConfigTest, AFailedCalibrationIsTriedAgainWithItsWavesAndCancellingEnds) {
    startTracker();
    storeDisplay(kMainDisplay);
    launch(withUrl("-G"));
    // The wait is needed: before the step has run, its pointer may still be null or its handler
    // not yet stored, and a finish without a handler is lost.
    ASSERT_TRUE(startedCount(1));
    steps_->positionGuide->finish();
    ASSERT_TRUE(startedCount(2));
    steps_->calibration->finish(false);
    ASSERT_TRUE(startedCount(3));
    steps_->calibrationFailed->finish(true);
    ASSERT_TRUE(startedCount(4));
    steps_->calibration->finish(false);
    ASSERT_TRUE(startedCount(5));
    EXPECT_FALSE(terminationRequested());
    steps_->calibrationFailed->finish(false);
    // Leaves time for a step that should not start to show itself in the list.
    advance(5.0);
    EXPECT_EQ(started(), (std::vector<std::string>{"position guide", "calibration 2", "calibration failed",
                                                   "calibration 2", "calibration failed"}));
    EXPECT_TRUE(terminationRequested());
    EXPECT_FALSE(calibrationFor(kGuest, kMainDisplay));
}

// playThrough() accounts for the first three steps, so the counts go on from 4: calibration,
// failed, calibration, failed, and 8 is the position guide at the start of the flow. When the
// flow's first calibration fails, cancelling ends the run instead.
TEST_F(ConfigTest, CancellingAFailedRecalibrationRestartsTheFlow) {
    startTracker();
    makeActive(kAnna);
    storeDisplay(kMainDisplay);
    launch(withUrl("-CT"));
    playThrough();
    ASSERT_EQ(started().back(), "test");
    steps_->test->recalibrate(3);
    ASSERT_TRUE(startedCount(4));
    steps_->calibration->finish(false);
    ASSERT_TRUE(startedCount(5));
    steps_->calibrationFailed->finish(true);  // tries again
    ASSERT_TRUE(startedCount(6));
    steps_->calibration->finish(false);
    ASSERT_TRUE(startedCount(7));
    steps_->calibrationFailed->finish(false);  // cancels
    ASSERT_TRUE(startedCount(8));
    EXPECT_EQ(started(), (kCalibrate3 + std::vector<std::string>{"test", "calibration 3", "calibration failed",
                                                                 "calibration 3", "calibration failed",
                                                                 "position guide"}));
    EXPECT_FALSE(terminationRequested());
}

// The two names differ so that each calibration can be traced to its round: Zoe keeps the first
// one, while Yann gets the second and becomes the active profile.
TEST_F(ConfigTest, ARecalibrationInANewProfileFlowAsksForAProfileAgain) {
    startTracker();
    storeDisplay(kMainDisplay);
    launch(withUrl("-NT"));
    playThrough(0, "Zoe");
    ASSERT_EQ(started().back(), "test");
    steps_->test->recalibrate(3);
    // Passes the number of steps already started, where the first call passes 0, since those steps
    // have had their answers.
    playThrough(started().size(), "Yann");
    EXPECT_EQ(started(), (kCalibrate3 + std::vector<std::string>{"new profile", "test", "calibration 3",
                                                                 "new profile", "test"}));
    EXPECT_EQ(calibrationFor(kZoe, kMainDisplay), calibrationBlob());
    EXPECT_EQ(calibrationFor({"Yann", 0}, kMainDisplay), calibrationBlob());
    EXPECT_EQ(activeProfile(), (Stored{"Yann", 0}));
}

// Covers two moments at which the run must stop: during a fade, before the step begins, and at the
// end of a step that was already running.
TEST_F(ConfigTest, NothingStartsOnceTerminationWasRequested) {
    startTracker();
    makeActive(kAnna);
    storeDisplay(kMainDisplay);
    launch(withUrl("-C"));
    // During the first fade: the step never starts.
    advance(0.5);
    terminateApplication();
    advance(5.0);
    EXPECT_TRUE(started().empty());

    // A step that ends after the request continues nothing.
    resetTerminationForTesting();
    closeController();
    launch(withUrl("-C"));
    ASSERT_TRUE(startedCount(1));
    terminateApplication();
    // The fake still calls its handler here, so it is the controller that must hold back the
    // calibration.
    steps_->positionGuide->finish();
    advance(5.0);
    EXPECT_EQ(started(), std::vector<std::string>{"position guide"});
}

TEST_F(ConfigTest, ACalibrationTheDatabaseRefusesIsReportedAndTheFlowGoesOn) {
    startTracker();
    makeActive(kAnna);
    storeDisplay(kMainDisplay);
    // The trigger makes SQLite abort inserts into Calibrations, so saving fails while the other
    // tables work as before. The failure shows in the alert and the exit status but does not stop
    // the flow.
    execute("CREATE TRIGGER refuse BEFORE INSERT ON Calibrations BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    launch(withUrl("-CT"));
    playThrough();
    EXPECT_EQ(alertMessages(), std::vector<std::string>{"Unable to save the calibration for profile Anna"});
    EXPECT_EQ(started(), kCalibrate3 + std::vector<std::string>{"test"});
    EXPECT_FALSE(calibrationFor(kAnna, kMainDisplay));
    // The run goes on to the test step, but it did not do its job.
    EXPECT_EQ(exitStatus(), 1);
}

TEST_F(ConfigTest, AGuestProfileThatCannotBeMadeSavesNothingAndTellsTheUser) {
    startTracker();
    makeActive(kAnna);
    storeDisplay(kMainDisplay);
    // Anna is stored before the trigger exists, as no row can enter Profiles afterwards. The Guest
    // calibration must not fall to Anna just because that profile is active.
    execute("CREATE TRIGGER refuse BEFORE INSERT ON Profiles BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    launch(withUrl("-GT"));
    playThrough();
    EXPECT_EQ(log_.starting_with("Error - "), std::vector<std::string>{"Error - Unable to create Guest profile"});
    EXPECT_EQ(alertMessages(),
              std::vector<std::string>{"Unable to create the Guest profile. The calibration was not saved."});
    EXPECT_EQ(started(), (std::vector<std::string>{"position guide", "calibration 2", "test"}));
    EXPECT_FALSE(calibrationFor(kAnna, kMainDisplay));
    EXPECT_EQ(activeProfile(), kAnna);
    EXPECT_EQ(exitStatus(), 1);
}

TEST_F(ConfigTest, ANewProfileThatCannotBeMadeActiveStillGetsTheCalibration) {
    startTracker();
    makeActive(kAnna);
    storeDisplay(kMainDisplay);
    // Refuses only updates of ActiveProfile, and is set after Anna became active. Creating Zoe and
    // inserting the calibration are not affected, so the calibration must be found under Zoe
    // although Anna stays active.
    execute("CREATE TRIGGER refuse BEFORE UPDATE ON ActiveProfile BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    launch(withUrl("-N"));
    playThrough();
    EXPECT_EQ(log_.starting_with("Failed to set "), std::vector<std::string>{"Failed to set Zoe as active profile"});
    EXPECT_EQ(calibrationFor(kZoe, kMainDisplay), calibrationBlob());
    EXPECT_FALSE(calibrationFor(kAnna, kMainDisplay));
    EXPECT_EQ(activeProfile(), kAnna);
}

// The calibration step itself succeeds here, but reading the result from the tracker fails. That
// ends the run before the T of the flow is reached, whereas a refused database write lets it go
// on.
TEST_F(ConfigTest, ACalibrationThatCannotBeReadEndsWithTheConnectionLostAlert) {
    startTracker();
    makeActive(kAnna);
    storeDisplay(kMainDisplay);
    irvos::testing::OperationFault refused;
    refused.status = 0x20000502;
    tracker_->set_fault(1100, refused);
    launch(withUrl("-CT"));
    playThrough();
    EXPECT_EQ(alertMessages(), std::vector<std::string>{"Oops. No connection found."});
    EXPECT_TRUE(terminationRequested());
    EXPECT_EQ(started(), kCalibrate3);
    EXPECT_FALSE(calibrationFor(kAnna, kMainDisplay));
}

// With no active profile, C leads to the new-profile step. That step is the real one, so it has a
// name field to fill. After the checks on the way there, the test only saves a picture and
// compares nothing.
TEST_F(ConfigTest, TheNewProfileStepInTheWindow) {
    startTracker();
    storeDisplay(kMainDisplay);
    launch(withUrl("-C"));
    ASSERT_TRUE(startedCount(1));
    steps_->positionGuide->finish();
    ASSERT_TRUE(startedCount(2));
    steps_->calibration->finish(true);
    ASSERT_TRUE(startedCount(3));
    // Confirms which step came third before its name field is used.
    ASSERT_EQ(started().back(), "new profile");
    steps_->newProfile->profileNameField()->setText("Anna");
    irvos::qt::testing::saveScreenshot(*window_, "config-window-new-profile");
}

}  // namespace
}  // namespace irvos::config::testing
