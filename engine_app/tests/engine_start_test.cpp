// The engine program when its configuration database cannot be had: it says why, ends with
// status 1 at once, and changes nothing of what it found at the database's path.
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "common/tests/group_member.h"
#include "modules/discovery/tests/run_dir.h"
#include "platform/sqlquery/sqlquery.h"
#include "usb/daemon/tests/child_process.h"

namespace {

namespace fs = std::filesystem;
using irvos::testing::TempRunDir;
using irvos::usbd::testing::ChildProcess;

class EngineStartTest : public ::testing::Test {
protected:
    EngineStartTest() {
        fs::create_directories(engine_dir_ / "platform_modules");
        setenv("IRVOS_APP_SUPPORT_DIR", support_dir_.c_str(), 1);
        setenv("IRVOS_ENGINE_DIR", engine_dir_.c_str(), 1);
        setenv("IRVOS_CRASH_DIR", (folder_.path() / "crashes").c_str(), 1);
    }
    ~EngineStartTest() override {
        for (const char* name : {"IRVOS_APP_SUPPORT_DIR", "IRVOS_ENGINE_DIR", "IRVOS_CRASH_DIR"}) {
            unsetenv(name);
        }
    }

    // The folders as the installed system has them, for the engine run as `member`: the test's
    // own folder is open to the engine's account for its run folder, crash reports and key like
    // /tmp, and the database's folder is root's and the group's, 2770; in it an empty database
    // that root made, mode 0660 in `group`.
    void prepare_for(const irvos::common::testing::GroupMember& member, gid_t group) {
        ASSERT_EQ(chmod(folder_.path().c_str(), 01777), 0);
        fs::create_directories(preferences_);
        for (const fs::path& folder : {support_dir_, support_dir_ / "Irvos", engine_dir_, engine_dir_ / "platform_modules"}) {
            ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
        }
        member.share(preferences_);
        std::ofstream(database_).flush();
        ASSERT_EQ(chown(database_.c_str(), 0, group), 0);
        ASSERT_EQ(chmod(database_.c_str(), 0660), 0);
    }

