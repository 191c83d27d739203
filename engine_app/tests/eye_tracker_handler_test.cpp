// The eye-tracker handler against tracker emulators on the run folder's sockets and a database of
// the test's own: what a tracker gets at set-up, when the active profile changes, when it stays
// or is cleared, and when a tracker goes and comes back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine_app/eye_tracker_handler.h"
#include "engine_app/tests/engine_stack.h"
#include "kit/veyra_api.h"
#include "modules/discovery/tests/run_dir.h"
#include "testing/tracker_emulator/tracker_emulator.h"

namespace irvos::engine::testing {
namespace {

using irvos::testing::TrackerEmulator;
using irvos::testing::TrackerEmulatorConfig;

// Two serials, so a test can tell which tracker a printed line or a stored calibration belongs to.
constexpr const char* kFirst = "MRV40-000000101";
constexpr const char* kSecond = "MRV40-000000102";

std::string url_of(const char* serial) { return std::string("irvos-itp://IRVOS-") + serial; }

class EyeTrackerHandlerTest : public ::testing::Test {
protected:
    // The static folder object outlives the suite, so the path cached on first use stays valid for
    // every test.
    static void SetUpTestSuite() {
        // The database path is computed once per process: one folder for the suite.
        static irvos::testing::TempRunDir support;
        std::filesystem::create_directories(support.path() / "Irvos" / "Preferences");
        // Must be set before SetUp first asks for databasePath(); a later change would not move a
        // path that is already computed.
        setenv("IRVOS_APP_SUPPORT_DIR", support.path().c_str(), 1);
    }
    // Every test opens the same database path, so a profile left active by an earlier test has to
    // be cleared. The second test relies on starting with none.
    void SetUp() override {
        database_ = PersistenceManager::create(PersistenceManager::databasePath());
        database_->createDatabase();
        database_->clearActiveProfile();
        api_ = VeyraApi::create();
    }

    // Call this before make_handler, because the tests expect set-up to happen inside init. The
    // returned reference survives later calls: the vector may move its unique_ptr elements, but
    // not the emulators they own. A failed start is reported with EXPECT, since ASSERT cannot be
    // used in a function that returns a value.
    TrackerEmulator& start_tracker(const char* serial) {
        TrackerEmulatorConfig config;
        config.serial = serial;
        emulators_.push_back(std::make_unique<TrackerEmulator>(config));
        std::string error;
        EXPECT_TRUE(emulators_.back()->start(&error)) << error;
        return *emulators_.back();
    }
    // Made with its output captured; the printed lines go to `lines`.
    std::shared_ptr<EyeTrackerHandler> make_handler() {
        ::testing::internal::CaptureStdout();
        auto handler = EyeTrackerHandler::init(api_, database_, std::make_shared<SocketListener>());
        lines_ = ::testing::internal::GetCapturedStdout();
        return handler;
    }
    // Replaces `lines_` with the output of this one update, so a test can compare the whole text
    // and notice any extra line.
    void config_updated(EyeTrackerHandler& handler) {
        ::testing::internal::CaptureStdout();
        handler.configUpdated();
        lines_ = ::testing::internal::GetCapturedStdout();
    }
    // The exact line expected when a calibration is applied on display 1, so applied("Bo", 2,
    // kFirst) ends in "Profile: Bo - 2, ET: MRV40-000000101, Display: 1." and a newline.
    static std::string applied(const char* profile, int correction, const char* serial) {
        return std::string("Setting calibration for Profile: ") + profile + " - " + std::to_string(correction) +
               ", ET: " + serial + ", Display: 1.\n";
    }

