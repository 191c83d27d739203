// The menu-bar application's start-up, its menu and what the menu's entries do.
#include <sqlite3.h>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "apps/menu_bar/tests/menu_bar_fixture.h"
#include "apps/qt_support/testing/screenshots.h"
#include "kit/veyra.h"

namespace irvos::menubar::testing {
namespace {

using namespace std::chrono_literals;
using irvos::qt::testing::linesOnceThereAre;
using irvos::qt::testing::processEventsUntil;
using Lines = std::vector<std::string>;

// Drives the menu-bar delegate inside the test process, from the wait for its database to the
// effect of each menu entry. A test prepares the database, the device set and the environment
// first, because launching builds the menu from them. It then chooses entries or changes that
// state and reads back the entries, the log, the recorded exit requests and the counters of checks
// and rebuilds. Timers and change notifications arrive only while events are processed, so what
// happens before the next processEventsUntil() is the delegate's direct response. Rebuild counts
// are compared with a value taken after launch, since launching builds the menu too.
constexpr char kTracker[] = "irvos-itp://IRVOS-MRV40-000000131";

// Builds the entries directly, with no delegate or event loop. The table shows the rules: the
// steps need a tracker, the eye-tracking test also needs an active profile, and the gaze-trace
// entry needs both a tracker and the installed program.
TEST_F(MenuBarTest, TheMenuFollowsProfilesTrackersAndTheGazeTraceApplication) {
    // The number beside a profile name is its correction, which becomes the suffix: 0 gives plain
    // "Anna", 1 "Anna - Glasses", 2 "Bo - Lenses", and 7, which has no name, "Bo - Unknown
    // correction".
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, int>> profiles;
        std::optional<std::pair<std::string, int>> active;
        bool tracker;
        // Takes precedence over tracker, as the lister throws before it looks at that. The menu
        // must then look as if no tracker were there.
        bool listingFails;
        bool lumivoInstalled;
        Lines expected;
    } cases[] = {
        {"no profiles, no tracker", {}, std::nullopt, false, false, false,
         {"Preferences...", "Check For Updates...", "---", "(Calibration profiles)"}},
        {"no active profile", {{"Anna", 0}}, std::nullopt, true, false, false,
         {"Preferences...", "Check For Updates...", "---", "(Calibration profiles)", "Anna", "---",
          "Create new profile", "Setup Display"}},
        {"same name, two corrections", {{"Anna", 0}, {"Anna", 1}}, std::make_pair(std::string("Anna"), 1), true,
         false, false,
         {"Preferences...", "Check For Updates...", "---", "(Calibration profiles)", "Anna", "[x] Anna - Glasses",
          "---", "Create new profile", "Setup Display", "Test Eye Tracking"}},
        {"no tracker, gaze trace installed", {{"Bo", 2}}, std::make_pair(std::string("Bo"), 2), false, false, true,
         {"Preferences...", "Check For Updates...", "---", "(Calibration profiles)", "[x] Bo - Lenses"}},
        {"tracker, gaze trace installed", {{"Bo", 7}}, std::nullopt, true, false, true,
         {"Preferences...", "Check For Updates...", "---", "(Calibration profiles)", "Bo - Unknown correction",
          "---", "Create new profile", "Setup Display", "Lumivo"}},
        {"listing fails", {{"Anna", 0}}, std::make_pair(std::string("Anna"), 0), true, true, true,
         {"Preferences...", "Check For Updates...", "---", "(Calibration profiles)", "[x] Anna"}},
    };
    const auto manager = persistence();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tables exist already because persistence() created them, and emptying both keeps one
        // case's profiles out of the next.
        execute("DELETE FROM Profiles; DELETE FROM ActiveProfile;");
        for (const auto& [name, correction] : c.profiles) {
            ASSERT_NE(manager->createProfile(name, correction), 0);
        }
        if (c.active) {
            ASSERT_NE(manager->setActiveProfile(Profile(c.active->first, c.active->second)), 0);
        }
        // remove() accepts a missing file, while copy_file() would throw on an existing one, so
        // the path is cleared first.
        fs::remove(lumivoPath());
        if (c.lumivoInstalled) {
            fs::copy_file(IRVOS_LUMIVO_DUMMY, lumivoPath());
        }
        log_.clear();
        const DeviceLister lister = [&c]() -> std::set<std::string> {
            if (c.listingFails) throw VeyraError::from(5);
            if (c.tracker) return {kTracker};
            return {};
        };
        EXPECT_EQ(describe(createMenuEntries(*manager, lister, LumivoLauncher::shared())), c.expected);
        // The failure is logged once by its error name, and a listing that is merely empty logs
        // nothing.
        EXPECT_EQ(logLines("Error trying to list devices"),
                  c.listingFails ? Lines{"Error trying to list devices: connectionFailed"} : Lines{});
    }
}

