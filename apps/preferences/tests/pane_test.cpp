// The preference pane on a database of the test's own: the table and its selection, the active
// profile, deletion with its confirmation, the configuration steps and the uninstaller.
#include <sqlite3.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/preferences/irvos_preferences.h"
#include "apps/qt_support/testing/event_wait.h"
#include "apps/qt_support/testing/recording_alert_presenter.h"
#include "apps/qt_support/testing/screenshots.h"
#include "common/tests/config_folder.h"
#include "modules/discovery/tests/run_dir.h"

namespace irvos::preferences::testing {
namespace {

namespace fs = std::filesystem;
using irvos::qt::testing::linesOnceThereAre;
using irvos::qt::testing::processEventsUntil;
using irvos::qt::testing::processPendingEvents;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr char kTrackerName[] = "IRVOS-MRV40-000000131";
// What the configuration steps are expected to pass after "--url": the scheme followed by the
// tracker's name above.
constexpr char kTrackerUrl[] = "irvos-itp://IRVOS-MRV40-000000131";

// Answers each modal message box that opens (a real QMessageBox, run by the code under test)
// by clicking the button with the given title, and keeps what it showed.
class MessageBoxAnswerer {
public:
    struct Seen {
        QString text;
        QMessageBox::Icon icon;
        std::vector<QString> buttons;  // in the order the box lays them out
        QString defaultButton;
    };

    // Must exist before the click that opens the box, because that click does not return until the
    // box is answered. The timer goes on firing in the box's own event loop, so look() finds the
    // box within a few milliseconds.
    explicit MessageBoxAnswerer(QString answer, QString screenshot = {})
        : answer_(std::move(answer)), screenshot_(std::move(screenshot)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
        timer_.start(5);
    }

    const std::vector<Seen>& seen() const { return seen_; }

private:
    void look() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        // A box without a default button is recorded with an empty title.
        Seen seen{box->text(), box->icon(), {}, box->defaultButton() ? box->defaultButton()->text() : QString()};
        QAbstractButton* answer = nullptr;
        for (QAbstractButton* button : box->buttons()) {
            seen.buttons.push_back(button->text());
            if (button->text() == answer_) answer = button;
        }
        // Recorded before the answer, because the click or the rejection below closes the box.
        seen_.push_back(seen);
        if (!screenshot_.isEmpty()) {
            irvos::qt::testing::saveScreenshot(*box, screenshot_);
            // Cleared so that only the first box is saved and a later one does not overwrite the
            // picture.
            screenshot_.clear();
        }
        if (answer != nullptr) {
            answer->click();
        } else {
            // Without a button of that title the box is still closed; otherwise the code under
            // test would wait in it and the test would hang instead of failing.
            box->reject();
        }
    }

    QString answer_;
    QString screenshot_;
    QTimer timer_;
    std::vector<Seen> seen_;
};

// Runs a real pane on a database in a temporary folder, with crash reporting and file opening
// replaced by recorders. The tests act as the user through mouse clicks and as another program
// through persistence(), a manager separate from the pane's own.
class PaneTest : public ::testing::Test {
protected:
    PaneTest() {
        setenv("IRVOS_APP_SUPPORT_DIR", folder_.path().c_str(), 1);
        // A value from the environment the tests run in would otherwise replace the default
        // uninstaller path.
        unsetenv("IRVOS_UNINSTALLER");
    }
    ~PaneTest() override {
        pane_.reset();
        // No host window has taken the view, so the test owns it and deletes it, after the pane
        // that uses it.
        delete view_;
        unsetenv("IRVOS_APP_SUPPORT_DIR");
        unsetenv("IRVOS_UNINSTALLER");
        unsetenv("IRVOS_CONFIG_APP");
        unsetenv("IRVOS_LAUNCH_RECORD");
    }

    std::string database() const { return folder_.database(); }

    // Made on first use, which also creates the database. active() uses the member directly, so
    // persistence() or open() has to come before it.
    std::shared_ptr<PersistenceManager> persistence() {
        if (!persistence_) persistence_ = PersistenceManager::create(database());
        return persistence_;
    }

    void execute(const std::string& sql) const { folder_.execute(sql); }

    void addProfiles(const std::vector<Profile>& profiles) {
        for (const Profile& profile : profiles) {
            // A failed assertion in a helper returns from the helper only: the profiles after it
            // are not added, but the calling test goes on.
            ASSERT_NE(persistence()->createProfile(profile.name(), profile.correction()), 0) << profile.description();
        }
    }

