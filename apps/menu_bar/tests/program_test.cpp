// The menu-bar program itself, run as a user runs it: on an X desktop of the test's own with
// a system tray, and where it cannot run (no tray, no configuration database), with its exit
// status and what it says on standard error.
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "apps/menu_bar/tests/menu_bar_fixture.h"
#include "apps/menu_bar/tests/test_desktop.h"
#include "apps/qt_support/testing/program_run.h"

namespace irvos::menubar::testing {
namespace {

using irvos::qt::testing::ProgramRun;
using irvos::qt::testing::ProgramSetup;
using irvos::qt::testing::processEventsUntil;

class MenuBarProgramTest : public MenuBarTest {
protected:
    // The program's environment: this test's folders (the fixture set them), crash reports in
    // the folder, and the given Qt platform.
    std::vector<std::string> environment(const std::string& platform) const {
        return {"IRVOS_APP_SUPPORT_DIR=" + folder_.path().string(),
                "IRVOS_CRASH_DIR=" + (folder_.path() / "crashes").string(), "QT_QPA_PLATFORM=" + platform};
    }
    fs::path databaseFile() const { return folder_.path() / "Irvos" / "Preferences" / "profiles.sqlite3"; }
};

TEST_F(MenuBarProgramTest, StartsOnTheInstalledDatabaseWhereTheDesktopHasATray) {
    TestDesktop desktop;
    if (desktop.display().empty()) {
        GTEST_SKIP() << desktop.whyNot();
    }
    ASSERT_TRUE(desktop.addSystemTray());
    const auto manager = PersistenceManager::create(databaseFile().string());
    ASSERT_TRUE(manager->setFeatureEnabled("touch_warp", true));
    ProgramSetup setup;
    setup.environment = environment("xcb");
    setup.environment.push_back("DISPLAY=" + desktop.display());
    ProgramRun program(IRVOS_MENU_BAR_PROGRAM, setup);
    ASSERT_TRUE(program.started());
    EXPECT_TRUE(processEventsUntil([&] { return manager->getFeatureEnabled("touch_warp") == false; }));
    EXPECT_EQ(program.stop(SIGTERM), 128 + SIGTERM) << program.standardError();
}

TEST_F(MenuBarProgramTest, EndsWithStatusOneAndSaysWhyWhenItCannotRun) {
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        bool database;
        std::string said;  // once
        bool terminal = false;
    };
    const Case cases[] = {
        // The offscreen platform has no tray: the item could never be reached. On a terminal
        // the log line and the alert say the same, once.
        {"no tray", environment("offscreen"), true, AppDelegate::kNoSystemTray},
        {"no tray, on a terminal", environment("offscreen"), true, AppDelegate::kNoSystemTray, true},
        // Eleven checks a second apart, before the tray is looked for.
        {"no database", environment("offscreen"), false,
         "The configuration database " + databaseFile().string() + " does not exist, so the Irvos menu bar ends."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.database) {
            PersistenceManager::create(databaseFile().string());
        } else {
            fs::remove(databaseFile());
        }
        ProgramRun program(IRVOS_MENU_BAR_PROGRAM, {{}, c.environment, c.terminal});
        EXPECT_EQ(program.waitForExit(std::chrono::seconds(60)), 1) << program.standardError();
        const std::string& err = program.standardError();
        const std::string line = "irvos-menu-bar: " + c.said + "\n";
        const std::size_t at = err.find(line);
        EXPECT_NE(at, std::string::npos) << err;
        EXPECT_EQ(err.find(c.said, at + line.size()), std::string::npos) << err;
        EXPECT_EQ(err.find(c.said), at + line.find(c.said)) << err;
    }
}

TEST_F(MenuBarProgramTest, HelpNamesTheArgumentsWithoutNeedingADisplay) {
    ProgramRun program(IRVOS_MENU_BAR_PROGRAM, {{"--help"}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=:no-such-display"}, false});
    EXPECT_EQ(program.waitForExit(), 0);
    EXPECT_EQ(program.standardOutput().rfind("usage: irvos-menu-bar\n", 0), 0u) << program.standardOutput();
}

}  // namespace
}  // namespace irvos::menubar::testing