    TempRunDir folder_;
    const fs::path support_dir_ = folder_.path() / "support";
    const fs::path preferences_ = support_dir_ / "Irvos" / "Preferences";
    const fs::path database_ = preferences_ / "profiles.sqlite3";
    const fs::path engine_dir_ = folder_.path() / "engine";
};

// The database's folder is writable by the whole endpoint group: what a member puts at the
// database's name, or beside it where SQLite looks for its journal and write-ahead log, ends
// the start at once (a FIFO there held it for ever) with a line that names the database and
// the file in the way, and is left as it was.
TEST_F(EngineStartTest, WithoutItsDatabaseTheEngineSaysWhyAndEndsLeavingThePathAsItWas) {
    const fs::path elsewhere = folder_.path() / "someone-elses-file";
    const auto beside = [&](const char* suffix) { return fs::path(database_.string() + suffix); };
    const auto fifo_beside = [&](const char* suffix) {
        return [this, suffix] {
            fs::create_directories(preferences_);
            std::ofstream(database_).flush();  // an empty database, as a new one is
            ASSERT_EQ(mkfifo((database_.string() + suffix).c_str(), 0660), 0);
        };
    };
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string reason;
        fs::path planted;  // besides the database's path, what must be left as it was
    } cases[] = {
        {"no folder", [] {}, "unable to open database file: No such file or directory", {}},
        {"a FIFO",
         [&] {
             fs::create_directories(preferences_);
             ASSERT_EQ(mkfifo(database_.c_str(), 0600), 0);
         },
         database_.string() + " is not a regular file", {}},
        {"a link",
         [&] {
             fs::create_directories(preferences_);
             std::ofstream(elsewhere).flush();
             chmod(elsewhere.c_str(), 0600);
             fs::create_symlink(elsewhere, database_);
         },
         database_.string() + " is a symbolic link", {}},
        {"a FIFO as the journal", fifo_beside("-journal"), beside("-journal").string() + " is not a regular file",
         beside("-journal")},
        {"a FIFO as the write-ahead log", fifo_beside("-wal"), beside("-wal").string() + " is not a regular file",
         beside("-wal")},
        {"a FIFO as the log's index", fifo_beside("-shm"), beside("-shm").string() + " is not a regular file",
         beside("-shm")},
        {"a second name of another file",
         [&] {
             fs::create_directories(preferences_);
             if (!fs::exists(elsewhere)) {
                 std::ofstream(elsewhere).flush();
                 chmod(elsewhere.c_str(), 0600);
             }
             fs::create_hard_link(elsewhere, database_);
         },
         database_.string() + " has more than one link", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(support_dir_, ignored);
        c.arrange();
        const fs::file_type before = fs::symlink_status(database_).type();
        const fs::file_type planted = c.planted.empty() ? fs::file_type::none : fs::symlink_status(c.planted).type();

        ChildProcess engine(IRVOS_ENGINE_PATH);
        ASSERT_TRUE(engine.started());
        // A hang check, not a measurement: far longer than a start takes.
        const std::string output = engine.read_all(std::chrono::seconds(30));
        EXPECT_EQ(engine.wait_for_exit(), 1) << output;
        EXPECT_NE(output.find("\nUnable to create database: " + database_.string() + ": " + c.reason + "\n"),
                  std::string::npos)
            << output;
        EXPECT_EQ(fs::symlink_status(database_).type(), before);
        if (!c.planted.empty()) {
            EXPECT_EQ(fs::symlink_status(c.planted).type(), planted);
        }
    }
    // The file the link named was neither written nor opened to anyone.
    EXPECT_EQ(fs::file_size(elsewhere), 0u);
    EXPECT_EQ(fs::status(elsewhere).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// A database that the engine's account may not open (root's, 0660 in root's group, as a start
// by hand as root leaves it), or whose journal it may not open (root's, 0600, left by such a
// start that ended in the middle of a write): the line says why, and which file when it is not
// the database, as it does for a missing folder; both files are left as they were.
TEST_F(EngineStartTest, ADatabaseTheEngineMayNotOpenEndsTheStartWithTheSystemsReason) {
    const irvos::common::testing::GroupMember member = irvos::common::testing::group_member();
    if (!member.available() && geteuid() == 0) {
        GTEST_SKIP() << member.why_not;
    }
    const fs::path journal = database_.string() + "-journal";
    const struct {
        const char* name;
        fs::path barred;  // the file that the engine's account may not open
        std::string reason;
    } cases[] = {
        {"the database", database_, "unable to open database file: Permission denied"},
        {"its journal", journal, "unable to open database file: " + journal.string() + ": Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(support_dir_, ignored);
        if (member.available()) {
            ASSERT_NO_FATAL_FAILURE(prepare_for(member, c.barred == database_ ? 0 : member.group));
        } else {
            // Without root, files of this account's own that it may not open do as well.
            fs::create_directories(preferences_);
            std::ofstream(database_).flush();
        }
        if (c.barred == journal) {
            // A database with a table, and beside it the journal of a write that never ended
            // (its first byte not 0), which SQLite must roll back before it reads the database.
            {
                auto db = irvos::sqlquery::Connection::open(database_, irvos::sqlquery::Access::read_write,
                                                            std::chrono::milliseconds(0));
                db.run(irvos::sqlquery::create_table(irvos::sqlquery::Table{"Written"})
                           .column(irvos::sqlquery::Column<std::int64_t>{"value"}));
            }
            std::ofstream(journal) << "a write that never ended";
            if (member.available()) {
                ASSERT_EQ(chown(journal.c_str(), 0, 0), 0);
                ASSERT_EQ(chmod(journal.c_str(), 0600), 0);
            }
        }
        if (!member.available()) {
            ASSERT_EQ(chmod(c.barred.c_str(), 0), 0);
        }
        const auto state = [](const fs::path& file) {
            struct stat info {};
            EXPECT_EQ(stat(file.c_str(), &info), 0) << file;
            return std::tuple(info.st_uid, info.st_gid, info.st_mode, info.st_size);
        };
        const auto database_before = state(database_);
        const auto barred_before = state(c.barred);

        const auto [program, arguments] = member.command(IRVOS_ENGINE_PATH, {});
        ChildProcess engine(program, arguments);
        ASSERT_TRUE(engine.started());
        const std::string output = engine.read_all(std::chrono::seconds(30));
        EXPECT_EQ(engine.wait_for_exit(), 1) << output;
        EXPECT_NE(output.find("\nUnable to create database: " + database_.string() + ": " + c.reason + "\n"),
                  std::string::npos)
            << output;
        EXPECT_EQ(state(database_), database_before);
        EXPECT_EQ(state(c.barred), barred_before);
    }
}

// The engine under an account of its own (here an unprivileged member of the endpoint group)
// finds the database that another account (root) made, already mode 0660 in the group: it has
// nothing to change there, and says nothing about it.
TEST_F(EngineStartTest, ADatabaseWhoseModeAndGroupAreRightAlreadyIsLeftAloneWithoutAWord) {
    const irvos::common::testing::GroupMember member = irvos::common::testing::group_member();
    if (!member.available()) {
        GTEST_SKIP() << member.why_not;
    }
    ASSERT_NO_FATAL_FAILURE(prepare_for(member, member.group));
    setenv("IRVOS_ENDPOINT_GROUP", getgrgid(member.group)->gr_name, 1);
    setenv("IRVOS_WEB_SOCKET_PORT", "0", 1);

    const auto [program, arguments] = member.command(IRVOS_ENGINE_PATH, {});
    ChildProcess engine(program, arguments);
    ASSERT_TRUE(engine.started());
    std::string output;
    for (std::string line; !(line = engine.read_line()).empty();) {
        output += line + "\n";
        if (line == "starting runloop") break;
    }
    EXPECT_EQ(engine.stop(SIGTERM), 128 + SIGTERM) << output;
    unsetenv("IRVOS_ENDPOINT_GROUP");
    unsetenv("IRVOS_WEB_SOCKET_PORT");
    EXPECT_NE(output.find("\nstarting runloop\n"), std::string::npos) << output;
    for (const char* word : {"chown", "chmod", "Error setting file permissions"}) {
        EXPECT_EQ(output.find(word), std::string::npos) << output;
    }
    struct stat info {};
    ASSERT_EQ(stat(database_.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, member.group);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
}

}  // namespace