// The checks at about 0, 100 and 200 ms find no file. It is made at 250 ms, so the check at 300
// ms, the fourth, finds it.
TEST_F(MenuBarTest, TheDatabaseFileMadeAfterTwoAndAHalfWaitsIsFoundByTheFourthCheck) {
    AppOptions options = this->options();
    options.databaseCheckInterval = 100ms;
    // Not made through launch(), which would create the database before the delegate starts.
    delegate_ = std::make_unique<AppDelegate>(std::move(options));
    QTimer creator;
    // Qt's default coarse timer may be off by some 5 percent. The file must appear between two
    // checks, with only 50 ms to spare on either side.
    creator.setTimerType(Qt::PreciseTimer);
    creator.setSingleShot(true);
    QObject::connect(&creator, &QTimer::timeout, [this] { persistence(); });
    creator.start(250);
    delegate_->start();
    ASSERT_TRUE(processEventsUntil([this] { return delegate_->launched(); }));
    EXPECT_EQ(delegate_->databaseChecks(), 4);
    EXPECT_TRUE(quits_.empty());
}

// The first check comes at the start and ten more follow, one per interval, which makes eleven.
TEST_F(MenuBarTest, WithoutADatabaseFileTheApplicationQuitsAfterTheEleventhCheck) {
    AppOptions options = this->options();
    options.databaseCheckInterval = 5ms;
    AppDelegate delegate(std::move(options));
    delegate.start();
    ASSERT_TRUE(processEventsUntil([this] { return !quits_.empty(); }));
    // The condition is never met, so this spends the whole 50 ms, about ten intervals, in which a
    // timer still running would raise the count.
    processEventsUntil([] { return false; }, 50ms);  // no check after the last
    EXPECT_EQ(delegate.databaseChecks(), 11);
    EXPECT_EQ(quits_, std::vector<int>{1});
    EXPECT_EQ(logLines("The configuration database"),
              Lines{"The configuration database " + database() + " does not exist, so the Irvos menu bar ends."});
    EXPECT_FALSE(delegate.launched());
}

TEST_F(MenuBarTest, WithoutASystemTrayTheApplicationSaysSoAndEnds) {
    // With the database in place the first check succeeds, so the missing tray is the only reason
    // left to end.
    persistence();
    AppOptions options = this->options();
    options.systemTrayAvailable = [] { return false; };
    AppDelegate delegate(std::move(options));
    alerts_->screenshotNext("menu_bar_no_system_tray");
    delegate.start();
    // No events have been processed since start(), so the alert, the log line and the request to
    // quit all come from within that call.
    EXPECT_EQ(quits_, std::vector<int>{1});
    ASSERT_EQ(alerts_->count(), 1u);
    EXPECT_EQ(alerts_->shown()[0].alert.message, AppDelegate::kNoSystemTray);
    EXPECT_EQ(logLines("No system tray"), Lines{AppDelegate::kNoSystemTray});
    EXPECT_EQ(delegate.databaseChecks(), 1);
    // The quit function of the fixture only records the status, so the delegate lives on and must
    // still not launch later.
    processEventsUntil([] { return false; }, 50ms);
    EXPECT_FALSE(delegate.launched());
}

TEST_F(MenuBarTest, LaunchingShowsTheStatusItemAndTurnsTouchWarpOff) {
    // Switched on beforehand, so the false read back below has to be written by the launch.
    persistence()->setFeatureEnabled("touch_warp", true);
    AppDelegate& delegate = launch();
    EXPECT_EQ(crashReportIds_, Lines{"5e8b1a7c3f9d26e04b8a1c7e3d5f9b22"});
    const Lines versions = logLines("Version ");
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_TRUE(std::regex_match(versions[0], std::regex(R"(Version \d+\.\d+\.\d+)"))) << versions[0];
    QSystemTrayIcon* item = delegate.statusItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->toolTip().toStdString(), "Irvos Eye Tracking Software version " + buildVersion());
    ASSERT_FALSE(item->icon().isNull());
    // value(0) gives an invalid size when the icon has none, so the comparison fails instead of
    // reading past the list.
    EXPECT_EQ(item->icon().availableSizes().value(0), QSize(16, 16));
    EXPECT_EQ(item->contextMenu(), delegate.menu());
    EXPECT_EQ(persistence()->getFeatureEnabled("touch_warp"), false);
    EXPECT_TRUE(logLines("Failed turning off touch warp").empty());
}

