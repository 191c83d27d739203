// The configuration database on files in temporary folders: creation of the file and its
// tables, access to the file, the neutral results and log lines of every failure, each
// operation's results, and two processes writing at once.
#include <grp.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/persistence_manager.h"
#include "common/tests/config_folder.h"
#include "common/tests/group_member.h"
#include "usb/daemon/tests/child_process.h"

namespace {

namespace fs = std::filesystem;
using irvos::common::testing::LogCapture;
using irvos::common::testing::TempFolder;
using Bytes = PersistenceManager::Bytes;

// The two spellings show the same text but differ in bytes: here the last letter is one code
// point, C3 A9 in UTF-8, so the string is 5 bytes long.
const std::string kComposed = "Ren\xC3\xA9";
// Here it is a plain "e" followed by the combining accent CC 81, 6 bytes in all, so a comparison
// byte by byte takes the two for different names.
const std::string kDecomposed = "Rene\xCC\x81";

// The database as SQLite itself shows it, read beside the manager.
std::vector<std::string> sqlite_rows(const std::string& path, const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    // Opening read-only cannot create the database, so a missing file gives an empty list, and a
    // caller that expects rows fails instead of finding a new empty file.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // The result code is dropped: a statement that fails leaves the rows gathered so far, and
        // the caller's comparison is what shows the failure.
        sqlite3_exec(
            db, sql.c_str(),
            [](void* out, int columns, char** values, char**) {
                // Columns are joined with '|' and a null is spelled NULL, so a row holding 1, null
                // and x becomes "1|NULL|x". The text "NULL" and a real null look alike here.
                std::string row;
                for (int i = 0; i < columns; ++i) {
                    if (i > 0) row += '|';
                    row += values[i] != nullptr ? values[i] : "NULL";
                }
                static_cast<std::vector<std::string>*>(out)->push_back(row);
                // Any other value would make sqlite3_exec stop after this row.
                return 0;
            },
            &rows, nullptr);
    }
    // SQLite usually hands out a handle even when opening fails, and closing a null one does
    // nothing, so this runs on both paths.
    sqlite3_close(db);
    return rows;
}

