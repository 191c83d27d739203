// The menu-bar application on the whole stack: the simulated USB tracker, irvosusbd and
// irvos-engine on a configuration database of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>

#include <filesystem>
#include <fstream>
#include <string>

#include "apps/menu_bar/app_delegate.h"
#include "apps/qt_support/testing/event_wait.h"
#include "apps/qt_support/testing/recording_alert_presenter.h"
#include "common/tests/config_folder.h"
#include "engine_app/tests/engine_stack.h"

namespace irvos::menubar::testing {
namespace {

namespace fs = std::filesystem;
using irvos::engine::testing::calibration_blob;
using irvos::engine::testing::EngineStack;
using irvos::engine::testing::kDisplayId;
using irvos::engine::testing::kSerial;
using irvos::engine::testing::kUrl;
using irvos::qt::testing::processEventsUntil;

// Starts each test with two calibrated profiles, "Ada" active, and a launched delegate on the same
// database as the engine.
class MenuBarOnEngine : public ::testing::Test {
protected:
    void SetUp() override {
        PersistenceManager& database = stack_.database();
        // The database calls return zero on failure, hence the comparisons with 0. Profiles and
        // calibrations are stored before the engine starts, so it has one to apply at once.
        ASSERT_NE(database.setSelectedDisplayForTracker(kSerial, kDisplayId, 527, 296, 0.0F), 0);
        ASSERT_NE(database.createProfile("Ada", 0), 0);
        ASSERT_NE(database.createProfile("Bo", 1), 0);
        ASSERT_NE(database.setCalibrationFor("Ada", 0, kSerial, kDisplayId, first_), 0);
        ASSERT_NE(database.setCalibrationFor("Bo", 1, kSerial, kDisplayId, second_), 0);
        ASSERT_NE(database.setActiveProfile(Profile("Ada", 0)), 0);
        std::string error;
        ASSERT_TRUE(stack_.start_tracker(&error)) << error;
        ASSERT_TRUE(stack_.start_engine(&error)) << error;
        // Waiting for Ada's calibration gives a known starting point: a later line for Bo can then
        // only come from the switch.
        ASSERT_TRUE(stack_.wait_for_line(applied("Ada - 0"))) << stack_.lines();

        AppOptions options;
        options.databasePath = (stack_.run_dir() / "support" / "Irvos" / "Preferences" / "profiles.sqlite3").string();
        // Counted instead of obeyed, so a failed launch does not end the test process.
        options.quit = [this](int) { ++quits_; };
        options.systemTrayAvailable = [] { return true; };  // the offscreen platform has none
        options.startCrashReports = [](const std::string&) {};
        delegate_ = std::make_unique<AppDelegate>(std::move(options));
        delegate_->start();
        ASSERT_TRUE(processEventsUntil([this] { return delegate_->launched(); }));
    }

    static std::string applied(const std::string& profile) {
        return "Setting calibration for Profile: " + profile + ", ET: " + kSerial + ", Display: 1.";
    }

    // The pointer leads into the delegate's own list and is valid only until the next menu
    // rebuild.
    const MenuEntry* entryTitled(const std::string& title) const {
        for (const MenuEntry& entry : delegate_->menuEntries()) {
            if (entry.title == title) return &entry;
        }
        return nullptr;
    }

    // The two blobs are made from different values, so the one held by the tracker tells which
    // profile was applied.
    const std::vector<uint8_t> first_ = calibration_blob(0.25F);
    const std::vector<uint8_t> second_ = calibration_blob(0.75F);
    // Declared before delegate_ and so destroyed after it: the delegate can still unsubscribe
    // while the stack exists.
    EngineStack stack_;
    irvos::common::testing::LogCapture log_;
    irvos::qt::testing::RecordedAlerts alerts_;
    std::unique_ptr<AppDelegate> delegate_;
    int quits_ = 0;
};

TEST_F(MenuBarOnEngine, ChoosingAProfileMakesTheEngineApplyItsCalibration) {
    ASSERT_NE(entryTitled("Setup Display"), nullptr) << "the stack's tracker is listed";
    // The title is the profile's description: the one created with 1 shows as "Bo - Glasses" and
    // the one created with 0 as plain "Ada", while the engine's line ends in the number itself.
    const MenuEntry* bo = entryTitled("Bo - Glasses");
    ASSERT_NE(bo, nullptr);
    const int builds = delegate_->menuBuilds();
    delegate_->choose(*bo);
    // Compared before the event loop runs again, so a rebuild still waiting there is not counted,
    // only the one setActiveProfile() makes directly.
    EXPECT_EQ(delegate_->menuBuilds(), builds + 1);
    // Looked up anew, because choose() has replaced the list that bo pointed into.
    ASSERT_NE(entryTitled("Bo - Glasses"), nullptr);
    EXPECT_TRUE(entryTitled("Bo - Glasses")->checked);
    EXPECT_FALSE(entryTitled("Ada")->checked);

    ASSERT_TRUE(stack_.wait_for_line(applied("Bo - 1"))) << stack_.lines();
    // The log line alone would not show that the data arrived, so the simulated tracker's stored
    // calibration is compared too.
    EXPECT_TRUE(irvos::testing::UsbTrackerSim::wait_until(
        [&] { return stack_.emulator().state().calibration == second_; }));
    EXPECT_EQ(quits_, 0);
}

TEST_F(MenuBarOnEngine, CreateNewProfileStartsTheConfigurationApplicationForTheStacksTracker) {
    const fs::path record = stack_.run_dir() / "starts";
    setenv("IRVOS_CONFIG_APP", IRVOS_LAUNCH_STUB, 1);
    setenv("IRVOS_LAUNCH_RECORD", record.c_str(), 1);
    const MenuEntry* create = entryTitled("Create new profile");
    ASSERT_NE(create, nullptr);
    delegate_->choose(*create);
    std::string line;
    // The started program writes the record in its own time. Until the file exists and holds a
    // line, getline fails and the wait goes on; the file is opened afresh on each try.
    EXPECT_TRUE(processEventsUntil([&] {
        std::ifstream in(record);
        return static_cast<bool>(std::getline(in, line));
    }));
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // leaves the rest of the line open.
    EXPECT_EQ(line.rfind("3\t-N\t--url\t" + std::string(kUrl) + "\t", 0), 0u) << line;
    unsetenv("IRVOS_CONFIG_APP");
    unsetenv("IRVOS_LAUNCH_RECORD");
}

}  // namespace
}  // namespace irvos::menubar::testing