TEST_F(MenuBarTest, ATouchWarpWriteThatFailsIsLoggedAndLaunchGoesOn) {
    persistence();
    // The trigger makes SQLite abort each insert into this table, which gives a write error on an
    // otherwise working database. It needs the table, hence persistence() first.
    execute("CREATE TRIGGER refuse BEFORE INSERT ON Features BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    AppDelegate& delegate = launch();
    EXPECT_EQ(logLines("Failed turning off touch warp").size(), 1u);
    EXPECT_NE(delegate.menu(), nullptr);
}

TEST_F(MenuBarTest, ChoosingAProfileWritesItAndRebuildsAtOnceWithItChecked) {
    persistence()->createProfile("Anna", 0);
    persistence()->createProfile("Anna", 1);
    // Two triggers, so a write is counted whether it inserts the row or updates it.
    execute("CREATE TABLE Writes (n INTEGER);"
            "CREATE TRIGGER counted_insert AFTER INSERT ON ActiveProfile BEGIN INSERT INTO Writes VALUES (1); END;"
            "CREATE TRIGGER counted_update AFTER UPDATE ON ActiveProfile BEGIN INSERT INTO Writes VALUES (1); END;");
    devices_ = {kTracker};
    AppDelegate& delegate = launch();
    const int builds = delegate.menuBuilds();

    delegate.choose(entryTitled("Anna - Glasses"));
    // No events are processed in between, so this rebuild belongs to choose() itself and not to
    // the database notification.
    EXPECT_EQ(delegate.menuBuilds(), builds + 1);
    EXPECT_TRUE(entryTitled("Anna - Glasses").checked);
    EXPECT_FALSE(entryTitled("Anna").checked);
    EXPECT_NE(entryTitled("Test Eye Tracking").title, "");
    const auto active = persistence()->getActiveProfile();
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->correction(), 1);

    delegate.choose(entryTitled("Anna - Glasses"));  // the active one: written again
    EXPECT_EQ(delegate.menuBuilds(), builds + 2);
    // Reads the count over a connection of its own. Two choices must give two rows, although the
    // second changed nothing.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM Writes", -1, &count, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 2);
    sqlite3_finalize(count);
    sqlite3_close(db);

    // The application hears its own writes: one more rebuild about a second later.
    EXPECT_TRUE(processEventsUntil([&] { return delegate.menuBuilds() >= builds + 3; }));
}

