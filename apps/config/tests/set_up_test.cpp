#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/config/tests/config_fixture.h"
#include "apps/qt_support/testing/event_wait.h"
#include "usb/daemon/tests/child_process.h"

namespace irvos::config::testing {
namespace {

using irvos::qt::testing::processEventsUntil;

TEST_F(ConfigTest, AUrlOnTheCommandLineIsUsedWithoutListingTrackers) {
    // Only on TCP: nothing in the run folder lists it.
    startTracker(false, "127.78.32.1");
    launch({"-T", "--url", tracker_->tcp_url()});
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
    EXPECT_EQ(controller_->device()->url(), tracker_->itp_url());
    // "--url" without a URL lists too.
    closeController();
    launch({"-T", "--url"});
    EXPECT_EQ(controller_->device()->url(), tracker_->itp_url());
}

TEST_F(ConfigTest, ATrackerThatDoesNotAnswerEndsTheRunWithAnAlert) {
    startTracker();
    launch({"-C", "--url", "irvos-itp://IRVOS-MRV40-000000999"});
    EXPECT_EQ(alertMessages(), std::vector<std::string>{"Could not connect to device."});
    EXPECT_EQ(log_.lines(), std::vector<std::string>{"Could not connect to device."});
    EXPECT_TRUE(terminationRequested());
    EXPECT_EQ(controller_->device(), nullptr);
    advance(5.0);
    EXPECT_TRUE(started().empty());
}

TEST_F(ConfigTest, WithoutATrackerTheRunEndsBeforeTheFlowIsRead) {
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
    tracker_->unplug();
    processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
    ASSERT_EQ(alerts_->count(), 1u);
    EXPECT_EQ(alerts_->shown()[0].alert.message, "Oops. No connection found.");
    EXPECT_EQ(alerts_->shown()[0].alert.buttonTitle, "Close");
    EXPECT_TRUE(terminationRequested());
}

TEST(ConfigProgramTest, EndsByItselfOnAnUnknownFlowLetter) {
    irvos::testing::TempRunDir runDir;
    irvos::common::testing::TempFolder support;
    std::filesystem::create_directories(support.path() / "Irvos" / "Preferences");
    setenv("IRVOS_APP_SUPPORT_DIR", support.path().c_str(), 1);
    setenv("IRVOS_CRASH_DIR", support.path().c_str(), 1);
    irvos::testing::TrackerEmulatorConfig config;
    config.serial = kSerial;
    irvos::testing::TrackerEmulator tracker(config);
    std::string error;
    ASSERT_TRUE(tracker.start(&error)) << error;

    // The child takes the harness's displays, on an offscreen platform of its own.
    const std::string platform = getenv("QT_QPA_PLATFORM");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    irvos::usbd::testing::ChildProcess program(IRVOS_CONFIG_PROGRAM, {"-NX", "--url", tracker.itp_url()});
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.wait_for_exit(std::chrono::seconds(60)), 0);
    EXPECT_TRUE(std::filesystem::exists(support.path() / "Irvos" / "Preferences" / "profiles.sqlite3"));
    unsetenv("IRVOS_APP_SUPPORT_DIR");
    unsetenv("IRVOS_CRASH_DIR");
}

}  // namespace
}  // namespace irvos::config::testing
