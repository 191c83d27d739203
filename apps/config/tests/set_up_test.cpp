/*
 * Checks how a run connects to its tracker and how it ends when that fails, at two levels. The
 * ConfigTest cases launch the controller inside the test process and inspect its device, alerts
 * and log. The ConfigProgramTest cases run the built program as a child process and judge its exit
 * status and output: 0 for help, 1 for a run that failed, 2 for a refused command line. Where a
 * tracker is needed, it is started before the launch.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/config/tests/config_fixture.h"
#include "apps/qt_support/testing/event_wait.h"
#include "apps/config/alerts.h"
#include "apps/config/command_line.h"
#include "apps/qt_support/testing/program_run.h"

namespace irvos::config::testing {
namespace {

using irvos::qt::testing::processEventsUntil;
using irvos::qt::testing::occurrences;

TEST_F(ConfigTest, AUrlOnTheCommandLineIsUsedWithoutListingTrackers) {
    // Only on TCP: nothing in the run folder lists it.
    startTracker(false, "127.78.32.1");
    launch({"-T", "--url", tracker_->tcp_url()});
    // Asserted because the lines below read through device(), which is null when no connection was
    // made.
    ASSERT_TRUE(startedCount(1));
    EXPECT_EQ(started(), std::vector<std::string>{"test"});
    EXPECT_EQ(controller_->device()->url(), tracker_->tcp_url());
    EXPECT_EQ(controller_->device()->info().serialNumber, kSerial);
    EXPECT_EQ(alerts_->count(), 0u);
}

TEST_F(ConfigTest, WithoutAUrlTheListedTrackerIsUsed) {
    startTracker();
    launch({"-T"});
    ASSERT_TRUE(startedCount(1));
    // The listing yields the tracker's itp URL, which tells this route from the TCP URL passed in
    // the test above.
    EXPECT_EQ(controller_->device()->url(), tracker_->itp_url());
    // "--url" without a URL lists too.
    closeController();
    launch({"-T", "--url"});
    EXPECT_EQ(controller_->device()->url(), tracker_->itp_url());
}

TEST_F(ConfigTest, ATrackerThatDoesNotAnswerEndsTheRunWithAnAlert) {
    // A tracker is running here, so the test also shows that a URL that fails is not replaced by a
    // listed tracker.
    startTracker();
    launch({"-C", "--url", "irvos-itp://IRVOS-MRV40-000000999"});
    EXPECT_EQ(alertMessages(), std::vector<std::string>{"Could not connect to device."});
    EXPECT_EQ(log_.lines(), std::vector<std::string>{"Could not connect to device."});
    EXPECT_TRUE(terminationRequested());
    EXPECT_EQ(controller_->device(), nullptr);
    // Lets time pass, so a step started after a delay would show up in started().
    advance(5.0);
    EXPECT_TRUE(started().empty());
}

TEST_F(ConfigTest, WithoutATrackerTheRunEndsBeforeTheFlowIsRead) {
    // NX is not a valid flow, yet the missing tracker is what gets reported, which shows that the
    // connection is tried first.
    launch({"-NX"});
    EXPECT_EQ(alertMessages(), std::vector<std::string>{"No device found."});
    EXPECT_EQ(log_.lines(), std::vector<std::string>{"No device found."});
    EXPECT_TRUE(terminationRequested());
    advance(5.0);
    EXPECT_TRUE(started().empty());
}

TEST_F(ConfigTest, ALostConnectionEndsTheRunWithOneAlert) {
    startTracker();
    launch({"-T"});
    ASSERT_TRUE(startedCount(1));
    tracker_->unplug();
    // The device reports on its own thread; the alert comes on this one.
    EXPECT_TRUE(processEventsUntil([this] { return alerts_->count() > 0; }));
    // A second loss on the same run must not bring a second alert.
    tracker_->unplug();
    // The condition is never true, so this processes events for the full 300 ms, giving a second
    // alert time to appear. Its result is of no interest.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
    // Asserted because the next lines index the first alert.
    ASSERT_EQ(alerts_->count(), 1u);
    EXPECT_EQ(alerts_->shown()[0].alert.message, "Oops. No connection found.");
    EXPECT_EQ(alerts_->shown()[0].alert.buttonTitle, "Close");
    EXPECT_TRUE(terminationRequested());
}

// The program itself on an emulated tracker, in folders of the test's own, on the offscreen
// platform: there its alerts are written to standard error, as no one could answer them.
class ConfigProgramTest : public ::testing::Test {
protected:
    ConfigProgramTest() {
        std::filesystem::create_directories(support_.path() / "Irvos" / "Preferences");
        irvos::testing::TrackerEmulatorConfig config;
        config.serial = kSerial;
        // Made but not started, so tests that want no tracker to be found can still read its log.
        tracker_ = std::make_unique<irvos::testing::TrackerEmulator>(config);
    }
    void startTracker() {
        std::string error;
        ASSERT_TRUE(tracker_->start(&error)) << error;
    }
    irvos::qt::testing::ProgramSetup setup(std::vector<std::string> arguments,
                                           std::vector<std::string> environment = {}) const {
        // The child takes the harness's displays, on an offscreen platform of its own.
        std::vector<std::string> all{"IRVOS_APP_SUPPORT_DIR=" + support_.path().string(),
                                     "IRVOS_CRASH_DIR=" + support_.path().string(), "QT_QPA_PLATFORM=offscreen"};
        // Added after the defaults, so a test's own entry follows the default of the same name, as
        // in HelpPrintsTheUsage with QT_QPA_PLATFORM.
        all.insert(all.end(), environment.begin(), environment.end());
        return {std::move(arguments), std::move(all), false};
    }

    // Declared before tracker_, so the run folder exists before the emulator is built and outlasts
    // it.
    irvos::testing::TempRunDir runDir_;
    irvos::common::testing::TempFolder support_;
    std::unique_ptr<irvos::testing::TrackerEmulator> tracker_;
};

TEST_F(ConfigProgramTest, EveryFailureEndsWithANonZeroStatusAndSaysWhy) {
    struct Case {
        const char* name;
        bool tracker;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        int status;
        std::string said;  // a line on standard error
    };
    const std::string url = "irvos-itp://IRVOS-" + std::string(kSerial);
    // The order matters: once started, the tracker keeps running for the rest of the loop, so the
    // cases without one must come first.
    const Case cases[] = {
        {"no tracker listed", false, {"-C"}, {}, 1, "No device found."},
        {"no tracker at the URL", false, {"-C", "--url", url}, {}, 1, "Could not connect to device."},
        {"no display listed", true, {"-S", "--url", url}, {"IRVOS_DISPLAYS=;"}, 1,
         "No display was found. Connect a display and try again."},
        {"a URL without a flow", true, {"--url", url}, {}, 2,
         "irvos-config: a tracker URL needs a flow argument before \"--url\""},
    };
    bool trackerStarted = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.tracker && !trackerStarted) {
            startTracker();
            trackerStarted = true;
        }
        // Earlier cases have left entries in the same log, so the refused command line is checked
        // against this count and not against zero.
        const std::size_t connections = tracker_->log().count(1420);
        irvos::qt::testing::ProgramRun program(IRVOS_CONFIG_PROGRAM, setup(c.arguments, c.environment));
        ASSERT_TRUE(program.started());
        EXPECT_EQ(program.waitForExit(), c.status);
        const std::string& err = program.standardError();
        // The newline ties the match to the end of a line, while a prefix before the text is
        // allowed.
        EXPECT_NE(err.find(c.said + "\n"), std::string::npos) << err;
        if (c.status == 2) {
            // Refused before anything started: no tracker was asked.
            EXPECT_EQ(tracker_->log().count(1420), connections);
        }
    }
}

TEST_F(ConfigProgramTest, ALostConnectionEndsTheProgramWithStatusOne) {
    startTracker();
    irvos::qt::testing::ProgramRun program(IRVOS_CONFIG_PROGRAM, setup({"-T", "--url", tracker_->itp_url()}));
    ASSERT_TRUE(program.started());
    // The test step has subscribed to gaze.
    ASSERT_TRUE(irvos::qt::testing::processEventsUntil([this] { return tracker_->subscribers(1280) > 0; }));
    // Unplugged only after the subscription is seen. Any earlier, the loss could fall while the
    // program is still connecting and end it by another path.
    tracker_->unplug();
    EXPECT_EQ(program.waitForExit(), 1);
    // The alert's title and text are written on one line, joined by a space.
    EXPECT_NE(program.standardError().find(std::string(connectionLostTitle) + " " + connectionLostText + "\n"),
              std::string::npos)
        << program.standardError();
}

TEST_F(ConfigProgramTest, AnUnknownFlowLetterIsToldOnTheTerminalAndEndsWithStatusOne) {
    startTracker();
    auto run = setup({"-NX", "--url", tracker_->itp_url()});
    // Set on this test's own copy of the setup, because the line checked below is the one copied
    // to a terminal.
    run.standardErrorOnTerminal = true;
    irvos::qt::testing::ProgramRun program(IRVOS_CONFIG_PROGRAM, run);
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.waitForExit(), 1);
    // The system log's line, copied to the terminal.
    EXPECT_NE(program.standardError().find("irvos-config: Unexpected argument encountered NX. Terminating gracefully.\n"),
              std::string::npos)
        << program.standardError();
    // The support folder began with an empty Preferences folder, so this run created the database
    // even though it ended in failure.
    EXPECT_TRUE(std::filesystem::exists(support_.path() / "Irvos" / "Preferences" / "profiles.sqlite3"));
}

// In a terminal a failure reads once, and a tracker that could not be reached says why in the
// client runtime's own lines before the alert's.
TEST_F(ConfigProgramTest, OnATerminalEachFailureReadsOnceWithTheRuntimesReasons) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string said;
        std::vector<std::string> reasons;
    };
    const Case cases[] = {
        {"no tracker listed", {"-C"}, "No device found.", {}},
        {"no tracker at the URL",
         {"-C", "--url", "irvos-itp://IRVOS-" + std::string(kSerial)},
         "Could not connect to device.",
         {"irvos-config: Error: device(", "\"DEVICE_ERROR_CONNECTION_FAILED\"",
          "\"IRVOS_ERROR_CONNECTION_FAILED\" (00000005) in function \"irvos_device_create\"\n"}},
    };
    // This test starts no tracker, so both cases fail: one finds nothing listed, the other gets no
    // answer at its URL.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = setup(c.arguments);
        run.standardErrorOnTerminal = true;
        irvos::qt::testing::ProgramRun program(IRVOS_CONFIG_PROGRAM, run);
        ASSERT_TRUE(program.started());
        EXPECT_EQ(program.waitForExit(), 1);
        const std::string& err = program.standardError();
        // The failure is both logged and shown as an alert, and on a terminal the two could print
        // the same sentence twice.
        EXPECT_EQ(occurrences(err, c.said), 1u) << err;
        EXPECT_NE(err.find("irvos-config: " + c.said + "\n"), std::string::npos) << err;
        for (const std::string& reason : c.reasons) {
            // This also catches a missing reason: find() then returns npos, the largest value,
            // which is not less than the alert's position.
            EXPECT_LT(err.find(reason), err.find(c.said)) << err;
        }
    }
}

TEST_F(ConfigProgramTest, HelpPrintsTheUsage) {
    // Names a display that cannot be opened, so the usage must be printed without needing a
    // working window system.
    irvos::qt::testing::ProgramRun program(IRVOS_CONFIG_PROGRAM, setup({"--help"}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=:no-such-display"}));
    EXPECT_EQ(program.waitForExit(), 0);
    EXPECT_EQ(program.standardOutput(), usage());
}

}  // namespace
}  // namespace irvos::config::testing