// Ordered by rowid, the names come in the order in which SQLite recorded the tables, so a
// comparison with kTables checks the order of creation as well as the names.
std::vector<std::string> table_names(const std::string& path) {
    return sqlite_rows(path, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid");
}

// The order counts, since tests compare this list element by element with what table_names returns
// for a new file.
const std::vector<std::string> kTables{"ActiveProfile", "Profiles", "EyeTrackersDisplays", "Calibrations", "Features"};

class PersistenceTest : public ::testing::Test {
protected:
    // Runs also when an ASSERT left the test early, so the group that one test chose does not
    // reach the next test in this process.
    ~PersistenceTest() override { unsetenv("IRVOS_ENDPOINT_GROUP"); }

    TempFolder folder_;
    LogCapture log_;
};

TEST_F(PersistenceTest, AFreshFolderGetsTheFileWithItsFiveTablesAndASecondManagerCreatesNothing) {
    const std::string path = folder_.database();
    // The returned manager is dropped at once: the file and its tables must exist when create
    // returns, without any operation being called.
    PersistenceManager::create(path);
    EXPECT_EQ(table_names(path), kTables);
    // SQLite keeps the text of the CREATE statement, so this pins quotes, spacing and column order
    // too, not just the meaning of the schema.
    EXPECT_EQ(sqlite_rows(path, "SELECT sql FROM sqlite_master WHERE name = 'Calibrations'"),
              std::vector<std::string>{"CREATE TABLE \"Calibrations\" (\"profile_id\" TEXT NOT NULL, "
                                       "\"profile_correction\" INTEGER NOT NULL, \"eye_tracker_id\" TEXT NOT NULL, "
                                       "\"display_id\" INTEGER NOT NULL, \"calibration_blob\" BLOB NOT NULL, PRIMARY KEY "
                                       "(\"profile_id\", \"profile_correction\", \"eye_tracker_id\", \"display_id\"))"});
    EXPECT_EQ(sqlite_rows(path, "SELECT sql FROM sqlite_master WHERE name = 'EyeTrackersDisplays'"),
              std::vector<std::string>{"CREATE TABLE \"EyeTrackersDisplays\" (\"eye_tracker_id\" TEXT PRIMARY KEY NOT "
                                       "NULL, \"display_id\" INTEGER NOT NULL, \"width\" INTEGER NOT NULL, \"height\" "
                                       "INTEGER NOT NULL, \"offset_mm\" REAL NOT NULL)"});

    // A second manager on an existing file leaves it as it is, even without a table.
    sqlite3* db = nullptr;
    // A connection beside the manager removes one table, which gives an existing file with an
    // incomplete set.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE Features", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const auto second = PersistenceManager::create(path);
    // Five tables less the dropped one: create looks at whether the file exists and does not
    // repair what is in it.
    EXPECT_EQ(table_names(path).size(), 4u);
    EXPECT_TRUE(log_.lines().empty());

    // createDatabase makes only what is missing.
    EXPECT_EQ(second->createProfile("Ada", 0), 1);
    second->createDatabase();
    EXPECT_EQ(table_names(path).size(), 5u);
    // The profile made before createDatabase is still there, so the tables that existed were
    // neither dropped nor emptied.
    EXPECT_EQ(second->listProfiles().size(), 1u);
}

TEST_F(PersistenceTest, TheDatabasePathIsInTheApplicationSupportFolder) {
    // The variable must be set before databasePath is called. The check between setting and
    // unsetting is an EXPECT, which does not return, so the variable is removed even when it
    // fails.
    setenv("IRVOS_APP_SUPPORT_DIR", folder_.path().c_str(), 1);
    EXPECT_EQ(PersistenceManager::databasePath(), (folder_.path() / "Irvos/Preferences/profiles.sqlite3").string());
    unsetenv("IRVOS_APP_SUPPORT_DIR");
}

TEST_F(PersistenceTest, TheNewFileIsReachableByItsOwnerAndTheEndpointGroupOnly) {
    // The process's own effective group is used because a process may give its files to that group
    // without being root.
    const group* own = getgrgid(getegid());
    ASSERT_NE(own, nullptr);
    const struct {
        std::string group;
        bool warned;
    } cases[] = {{own->gr_name, false}, {"irvos-no-such-group", true}};
    // The first case names a group that exists and expects no log line. The second names one that
    // does not: the file must still be made with the same mode, stay with the process's own group,
    // and leave one line in the log.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        setenv("IRVOS_ENDPOINT_GROUP", c.group.c_str(), 1);
        log_.clear();
        // Each case gets a file of its own, because access is set when the file is made and create
        // leaves an existing file as it is.
        const std::string path = (folder_.path() / (c.group + ".sqlite3")).string();
        PersistenceManager::create(path);
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        // The mask drops the file type but keeps the set-id and sticky bits, so those must be
        // clear as well as the permissions being exactly 0660.
        EXPECT_EQ(info.st_mode & 07777, 0660u);
        EXPECT_EQ(info.st_gid, getegid());
        EXPECT_EQ(log_.lines().size(), c.warned ? 1u : 0u);
        EXPECT_EQ(table_names(path), kTables);
    }
}