    // A pane as the host makes it: view made and shown, then told it is loaded; the first
    // reload has run when this returns.
    Irvos_Preferences& open() {
        persistence();
        PaneOptions options;
        options.databasePath = database();
        options.startCrashReports = [this](const std::string& id) { crashReportIds_.push_back(id); };
        options.openFile = [this](const QUrl& url) { opened_.push_back(url); };
        pane_ = std::make_unique<Irvos_Preferences>(std::move(options));
        view_ = pane_->mainView();
        view_->show();
        pane_->mainViewDidLoad();
        // The reload that mainViewDidLoad() scheduled runs here; before this the table is still
        // empty.
        processPendingEvents();
        return *pane_;
    }

    QTableView& table() const { return *pane_->profilesTableView(); }

    // The row as the table shows it, or -1 when none is selected; asked of the view and not of the
    // pane.
    int selectedRow() const {
        const QModelIndexList rows = table().selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.front().row();
    }

    std::vector<std::string> shownRows() const {
        std::vector<std::string> rows;
        for (int row = 0; row < table().model()->rowCount(); ++row) {
            rows.push_back(table().model()->index(row, 0).data().toString().toStdString());
        }
        return rows;
    }

    // The user clicks the row.
    void clickRow(int row) {
        const QRect rect = table().visualRect(table().model()->index(row, 0));
        // visualRect() is in the viewport's coordinates, so the click goes to the viewport and not
        // to the table around it.
        QTest::mouseClick(table().viewport(), Qt::LeftButton, {}, rect.center());
    }

