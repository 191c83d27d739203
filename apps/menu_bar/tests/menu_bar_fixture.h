// What the menu-bar application's tests share: a database, run folder and application-support
// folder of the test's own, the log taken, alerts recorded, and a delegate launched on them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "apps/menu_bar/app_delegate.h"
#include "apps/qt_support/testing/event_wait.h"
#include "apps/qt_support/testing/recording_alert_presenter.h"
#include "common/tests/config_folder.h"
#include "modules/discovery/tests/run_dir.h"

namespace irvos::menubar::testing {

namespace fs = std::filesystem;

class MenuBarTest : public ::testing::Test {
protected:
    MenuBarTest() {
        setenv("IRVOS_APP_SUPPORT_DIR", folder_.path().c_str(), 1);
        fs::create_directories(folder_.path() / "Irvos" / "Preferences");
        setenv("IRVOS_LUMIVO_APP", lumivoPath().c_str(), 1);
        unsetenv("IRVOS_UPDATE_FEED");
    }
    ~MenuBarTest() override {
        delegate_.reset();
        unsetenv("IRVOS_APP_SUPPORT_DIR");
        unsetenv("IRVOS_LUMIVO_APP");
        unsetenv("IRVOS_UPDATE_FEED");
    }

    fs::path lumivoPath() const { return folder_.path() / "Irvos" / "Irvos Lumivo"; }
    std::string database() const { return folder_.database(); }

    // The database with its tables, made before the delegate looks for it.
    std::shared_ptr<PersistenceManager> persistence() {
        if (!persistence_) persistence_ = PersistenceManager::create(database());
        return persistence_;
    }

    void execute(const std::string& sql) const { folder_.execute(sql); }

    AppOptions options() {
        AppOptions options;
        options.databasePath = database();
        options.quit = [this](int status) { quits_.push_back(status); };
        options.systemTrayAvailable = [] { return true; };  // the offscreen platform has none
        options.listDevices = [this] { return devices_; };
        options.startCrashReports = [this](const std::string& id) { crashReportIds_.push_back(id); };
        options.updateTimeout = std::chrono::seconds(10);
        return options;
    }

    // A delegate started on the test's database, once it has launched.
    AppDelegate& launch(AppOptions options) {
        persistence();
        delegate_ = std::make_unique<AppDelegate>(std::move(options));
        delegate_->start();
        EXPECT_TRUE(irvos::qt::testing::processEventsUntil([this] { return delegate_->launched(); }));
        return *delegate_;
    }
    AppDelegate& launch() { return launch(options()); }

    std::vector<std::string> logLines(const std::string& prefix) const { return log_.starting_with(prefix); }

    // The entries as text: "---" a separator, "(title)" disabled, "[x] title" checked.
    static std::vector<std::string> describe(const std::vector<MenuEntry>& entries) {
        std::vector<std::string> lines;
        for (const MenuEntry& entry : entries) {
            if (entry.separator) {
                lines.push_back("---");
            } else if (!entry.enabled) {
                lines.push_back("(" + entry.title + ")");
            } else {
                lines.push_back((entry.checked ? "[x] " : "") + entry.title);
            }
        }
        return lines;
    }

    const MenuEntry& entryTitled(const std::string& title) const {
        for (const MenuEntry& entry : delegate_->menuEntries()) {
            if (entry.title == title) return entry;
        }
        ADD_FAILURE() << "no entry " << title;
        static const MenuEntry none;
        return none;
    }

    irvos::common::testing::TempFolder folder_;
    irvos::testing::TempRunDir runDir_;
    irvos::common::testing::LogCapture log_;
    irvos::qt::testing::RecordedAlerts alerts_;
    std::shared_ptr<PersistenceManager> persistence_;
    std::set<std::string> devices_;
    std::vector<int> quits_;  // the exit status of each request to end
    std::vector<std::string> crashReportIds_;
    std::unique_ptr<AppDelegate> delegate_;
};

}  // namespace irvos::menubar::testing