// Every operation with a check that it answered its neutral result.
std::vector<std::pair<const char*, std::function<bool(const PersistenceManager&)>>> every_operation() {
    // A getter's neutral result is also its answer when nothing is stored, and clearActiveProfile
    // returns nothing, so its check is true whatever happens. Callers must therefore look at the
    // log as well to tell a failure from an empty database.
    return {
        {"setSelectedDisplayForTracker", [](const auto& m) { return m.setSelectedDisplayForTracker("S", 1, 2, 3, 4.0f) == 0; }},
        {"getSelectedDisplayFor", [](const auto& m) { return m.getSelectedDisplayFor("S") == nullptr; }},
        {"getCalibrationFor", [](const auto& m) { return !m.getCalibrationFor("Ada", 0, "S", 1).has_value(); }},
        {"setCalibrationFor", [](const auto& m) { return m.setCalibrationFor("Ada", 0, "S", 1, Bytes{1}) == 0; }},
        {"getActiveProfile", [](const auto& m) { return m.getActiveProfile() == nullptr; }},
        {"setActiveProfile", [](const auto& m) { return m.setActiveProfile(Profile("Ada", 0)) == 0; }},
        {"clearActiveProfile", [](const auto& m) { return m.clearActiveProfile(), true; }},
        {"listProfiles", [](const auto& m) { return m.listProfiles().empty(); }},
        {"createProfile", [](const auto& m) { return m.createProfile("Ada", 0) == 0; }},
        {"deleteProfile", [](const auto& m) { return !m.deleteProfile("Ada", 0); }},
        {"getFeatureEnabled", [](const auto& m) { return !m.getFeatureEnabled("web_sockets").has_value(); }},
        {"setFeatureEnabled", [](const auto& m) { return !m.setFeatureEnabled("touch_warp", false); }},
    };
}

TEST_F(PersistenceTest, WithoutItsFolderEveryOperationIsNeutralAndLogsOneConnectionErrorPerCall) {
    const std::string path = (folder_.path() / "missing" / "profiles.sqlite3").string();
    // create does not throw when the folder is missing: it logs the error and still returns a
    // manager, on which every operation can be called.
    const auto manager = PersistenceManager::create(path);
    EXPECT_EQ(log_.lines(), std::vector<std::string>{"Error connecting to config database: unable to open database file: No such file or directory"});
    for (const auto& [name, neutral] : every_operation()) {
        SCOPED_TRACE(name);
        // Cleared before each call, so the comparison below proves exactly one line per operation
        // and not a sum over several.
        log_.clear();
        EXPECT_TRUE(neutral(*manager));
        EXPECT_EQ(log_.lines(), std::vector<std::string>{"Error connecting to config database: unable to open database file: No such file or directory"});
    }
    // Unlike the operations above, createDatabase reports the failure to its caller by throwing.
    EXPECT_THROW(manager->createDatabase(), std::runtime_error);
    EXPECT_FALSE(fs::exists(folder_.path() / "missing"));
}

// Bytes of a file, to show it was left alone.
std::string file_bytes(const fs::path& path) {
    // A file that cannot be opened gives an empty string, not an error. Binary mode keeps the
    // bytes as they are.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Another program at a database path that is not a regular file: it must neither wait for a
// FIFO's writer nor work on what a link names. Every operation answers at once, each with one
// line that says what is wrong.
TEST_F(PersistenceTest, AtAPathThatIsNotARegularFileEveryOperationAnswersAtOnceAndSaysWhy) {
    const fs::path elsewhere = folder_.path() / "elsewhere.sqlite3";
    // The link's target is a valid database on purpose: a program that followed the link would
    // succeed, and its writes would show in the bytes compared at the end.
    PersistenceManager::create(elsewhere.string());  // someone else's complete database
    const std::string untouched = file_bytes(elsewhere);
    const fs::path fifo = folder_.path() / "fifo.sqlite3";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0660), 0);
    const fs::path link = folder_.path() / "link.sqlite3";
    fs::create_symlink(elsewhere, link);
    const fs::path folder = folder_.path() / "folder.sqlite3";
    fs::create_directory(folder);

    const struct {
        fs::path path;
        std::string problem;
    } cases[] = {
        {fifo, " is not a regular file"},
        {link, " is a symbolic link"},
        {folder, " is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        // The operations run in another process, so an open that blocks on the FIFO stalls that
        // process and not this one, and the read below has a limit of its own.
        irvos::usbd::testing::ChildProcess probe(IRVOS_CONFIG_PROBE, {c.path.string(), "every-operation"});
        ASSERT_TRUE(probe.started());
        const std::string output = probe.read_all(std::chrono::seconds(60));
        EXPECT_EQ(probe.wait_for_exit(), 0) << output;
        std::string expected;
        // One line for each of the twelve operations, the same number as in every_operation. The
        // output is compared whole, so a missing line, a second line or a different message fails.
        for (int i = 0; i < 12; ++i) {
            expected += "log: Error connecting to config database: " + c.path.string() + c.problem + "\n";
        }
        EXPECT_EQ(output, expected + "done\n");
    }
    // Compared inside EXPECT_TRUE, so that a failure prints the message and not the bytes of two
    // database files.
    EXPECT_TRUE(file_bytes(elsewhere) == untouched) << "the database a link named was written";
    // symlink_status looks at the path itself without opening it, and shows that the FIFO was not
    // replaced by a regular file.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
}

