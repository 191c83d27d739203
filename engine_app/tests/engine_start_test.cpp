// The engine program when its configuration database cannot be had: it says why, ends with
// status 1 at once, and changes nothing of what it found at the database's path.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "modules/discovery/tests/run_dir.h"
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

    TempRunDir folder_;
    const fs::path support_dir_ = folder_.path() / "support";
    const fs::path preferences_ = support_dir_ / "Irvos" / "Preferences";
    const fs::path database_ = preferences_ / "profiles.sqlite3";
    const fs::path engine_dir_ = folder_.path() / "engine";
};

TEST_F(EngineStartTest, WithoutItsDatabaseTheEngineSaysWhyAndEndsLeavingThePathAsItWas) {
    const fs::path elsewhere = folder_.path() / "someone-elses-file";
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string reason;
    } cases[] = {
        {"no folder", [] {}, "unable to open database file: No such file or directory"},
        {"a FIFO",
         [&] {
             fs::create_directories(preferences_);
             ASSERT_EQ(mkfifo(database_.c_str(), 0600), 0);
         },
         database_.string() + " is not a regular file"},
        {"a link",
         [&] {
             fs::create_directories(preferences_);
             std::ofstream(elsewhere).flush();
             chmod(elsewhere.c_str(), 0600);
             fs::create_symlink(elsewhere, database_);
         },
         database_.string() + " is a symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(support_dir_, ignored);
        c.arrange();
        const fs::file_type before = fs::symlink_status(database_).type();

        ChildProcess engine(IRVOS_ENGINE_PATH);
        ASSERT_TRUE(engine.started());
        const std::string output = engine.read_all(std::chrono::seconds(60));
        EXPECT_EQ(engine.wait_for_exit(), 1) << output;
        EXPECT_NE(output.find("\nUnable to create database: " + c.reason + "\n"), std::string::npos) << output;
        EXPECT_EQ(fs::symlink_status(database_).type(), before);
    }
    // The file the link named was neither written nor opened to anyone.
    EXPECT_EQ(fs::file_size(elsewhere), 0u);
    EXPECT_EQ(fs::status(elsewhere).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