    // Members are destroyed in reverse order, so the run folder, declared first, outlasts the
    // emulators whose sockets lie in it.
    irvos::testing::TempRunDir run_dir_;
    std::shared_ptr<PersistenceManager> database_;
    std::shared_ptr<VeyraApi> api_;
    std::vector<std::unique_ptr<TrackerEmulator>> emulators_;
    std::string lines_;
};

TEST_F(EyeTrackerHandlerTest, EachTrackerGetsItsOwnDisplayAndCalibrationAndAProfileChangeAppliesTheNewOne) {
    TrackerEmulator& first = start_tracker(kFirst);
    TrackerEmulator& second = start_tracker(kSecond);
    // Two different blobs, so that comparing a tracker's state with one of them shows which
    // profile's calibration it received.
    const std::vector<uint8_t> ada = calibration_blob(0.25F);
    const std::vector<uint8_t> bo = calibration_blob(0.75F);
    ASSERT_NE(database_->setSelectedDisplayForTracker(kFirst, 1, 527, 296, 12.5F), 0);
    // The second tracker has calibrations but no chosen display: it gets neither.
    ASSERT_NE(database_->setCalibrationFor("Ada", 0, kFirst, 1, ada), 0);
    ASSERT_NE(database_->setCalibrationFor("Bo", 2, kFirst, 1, bo), 0);
    ASSERT_NE(database_->setCalibrationFor("Ada", 0, kSecond, 1, bo), 0);
    // Stored before the handler is made, because init already applies the active profile's
    // calibration.
    ASSERT_NE(database_->setActiveProfile(Profile("Ada", 0)), 0);

    std::shared_ptr<EyeTrackerHandler> handler = make_handler();
    // The output holds the messages for both trackers, so each is searched for and their order is
    // left open.
    EXPECT_NE(lines_.find(applied("Ada", 0, kFirst)), std::string::npos) << lines_;
    EXPECT_NE(lines_.find("Eye tracker has no set display area\n"), std::string::npos) << lines_;
    EXPECT_EQ(first.state().calibration, ada);
    EXPECT_TRUE(second.state().calibration.empty());
    EXPECT_EQ(handler->eyeTrackers(), (std::set<std::string>{url_of(kFirst), url_of(kSecond)}));

    // Same name, another correction: a change.
    ASSERT_NE(database_->setActiveProfile(Profile("Bo", 2)), 0);
    config_updated(*handler);
    EXPECT_NE(lines_.find(applied("Bo", 2, kFirst)), std::string::npos) << lines_;
    EXPECT_EQ(first.state().calibration, bo);

    // The profile is still Bo with correction 2. Comparing the whole output shows that no
    // calibration line is printed a second time.
    config_updated(*handler);
    EXPECT_EQ(lines_, "The active profile did not change after config update\n");

    // Cleared: the previous profile stays in use.
    database_->clearActiveProfile();
    config_updated(*handler);
    EXPECT_EQ(lines_, "No active profile after config update\n");
    // Stops the test on a null profile before the next line dereferences it.
    ASSERT_NE(handler->activeProfile(), nullptr);
    EXPECT_EQ(handler->activeProfile()->name(), "Bo");
}

TEST_F(EyeTrackerHandlerTest, ATrackerThatGoesAndComesBackIsSetUpAgainAndAKnownOneIsNot) {
    TrackerEmulator& tracker = start_tracker(kFirst);
    // Only the display is chosen here. With no active profile, set-up gets past the display check
    // and ends at the missing-profile message.
    ASSERT_NE(database_->setSelectedDisplayForTracker(kFirst, 1, 527, 296, 0.0F), 0);
    std::shared_ptr<EyeTrackerHandler> handler = make_handler();
    EXPECT_NE(lines_.find("No active profile to use for setting up eye tracker\n"), std::string::npos) << lines_;

    ::testing::internal::CaptureStdout();
    handler->refreshDevices();  // nothing new
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    // The refresh between vanish and come_back lets the handler see the tracker gone; its return
    // then counts as a new connection.
    tracker.vanish();
    handler->refreshDevices();
    EXPECT_TRUE(handler->eyeTrackers().empty());
    tracker.come_back();
    ::testing::internal::CaptureStdout();
    handler->refreshDevices();
    // An exact match, so the returning tracker is set up once and not twice.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Setting up connected tracker " + url_of(kFirst) +
                  "\nNo active profile to use for setting up eye tracker\n");
}

}  // namespace
}  // namespace irvos::engine::testing