// The database's folder is writable by the whole endpoint group, and SQLite opens files beside
// the database by its name: "-journal" (a hot journal is looked for at every connection), "-wal"
// and "-shm" (a write-ahead log). What a member of the group puts there is checked as the
// database itself is: a FIFO would hold every program's open for ever, and a link or a second
// name of another file would have that file written. Another member's program answers every
// operation at once, with one line naming the file and what is wrong with it; a hard link at
// the database itself is refused the same way, and nothing planted is touched.
TEST_F(PersistenceTest, WithAnythingButARegularFileOfItsOwnBesideOrAtTheDatabaseEveryOperationAnswersAtOnce) {
    const irvos::common::testing::GroupMember member = irvos::common::testing::group_member();
    if (!member.available()) {
        std::cout << "[ INFO     ] the probe runs as this process's user: " << member.why_not << std::endl;
    }
    // Done before any database is made: in a folder with the set-group-id bit, new files take the
    // folder's group, which lets the member's program reach them.
    member.share(folder_.path());
    const std::string database = folder_.database();
    const fs::path elsewhere = folder_.path() / "elsewhere.sqlite3";
    PersistenceManager::create(elsewhere.string());  // a complete database of the group's
    const std::string untouched = file_bytes(elsewhere);

    const auto fifo = [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0660), 0); };
    // Each case names the path to plant at, how to plant there, and the end of the expected
    // message. In the last one the path is the database itself, and in the others it is a file
    // beside it.
    const struct {
        const char* name;
        std::string planted;
        std::function<void(const std::string&)> plant;
        std::string problem;
    } cases[] = {
        {"a FIFO as the journal", database + "-journal", fifo, " is not a regular file"},
        {"a FIFO as the write-ahead log", database + "-wal", fifo, " is not a regular file"},
        {"a FIFO as the log's index", database + "-shm", fifo, " is not a regular file"},
        {"a link as the journal", database + "-journal",
         [&](const std::string& path) { fs::create_symlink(elsewhere, path); }, " is a symbolic link"},
        {"a second name of another database", database,
         [&](const std::string& path) { fs::create_hard_link(elsewhere, path); }, " has more than one link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // Clears what the case before left at the database's name. With an error code passed,
        // remove does not throw, and in the first round there is nothing to remove.
        fs::remove(database, ignored);
        // A companion file is tested beside a complete database, so that it is the one thing
        // wrong. The hard link needs the name free, since create_hard_link fails on a path that
        // exists.
        if (c.planted != database) {
            PersistenceManager::create(database);
        }
        // Planted after the database was made, so that the probe meets the obstacle and the making
        // of the file does not.
        c.plant(c.planted);
        if (member.available()) {
            // lchown changes a link itself and not its target. For the hard link both names share
            // one inode, so the owner of elsewhere.sqlite3 changes too, but not its bytes.
            ASSERT_EQ(lchown(c.planted.c_str(), member.kUid, member.group), 0);
        }
        // Taken without following links: a FIFO, a symbolic link, or a regular file for the hard
        // link. It is compared again once the probe has ended.
        const fs::file_type kind = fs::symlink_status(c.planted).type();

        // Gives setpriv with the probe behind it when a member can be had, else the probe itself,
        // so the rest of the loop is the same for both.
        const auto [program, arguments] = member.command(IRVOS_CONFIG_PROBE, {database, "every-operation"});
        irvos::usbd::testing::ChildProcess probe(program, arguments);
        ASSERT_TRUE(probe.started());
        // A hang check, not a measurement: far longer than the operations take.
        const std::string output = probe.read_all(std::chrono::seconds(30));
        EXPECT_EQ(probe.wait_for_exit(), 0) << output;
        std::string expected;
        for (int i = 0; i < 12; ++i) {
            // The message must name the planted file, for example the path ending in "-journal",
            // and not the database that was asked for.
            expected += "log: Error connecting to config database: " + c.planted + c.problem + "\n";
        }
        EXPECT_EQ(output, expected + "done\n");
        EXPECT_EQ(fs::symlink_status(c.planted).type(), kind);
        // Removes the planted name so that the next case meets its own obstacle alone. For the
        // hard link this takes away one name, and the file lives on as elsewhere.sqlite3.
        fs::remove(c.planted, ignored);
    }
    EXPECT_TRUE(file_bytes(elsewhere) == untouched) << "the database a link named was written";
}