    template <class Button>
    void click(const char* name) {
        // Found by object name and class together, so Button has to be the widget's real class or
        // a base of it.
        auto* button = view_->findChild<Button*>(name);
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Reads the stored profile through the test's own manager, so it shows what the pane really
    // wrote and not what it displays.
    std::optional<std::string> active() const {
        const auto profile = persistence_->getActiveProfile();
        if (!profile) return std::nullopt;
        return profile->description();
    }

    Lines logLines(const std::string& prefix) const { return log_.starting_with(prefix); }

    // Writes of the active profile from now on, counted by the database itself.
    void countActiveProfileWrites() {
        execute("CREATE TABLE Writes (n INTEGER);"
                "CREATE TRIGGER counted_insert AFTER INSERT ON ActiveProfile BEGIN INSERT INTO Writes VALUES (1); END;"
                "CREATE TRIGGER counted_update AFTER UPDATE ON ActiveProfile BEGIN INSERT INTO Writes VALUES (1); END;");
    }
    int activeProfileWrites() {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(database().c_str(), &db), SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        // Stays -1 when the query fails, for instance without the Writes table, so that a failure
        // is not taken for zero writes.
        int count = -1;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM Writes", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            count = sqlite3_column_int(statement, 0);
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return count;
    }

    // Declared first and so destroyed last, after the manager whose database lies in it.
    irvos::common::testing::TempFolder folder_;
    irvos::testing::TempRunDir runDir_;
    irvos::common::testing::LogCapture log_;
    irvos::qt::testing::RecordedAlerts alerts_;
    std::shared_ptr<PersistenceManager> persistence_;
    std::vector<std::string> crashReportIds_;
    std::vector<QUrl> opened_;
    // Declared after the lists that its callbacks write to, so that they outlive it.
    std::unique_ptr<Irvos_Preferences> pane_;
    QWidget* view_ = nullptr;
};

// Builds the pane without open(), because open() also runs the first reload and the state before
// it is checked here.
TEST_F(PaneTest, LoadingLogsStartsCrashReportsAndThenSelectsTheActiveProfilesRow) {
    addProfiles({{"Anna", 0}, {"Anna", 1}, {"Bo", 2}, {"Cy", 9}});
    ASSERT_NE(persistence()->setActiveProfile(Profile("Anna", 1)), 0);
    countActiveProfileWrites();
    PaneOptions options;
    options.databasePath = database();
    options.startCrashReports = [this](const std::string& id) { crashReportIds_.push_back(id); };
    pane_ = std::make_unique<Irvos_Preferences>(std::move(options));
    view_ = pane_->mainView();
    view_->show();
    pane_->mainViewDidLoad();
    // The first reload follows on the main queue.
    EXPECT_TRUE(shownRows().empty());
    EXPECT_EQ(logLines("Launched Preference Pane"), Lines{"Launched Preference Pane"});
    EXPECT_EQ(crashReportIds_, Lines{"9f4c2e8a6b1d37f05c9e2a8d4b6f1c74"});
    processPendingEvents();
    // Correction 0 adds nothing to the name, 1 adds "Glasses", 2 adds "Lenses", and a value such
    // as 9 is shown as unknown.
    EXPECT_EQ(shownRows(), (Lines{"Anna", "Anna - Glasses", "Bo - Lenses", "Cy - Unknown correction"}));
    // Row 1 and not row 0: the active profile is found by name and correction together, as two
    // rows are named Anna.
    EXPECT_EQ(selectedRow(), 1);
    EXPECT_EQ(pane_->getSelected()->description(), "Anna - Glasses");
    EXPECT_EQ(logLines("Active profile index is"), Lines{"Active profile index is Optional(1)"});
    // Selecting it as the pane did is no choice of the user's: nothing was written.
    pane_->reloadProfiles();
    EXPECT_EQ(selectedRow(), 1);
    EXPECT_EQ(activeProfileWrites(), 0);
    const fs::path saved = irvos::qt::testing::saveScreenshot(*view_, "preference_pane");
    EXPECT_TRUE(fs::exists(saved));
}

TEST_F(PaneTest, ADatabaseChangeElsewhereReloadsListAndSelection) {
    addProfiles({{"Anna", 0}, {"Bo", 0}});
    ASSERT_NE(persistence()->setActiveProfile(Profile("Anna", 0)), 0);
    open();
    ASSERT_EQ(selectedRow(), 0);
    // Another program (here the test's own manager) adds a profile and makes it active.
    ASSERT_NE(persistence()->createProfile("Cy", 1), 0);
    ASSERT_NE(persistence()->setActiveProfile(Profile("Cy", 1)), 0);
    // The pane has a manager of its own, so it learns of these changes only through the database;
    // the wait ends as soon as the third row is selected.
    EXPECT_TRUE(processEventsUntil([this] { return selectedRow() == 2; }));
    EXPECT_EQ(shownRows(), (Lines{"Anna", "Bo", "Cy - Glasses"}));
}

TEST_F(PaneTest, WithoutAnActiveProfileOrWithItDeletedElsewhereTheSelectionStays) {
    addProfiles({{"Anna", 0}, {"Bo", 0}, {"Cy", 0}});
    ASSERT_NE(persistence()->setActiveProfile(Profile("Bo", 0)), 0);
    Irvos_Preferences& pane = open();
    ASSERT_EQ(selectedRow(), 1);
    log_.clear();

    ASSERT_TRUE(persistence()->deleteProfile("Bo", 0));  // the active profile stays stored
    pane.reloadProfiles();
    EXPECT_EQ(shownRows(), (Lines{"Anna", "Cy"}));
    EXPECT_EQ(logLines("Active profile index is"), Lines{"Active profile index is nil"});
    // Row 1 held Bo and now holds Cy. The pane must not take this for a choice by the user, so the
    // stored active profile is still Bo.
    EXPECT_EQ(selectedRow(), 1);
    EXPECT_EQ(active(), "Bo");

    persistence()->clearActiveProfile();
    log_.clear();
    pane.reloadProfiles();
    // An active profile that is not listed is logged as nil, as above; with no active profile at
    // all nothing is logged.
    EXPECT_EQ(logLines("Active profile index is"), Lines{});
    EXPECT_EQ(selectedRow(), 1);
}

TEST_F(PaneTest, SelectingARowMakesItsProfileActive) {
    addProfiles({{"Anna", 0}, {"Anna", 2}});
    open();
    // No profile is active yet, so the first reload leaves the table without a selection.
    ASSERT_EQ(selectedRow(), -1);
    clickRow(1);
    EXPECT_EQ(active(), "Anna - Lenses");
    clickRow(0);
    EXPECT_EQ(active(), "Anna");
    EXPECT_EQ(logLines("Failed to set"), Lines{});
}

TEST_F(PaneTest, AnActiveProfileTheDatabaseRefusesIsLoggedAndTheSelectionShownStays) {
    addProfiles({{"Anna", 0}, {"Bo", 1}});
    open();
    // Makes the database abort the insert, so setActiveProfile() fails while the table itself goes
    // on working.
    execute("CREATE TRIGGER refuse BEFORE INSERT ON ActiveProfile BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    clickRow(1);
    EXPECT_EQ(logLines("Failed to set"), Lines{"Failed to set Bo - Glasses as active profile"});
    EXPECT_EQ(active(), std::nullopt);
    // The row stays selected although its profile was not stored, so table and database differ
    // here.
    EXPECT_EQ(selectedRow(), 1);
}

// The new active profile is the first one left in the list, whichever was active before. With A, B
// and C listed and B active, deleting C makes A active; deleting A makes B active. Deleting the
// only profile leaves none active.
TEST_F(PaneTest, DeletingAfterYesChoosesTheFirstOtherListedProfileAsActive) {
    struct Case {
        const char* name;
        std::vector<Profile> profiles;
        Profile active;     // before the deletion
        int deletedRow;     // selected, then deleted
        std::optional<std::string> expected;
        Lines left;
    };
    const Case cases[] = {
        {"the only profile", {{"Anna", 0}}, {"Anna", 0}, 0, std::nullopt, {}},
        {"A, B, C with B active: C", {{"A", 0}, {"B", 0}, {"C", 0}}, {"B", 0}, 2, "A", {"A", "B"}},
        {"A, B, C with B active: A", {{"A", 0}, {"B", 0}, {"C", 0}}, {"B", 0}, 0, "B", {"B", "C"}},
        {"A, B, C with B active: B", {{"A", 0}, {"B", 0}, {"C", 0}}, {"B", 0}, 1, "A", {"A", "C"}},
        {"a namesake, never the deleted one", {{"Anna", 0}, {"Anna", 1}}, {"Anna", 0}, 0, "Anna - Glasses",
         {"Anna - Glasses"}},
    };
    // Creates the database, which the SQL in the loop needs before the first open().
    persistence();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from empty tables, as all of them share one database.
        execute("DELETE FROM Profiles; DELETE FROM ActiveProfile;");
        addProfiles(c.profiles);
        Irvos_Preferences& pane = open();
        clickRow(c.deletedRow);
        // The active profile at the time of the deletion, whichever row is selected.
        ASSERT_NE(persistence()->setActiveProfile(c.active), 0);
        // Taken before the deletion, after which the row is gone.
        const std::string deleted = pane.getSelected()->description();

        MessageBoxAnswerer answerer("Yes");
        click<QToolButton>("deleteProfileSegment");
        ASSERT_EQ(answerer.seen().size(), 1u);
        EXPECT_EQ(answerer.seen()[0].text.toStdString(),
                  "Are you sure you want to delete the profile " + deleted + "?");
        EXPECT_EQ(active(), c.expected);
        // Reloads at once instead of waiting for the pane to hear of the change.
        pane.reloadProfiles();
        EXPECT_EQ(shownRows(), c.left);
        // The next open() overwrites both members, so the pane and then its view go first, in the
        // order the destructor uses.
        pane_.reset();
        delete view_;
        view_ = nullptr;
    }
}

TEST_F(PaneTest, TheConfirmationIsAWarningWithNoThenYesAndNoChangesNothing) {
    addProfiles({{"Anna", 0}, {"Bo", 2}});
    open();
    clickRow(1);
    MessageBoxAnswerer answerer("No", "preference_pane_delete_confirmation");
    click<QToolButton>("deleteProfileSegment");
    ASSERT_EQ(answerer.seen().size(), 1u);
    const MessageBoxAnswerer::Seen& seen = answerer.seen()[0];
    EXPECT_EQ(seen.text, "Are you sure you want to delete the profile Bo - Lenses?");
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    // Sorted because the order in which a box lays out its buttons depends on the platform's
    // style.
    std::vector<QString> buttons = seen.buttons;
    std::sort(buttons.begin(), buttons.end());
    EXPECT_EQ(buttons, (std::vector<QString>{"No", "Yes"}));
    EXPECT_EQ(seen.defaultButton, "No");
    EXPECT_EQ(persistence()->listProfiles().size(), 2u);
    // Bo became active through the click on its row, and answering No leaves that as it was.
    EXPECT_EQ(active(), "Bo - Lenses");
    EXPECT_EQ(selectedRow(), 1);
    EXPECT_TRUE(fs::exists(irvos::qt::testing::screenshotFolder() / "preference_pane_delete_confirmation.png"));
}

TEST_F(PaneTest, DeletingWithoutASelectionAsksNothingAndDeletesNothing) {
    addProfiles({{"Anna", 0}});
    open();
    MessageBoxAnswerer answerer("Yes");
    click<QToolButton>("deleteProfileSegment");
    // Waits the full 50 ms, about ten looks of the answerer, so that a box opened late would still
    // be seen.
    processEventsUntil([] { return false; }, 50ms);
    EXPECT_TRUE(answerer.seen().empty());
    EXPECT_EQ(persistence()->listProfiles().size(), 1u);
}

TEST_F(PaneTest, AProfileGoneBeforeTheAnswerLeavesTheActiveProfileAlone) {
    addProfiles({{"Anna", 0}, {"Bo", 0}});
    open();
    clickRow(1);
    // No events run between this and the click below, so the pane still lists Bo and asks about
    // it.
    ASSERT_TRUE(persistence()->deleteProfile("Bo", 0));  // meanwhile, elsewhere
    MessageBoxAnswerer answerer("Yes");
    click<QToolButton>("deleteProfileSegment");
    ASSERT_EQ(answerer.seen().size(), 1u);
    // The deletion finds nothing to delete, so no other profile is chosen: Anna does not become
    // active, and Bo stays stored although it is gone from the list.
    EXPECT_EQ(active(), "Bo");
}

// The stub's starts, one line each: argument count, then the arguments.
Lines startsRecorded(const fs::path& record, size_t count) { return linesOnceThereAre(record, count); }

TEST_F(PaneTest, TheAddSegmentAndTheStepButtonsStartTheConfigurationApplication) {
    const fs::path record = folder_.path() / "starts";
    setenv("IRVOS_CONFIG_APP", IRVOS_LAUNCH_STUB, 1);
    setenv("IRVOS_LAUNCH_RECORD", record.c_str(), 1);
    // Gives discovery a tracker to find, whose address the steps then pass on.
    runDir_.add(kTrackerName);
    addProfiles({{"Anna", 0}});
    ASSERT_NE(persistence()->setActiveProfile(Profile("Anna", 0)), 0);
    open();
    const std::string url = kTrackerUrl;
    // The leading 3 counts the arguments: the step's switch, "--url" and the address.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"addProfileSegment", "3\t-N\t--url\t" + url},
        {"calibrateButton", "3\t-C\t--url\t" + url},
        {"displayButton", "3\t-S\t--url\t" + url},
        {"testButton", "3\t-T\t--url\t" + url},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        // A program path per step: one child runs at a time per program, and the stub of the
        // step before may not have ended yet.
        const fs::path program = folder_.path() / ("stub-" + std::to_string(i));
        fs::create_symlink(IRVOS_LAUNCH_STUB, program);
        setenv("IRVOS_CONFIG_APP", program.c_str(), 1);
        // The add segment is a tool button of the toolbar, while the other three are push buttons.
        if (i == 0) {
            click<QToolButton>(cases[i].first.c_str());
        } else {
            click<QPushButton>(cases[i].first.c_str());
        }
        // All steps write to the same record, so after step i it must hold i + 1 lines, the newest
        // last.
        const Lines starts = startsRecorded(record, i + 1);
        ASSERT_EQ(starts.size(), i + 1);
        // Only the start of the line is compared. The tab after the address makes sure that the
        // address ends there.
        EXPECT_EQ(starts[i].rfind(cases[i].second + "\t", 0), 0u) << starts[i];
    }
    EXPECT_EQ(alerts_->count(), 0u);
}

TEST_F(PaneTest, TheTestWithoutAnActiveProfileShowsNoProfileSelected) {
    const fs::path record = folder_.path() / "starts";
    setenv("IRVOS_CONFIG_APP", IRVOS_LAUNCH_STUB, 1);
    setenv("IRVOS_LAUNCH_RECORD", record.c_str(), 1);
    runDir_.add(kTrackerName);
    addProfiles({{"Anna", 0}});
    open();
    clickRow(0);
    // The click made Anna active; clearing that leaves her row selected with nothing active. The
    // alert then shows that the test step goes by the stored active profile and not by the
    // selected row.
    persistence()->clearActiveProfile();
    ASSERT_EQ(selectedRow(), 0);
    click<QPushButton>("testButton");
    ASSERT_EQ(alerts_->count(), 1u);
    EXPECT_EQ(alerts_->messages()[0], "No profile selected");
    // Gives a stub that was started by mistake 100 ms to write its record before the check that
    // there is none.
    processEventsUntil([] { return false; }, 100ms);
    EXPECT_FALSE(fs::exists(record));
}

// One pane sees the setting unset, then set, then set empty, so it has to be read at each click.
// Three clicks open two files: the default path, then the configured one, whose space must survive
// in the URL; the empty value opens nothing.
TEST_F(PaneTest, UninstallOpensTheConfiguredUninstaller) {
    open();
    click<QPushButton>("uninstallButton");
    setenv("IRVOS_UNINSTALLER", "/opt/irvos/uninstall tool", 1);
    click<QPushButton>("uninstallButton");
    setenv("IRVOS_UNINSTALLER", "", 1);
    click<QPushButton>("uninstallButton");
    EXPECT_EQ(opened_, (std::vector<QUrl>{
                           QUrl::fromLocalFile(QString::fromStdString((folder_.path() / "Irvos/uninstall.pkg").string())),
                           QUrl::fromLocalFile("/opt/irvos/uninstall tool")}));
}

}  // namespace
}  // namespace irvos::preferences::testing