TEST_F(MenuBarTest, AProfileThatCannotBeMadeActiveIsLoggedByNameAndTheMenuRebuilt) {
    persistence()->createProfile("Anna", 1);
    // Only the active-profile table refuses inserts, so the profile itself is still listed and can
    // be chosen.
    execute("CREATE TRIGGER refuse BEFORE INSERT ON ActiveProfile BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    AppDelegate& delegate = launch();
    const int builds = delegate.menuBuilds();
    delegate.choose(entryTitled("Anna - Glasses"));
    // The message carries the bare name, without the correction suffix that the entry shows.
    EXPECT_EQ(logLines("Failed to set "), Lines{"Failed to set Anna as active profile"});
    EXPECT_EQ(delegate.menuBuilds(), builds + 1);
    // The rebuild reads the database again, where the profile did not become active, so it must
    // not appear checked.
    EXPECT_FALSE(entryTitled("Anna - Glasses").checked);
}

TEST_F(MenuBarTest, SocketsAppearingTogetherGiveOneRebuildAndAnotherAtMostOneSecondLater) {
    AppDelegate& delegate = launch();
    // The launch's own database write notifies once; let it pass first.
    processEventsUntil([] { return false; }, 1500ms);
    const int builds = delegate.menuBuilds();
    log_.clear();
    // Set before the sockets are added, so whichever rebuild comes first already lists the
    // tracker.
    devices_ = {kTracker};
    std::vector<std::chrono::steady_clock::time_point> rebuilt;
    runDir_.add("IRVOS-MRV40-000000131");
    runDir_.add("IRVOS-MRV40-000000132");
    runDir_.add("IRVOS-MRV40-000000133");
    // After a quiet spell the first change rebuilds at once; changes that reach the watcher
    // after that rebuild give exactly one more, a second later.
    processEventsUntil(
        [&] {
            // The condition serves as a sampler: it notes the time whenever the counter has passed
            // the builds seen so far, and returns false so that the full 2.5 seconds are watched.
            if (delegate.menuBuilds() > builds + static_cast<int>(rebuilt.size())) {
                rebuilt.push_back(std::chrono::steady_clock::now());
            }
            return false;
        },
        2500ms);
    ASSERT_GE(rebuilt.size(), 1u);
    // One rebuild if all three sockets were noticed before it, two if some came after. Three would
    // mean that changes are not gathered.
    ASSERT_LE(rebuilt.size(), 2u);
    if (rebuilt.size() == 2) {
        // 100 ms less than the second between rebuilds, because the times are taken when the
        // sampler runs and not at the rebuild itself.
        EXPECT_GE(rebuilt[1] - rebuilt[0], 900ms);
    }
    EXPECT_EQ(delegate.menuBuilds(), builds + static_cast<int>(rebuilt.size()));
    EXPECT_EQ(logLines("Device connected or disconnected").size(), rebuilt.size());
    // No profile is active and the gaze-trace program is not installed, so nothing follows this
    // entry.
    EXPECT_EQ(describe(delegate.menuEntries()).back(), "Setup Display");
}

// The stub's starts, one line each: argument count, arguments, session, descriptors.
Lines startsRecorded(const fs::path& record, size_t count) { return linesOnceThereAre(record, count); }

TEST_F(MenuBarTest, TheStepEntriesStartTheConfigurationApplicationForTheListedTracker) {
    const fs::path record = folder_.path() / "starts";
    setenv("IRVOS_CONFIG_APP", IRVOS_LAUNCH_STUB, 1);
    setenv("IRVOS_PREFERENCES_APP", IRVOS_LAUNCH_STUB, 1);
    setenv("IRVOS_LAUNCH_RECORD", record.c_str(), 1);
    runDir_.add("IRVOS-MRV40-000000131");
    persistence()->createProfile("Anna", 0);
    // Without an active profile the menu would have no "Test Eye Tracking" entry for the third
    // step.
    persistence()->setActiveProfile(Profile("Anna", 0));
    devices_ = {kTracker};
    AppDelegate& delegate = launch();

    // The expected start of each record, tab-separated: three arguments with the step's switch and
    // the tracker's address, or a count of 0 for the preferences.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Create new profile", "3\t-N\t--url\t" + std::string(kTracker)},
        {"Setup Display", "3\t-S\t--url\t" + std::string(kTracker)},
        {"Test Eye Tracking", "3\t-T\t--url\t" + std::string(kTracker)},
        {"Preferences...", "0"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        // A program path per step: one child runs at a time per program, and the stub of the
        // step before may not have ended yet.
        const fs::path program = folder_.path() / ("stub-" + std::to_string(i));
        fs::create_symlink(IRVOS_LAUNCH_STUB, program);
        setenv("IRVOS_CONFIG_APP", program.c_str(), 1);
        setenv("IRVOS_PREFERENCES_APP", program.c_str(), 1);
        delegate.choose(entryTitled(cases[i].first));
        // The record grows by one line per step, so step i waits for i + 1 lines and looks at the
        // last.
        const Lines starts = startsRecorded(record, i + 1);
        ASSERT_EQ(starts.size(), i + 1);
        // rfind() at position 0 tests for a prefix. The added tab makes the last field end there,
        // and the session and descriptors after it are not compared.
        EXPECT_EQ(starts[i].rfind(cases[i].second + "\t", 0), 0u) << starts[i];
    }
    // The fixture's destructor does not clear these three, so they would otherwise reach later
    // tests in the same process.
    unsetenv("IRVOS_CONFIG_APP");
    unsetenv("IRVOS_PREFERENCES_APP");
    unsetenv("IRVOS_LAUNCH_RECORD");
}

TEST_F(MenuBarTest, ScreenshotsOfTheMenuWithAndWithoutATracker) {
    persistence()->createProfile("Anna", 0);
    persistence()->createProfile("Anna", 1);
    // With an active profile and the program installed, the picture with a tracker shows every
    // kind of entry.
    persistence()->setActiveProfile(Profile("Anna", 1));
    fs::copy_file(IRVOS_LUMIVO_DUMMY, lumivoPath());
    AppDelegate& delegate = launch();
    for (const auto& [name, tracker] : {std::pair<QString, bool>{"menu_bar_without_tracker", false},
                                        std::pair<QString, bool>{"menu_bar_with_tracker", true}}) {
        devices_ = tracker ? std::set<std::string>{kTracker} : std::set<std::string>{};
        // Changing devices_ notifies nobody, so the delegate is told directly. The menu is fetched
        // afterwards, so the picture shows the rebuilt one.
        delegate.configUpdated();
        QMenu* menu = delegate.menu();
        // popup() returns at once, unlike exec(), so the test can wait for the menu to show and
        // then take the picture.
        menu->popup(QPoint(100, 100));
        ASSERT_TRUE(processEventsUntil([menu] { return menu->isVisible(); }));
        const fs::path saved = irvos::qt::testing::saveScreenshot(*menu, name);
        EXPECT_TRUE(fs::exists(saved));
        menu->hide();
    }
}

}  // namespace
}  // namespace irvos::menubar::testing