// A writer killed in the middle of a transaction leaves its journal: readers roll it back and
// read what was committed, instead of failing until the next write.
TEST_F(PersistenceTest, AfterAWriterDiedMidTransactionReadersGetWhatWasCommitted) {
    const std::string path = folder_.database();
    const auto manager = PersistenceManager::create(path);
    // These two values are the committed state that the reads after the crash must find again.
    ASSERT_TRUE(manager->setFeatureEnabled("web_sockets", false));
    ASSERT_GE(manager->setActiveProfile(Profile("Ada", 1)), 1);
    {
        irvos::usbd::testing::ChildProcess writer(IRVOS_CONFIG_PROBE, {path, "die-mid-write"});
        ASSERT_TRUE(writer.started());
        const std::string output = writer.read_all(std::chrono::seconds(60));
        // SIGKILL cannot be caught, so the writer has no chance to roll back or clean up. The
        // expected status is 128 + 9 = 137.
        ASSERT_EQ(writer.wait_for_exit(), 128 + SIGKILL) << output;
    }
    ASSERT_TRUE(fs::exists(path + "-journal"));  // what the writer left behind

    log_.clear();
    // The first read meets the journal left behind and rolls it back. Comparing with false also
    // rejects an empty optional, which is what a failed read would give.
    EXPECT_EQ(manager->getFeatureEnabled("web_sockets"), false);
    const auto active = manager->getActiveProfile();
    ASSERT_NE(active, nullptr);
    EXPECT_TRUE(*active == Profile("Ada", 1));
    // No profile was committed before the crash, so the list must be empty, and the log check
    // below shows that it is not empty because of an error.
    EXPECT_EQ(manager->listProfiles().size(), 0u);
    EXPECT_TRUE(log_.lines().empty());
    // Rolling back ends with the journal removed, so even a read needs write access to the
    // database and its folder here.
    EXPECT_FALSE(fs::exists(path + "-journal"));
}

TEST_F(PersistenceTest, AReadNeverCreatesTheFile) {
    const std::string path = folder_.database();
    const auto manager = PersistenceManager::create(path);
    // The file goes away while the manager lives. The reads below then fail to connect, which
    // shows that they open the file anew and do not work on a connection kept from create.
    fs::remove(path);
    EXPECT_EQ(manager->getSelectedDisplayFor("S"), nullptr);
    EXPECT_FALSE(manager->getCalibrationFor("Ada", 0, "S", 1));
    EXPECT_EQ(manager->getActiveProfile(), nullptr);
    EXPECT_TRUE(manager->listProfiles().empty());
    EXPECT_FALSE(manager->getFeatureEnabled("web_sockets"));
    EXPECT_FALSE(fs::exists(path));
    // One line for each of the five reads above.
    EXPECT_EQ(log_.starting_with("Error connecting to config database: ").size(), 5u);
}

TEST_F(PersistenceTest, AFileWithoutTablesFailsEveryOperationUntilCreateDatabase) {
    const std::string path = folder_.database();
    // Makes a file of zero bytes, which SQLite accepts as a database without tables. Since the
    // file exists, create adds none.
    std::ofstream(path).flush();
    const auto manager = PersistenceManager::create(path);
    for (const auto& [name, neutral] : every_operation()) {
        SCOPED_TRACE(name);
        log_.clear();
        EXPECT_TRUE(neutral(*manager));
        // An ASSERT, because the next line reads the first element.
        ASSERT_EQ(log_.lines().size(), 1u);
        // rfind with position 0 tests for a prefix. The table's name follows the prefix and
        // differs between operations, so it is left out.
        EXPECT_EQ(log_.lines()[0].rfind("Error running database command: no such table: ", 0), 0u) << log_.lines()[0];
    }
    manager->createDatabase();
    EXPECT_EQ(manager->createProfile("Ada", 0), 1);
}

TEST_F(PersistenceTest, TheDisplayOfATrackerIsInsertedThenUpdatedAndItsOffsetIsTheWrittenFloat) {
    const auto manager = PersistenceManager::create(folder_.database());
    EXPECT_EQ(manager->getSelectedDisplayFor("MRV21-001"), nullptr);
    // A new row answers with its row id, so the first tracker gives 1 and the second gives 2.
    EXPECT_EQ(manager->setSelectedDisplayForTracker("MRV21-001", 1, 527, 296, 0.0f), 1);
    EXPECT_EQ(manager->setSelectedDisplayForTracker("MRV21-002", 1, 527, 296, 0.0f), 2);
    // The tracker has a row already, so this updates it and answers the number of rows changed, 1.
    // The display id is 2^32 - 1, which a signed 32-bit integer could not hold.
    EXPECT_EQ(manager->setSelectedDisplayForTracker("MRV21-001", 4294967295, 600, 340, 12.3f), 1);

    const auto area = manager->getSelectedDisplayFor("MRV21-001");
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->id(), 4294967295);
    EXPECT_EQ(area->width(), 600);
    EXPECT_EQ(area->height(), 340);
    // 12.3 has no exact float: the nearest one, widened to double, is 12.300000190734863.
    // Comparing with 12.3 would fail.
    EXPECT_EQ(area->offsetX(), 12.300000190734863);
    // The update of the first tracker left the row of the second alone.
    EXPECT_EQ(manager->getSelectedDisplayFor("MRV21-002")->width(), 527);
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(PersistenceTest, OneNameWithTwoCorrectionsIsTwoProfilesAndUnicodeSpellingsOfANameAreOne) {
    const auto manager = PersistenceManager::create(folder_.database());
    EXPECT_TRUE(manager->listProfiles().empty());
    EXPECT_GE(manager->createProfile("Ada", 0), 1);
    EXPECT_GE(manager->createProfile("Ada", 1), 1);
    const auto profiles = manager->listProfiles();
    ASSERT_EQ(profiles.size(), 2u);
    // Either order is accepted, since the test asks for both profiles and not for a sequence.
    EXPECT_TRUE(*profiles[0] == Profile("Ada", 0) || *profiles[1] == Profile("Ada", 0));
    EXPECT_TRUE(*profiles[0] == Profile("Ada", 1) || *profiles[1] == Profile("Ada", 1));
    EXPECT_TRUE(log_.lines().empty());

    const std::vector<std::string> conflict{
        "Error running database command: UNIQUE constraint failed: Profiles.profile_id, Profiles.profile_correction"};
    // A duplicate is refused with 0 and one log line, and the row that exists stays.
    EXPECT_EQ(manager->createProfile("Ada", 0), 0);
    EXPECT_EQ(log_.lines(), conflict);

    log_.clear();
    EXPECT_GE(manager->createProfile(kComposed, 2), 1);
    // The bytes differ, yet the unique key counts the two spellings as equal, so this is the same
    // conflict as a repeated "Ada".
    EXPECT_EQ(manager->createProfile(kDecomposed, 2), 0);
    EXPECT_EQ(log_.lines(), conflict);
    // Ada with 0, Ada with 1, and the one composed name; the refused spelling added nothing.
    EXPECT_EQ(manager->listProfiles().size(), 3u);
    // Stored as typed; found by either spelling.
    EXPECT_EQ(sqlite_rows(folder_.database(), "SELECT profile_id FROM Profiles WHERE profile_correction = 2"),
              std::vector<std::string>{kComposed});
    EXPECT_TRUE(manager->deleteProfile(kDecomposed, 2));

    log_.clear();
    // Deleting what is not there answers false as a failure does, but logs nothing.
    EXPECT_FALSE(manager->deleteProfile("Nobody", 0));
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(PersistenceTest, TheActiveProfileIsOneRowThatOutlivesItsProfile) {
    const auto manager = PersistenceManager::create(folder_.database());
    EXPECT_EQ(manager->getActiveProfile(), nullptr);
    manager->createProfile("Ada", 1);
    EXPECT_EQ(manager->setActiveProfile(Profile("Ada", 1)), 1);  // inserted: the first row's id
    EXPECT_EQ(manager->setActiveProfile(Profile("Ada", 1)), 1);  // updated: one row changed
    // The active profile is a row of its own, not a reference that the deletion follows, so it can
    // be read below although its profile is gone.
    EXPECT_TRUE(manager->deleteProfile("Ada", 1));
    ASSERT_NE(manager->getActiveProfile(), nullptr);
    EXPECT_TRUE(*manager->getActiveProfile() == Profile("Ada", 1));
    EXPECT_EQ(sqlite_rows(folder_.database(), "SELECT COUNT(*) FROM ActiveProfile"), std::vector<std::string>{"1"});

    EXPECT_EQ(manager->setActiveProfile(Profile("", 0)), 1);
    EXPECT_EQ(manager->getActiveProfile(), nullptr);

    manager->clearActiveProfile();
    // The second call finds no row left to clear, which is no error: the log is still empty at the
    // end.
    manager->clearActiveProfile();
    EXPECT_EQ(manager->getActiveProfile(), nullptr);
    EXPECT_GE(manager->setActiveProfile(Profile("Bob", 7)), 1);
    // A correction of 7 is stored and read back as it is, and the description falls back to a text
    // for unknown values.
    EXPECT_EQ(manager->getActiveProfile()->description(), "Bob - Unknown correction");
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(PersistenceTest, CalibrationsAreKeptPerProfileCorrectionTrackerAndDisplay) {
    const auto manager = PersistenceManager::create(folder_.database());
    // The zeros at both ends matter: code that took the blob for a C string would end it at the
    // first byte.
    const Bytes first{0, 1, 2, 0};
    const Bytes second{9, 9};
    EXPECT_EQ(manager->setCalibrationFor("Ada", 0, "S1", 7, first), 1);
    EXPECT_EQ(manager->setCalibrationFor("Ada", 1, "S1", 7, second), 2);
    EXPECT_EQ(manager->getCalibrationFor("Ada", 0, "S1", 7), first);
    EXPECT_EQ(manager->getCalibrationFor("Ada", 1, "S1", 7), second);
    // Each of these two lookups differs from a stored key in one part, first the display and then
    // the tracker, and must find nothing.
    EXPECT_FALSE(manager->getCalibrationFor("Ada", 0, "S1", 8));
    EXPECT_FALSE(manager->getCalibrationFor("Ada", 0, "S2", 7));

    // The key exists, so one row is changed. The new blob is shorter, 2 bytes against 4, and no
    // tail of the old one may remain.
    EXPECT_EQ(manager->setCalibrationFor("Ada", 0, "S1", 7, second), 1);  // replaced
    EXPECT_EQ(manager->getCalibrationFor("Ada", 0, "S1", 7), second);

    EXPECT_EQ(manager->setCalibrationFor(kComposed, 0, "S1", 7, first), 3);
    EXPECT_EQ(manager->getCalibrationFor(kDecomposed, 0, "S1", 7), first);
    // The other spelling finds the row stored just above and updates it, so the answer is 1
    // changed row and not the id 4 of a new one.
    EXPECT_EQ(manager->setCalibrationFor(kDecomposed, 0, "S1", 7, second), 1);
    EXPECT_EQ(sqlite_rows(folder_.database(), "SELECT COUNT(*) FROM Calibrations"), std::vector<std::string>{"3"});
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(PersistenceTest, FeatureSwitchesAreNothingUntilSetAndEverySetAnswersTrue) {
    const auto manager = PersistenceManager::create(folder_.database());
    // An empty optional means never set, which callers can tell from a switch that was set to
    // false.
    EXPECT_EQ(manager->getFeatureEnabled("web_sockets"), std::nullopt);
    EXPECT_TRUE(manager->setFeatureEnabled("web_sockets", false));
    EXPECT_EQ(manager->getFeatureEnabled("web_sockets"), false);
    EXPECT_TRUE(manager->setFeatureEnabled("touch_warp", false));
    // Setting the value it already has still answers true: the answer says that the write
    // succeeded, not that something changed.
    EXPECT_TRUE(manager->setFeatureEnabled("touch_warp", false));
    EXPECT_TRUE(manager->setFeatureEnabled("touch_warp", true));
    EXPECT_EQ(manager->getFeatureEnabled("touch_warp"), true);
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(PersistenceTest, AnOperationWaitsForAnotherWritersLockInsteadOfFailing) {
    const std::string path = folder_.database();
    const auto manager = PersistenceManager::create(path);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
    // IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first
    // statement and leave the manager nothing to wait for.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread release([holder] {
        // The manager's call below starts while the lock is held, and must keep trying for at
        // least these 300 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    });
    EXPECT_TRUE(manager->setFeatureEnabled("touch_warp", false));
    // The thread still uses the connection until its COMMIT returns, so it must end before the
    // connection is closed.
    release.join();
    sqlite3_close(holder);
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(PersistenceTest, TwoProcessesWritingAtOnceLoseNothing) {
    const std::string path = folder_.database();
    // Made before the writers start, so that both find the tables in place and compete over rows,
    // not over creating the file.
    PersistenceManager::create(path);
    constexpr int kRounds = 60;
    using irvos::usbd::testing::ChildProcess;
    // The two writers get the same names in opposite order, so each one's own name is the other's
    // second name.
    ChildProcess first(IRVOS_CONFIG_WRITER, {path, "first", "second", std::to_string(kRounds)});
    ChildProcess second(IRVOS_CONFIG_WRITER, {path, "second", "first", std::to_string(kRounds)});
    ASSERT_TRUE(first.started() && second.started());
    // Both processes are running by now, so reading their outputs one after the other does not
    // keep their writes apart.
    const std::string first_output = first.read_all(std::chrono::seconds(120));
    const std::string second_output = second.read_all(std::chrono::seconds(120));
    EXPECT_EQ(first.wait_for_exit(), 0) << first_output;
    EXPECT_EQ(second.wait_for_exit(), 0) << second_output;

    // Each writer's own profiles and calibrations, and one row per key both wrote.
    const auto manager = PersistenceManager::create(path);
    EXPECT_EQ(manager->listProfiles().size(), 2u * kRounds);
    // 60 calibrations of each writer's own and 60 under keys that both wrote make 180. A lost
    // write gives fewer, a duplicated key more.
    EXPECT_EQ(sqlite_rows(path, "SELECT COUNT(*) FROM Calibrations"), std::vector<std::string>{std::to_string(3 * kRounds)});
    EXPECT_EQ(sqlite_rows(path, "SELECT COUNT(*) FROM EyeTrackersDisplays"), std::vector<std::string>{std::to_string(kRounds)});
    EXPECT_EQ(sqlite_rows(path, "SELECT COUNT(*) FROM Features"), std::vector<std::string>{std::to_string(kRounds)});
    EXPECT_EQ(sqlite_rows(path, "SELECT COUNT(*) FROM ActiveProfile"), std::vector<std::string>{"1"});
    // Samples rounds 0, 17, 34 and 51. The two writers store different bytes, so a blob saved
    // under the wrong writer's name would show.
    for (int i = 0; i < kRounds; i += 17) {
        EXPECT_EQ(manager->getCalibrationFor("first-" + std::to_string(i), 0, "SERIAL", 1), Bytes{1});
        EXPECT_EQ(manager->getCalibrationFor("second-" + std::to_string(i), 0, "SERIAL", 1), Bytes{2});
    }
}

}  // namespace
