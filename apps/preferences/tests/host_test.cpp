// The preference host as a program: it shows the built pane plug-in, and refuses a plug-in
// that is missing or that someone besides its owner could change.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "apps/qt_support/testing/event_wait.h"
#include "apps/qt_support/testing/program_run.h"
#include "common/persistence_manager.h"
#include "common/tests/config_folder.h"
#include "usb/daemon/tests/child_process.h"

namespace irvos::preferences::testing {
namespace {

namespace fs = std::filesystem;
using irvos::usbd::testing::ChildProcess;
using irvos::qt::testing::occurrences;

// Gives each test a folder of its own for application support, crash reports and plug-ins, and
// passes it on through environment variables, which the host inherits when it is started as a
// child process.
class HostTest : public ::testing::Test {
protected:
    HostTest() {
        fs::create_directories(folder_.path() / "Irvos" / "Preferences");
        fs::create_directories(folder_.path() / "panes");
        // The mode is set outright because the one from create_directories depends on the umask.
        // With a folder that only its owner can write, the plug-in file's own mode decides whether
        // the host accepts it.
        fs::permissions(folder_.path() / "panes", fs::perms::owner_all | fs::perms::group_read |
                                                       fs::perms::group_exec | fs::perms::others_read |
                                                       fs::perms::others_exec);
        setenv("IRVOS_APP_SUPPORT_DIR", folder_.path().c_str(), 1);
        setenv("IRVOS_CRASH_DIR", crashes().c_str(), 1);
    }
    ~HostTest() override {
        unsetenv("IRVOS_APP_SUPPORT_DIR");
        unsetenv("IRVOS_CRASH_DIR");
        unsetenv("IRVOS_PREFERENCE_PANE");
    }

    fs::path crashes() const { return folder_.path() / "crashes"; }

    // A copy of the built plug-in with the given mode.
    fs::path installPane(fs::perms mode) {
        const fs::path pane = folder_.path() / "panes" / "irvos-preferences-pane.so";
        fs::copy_file(IRVOS_PREFERENCE_PANE_PLUGIN, pane, fs::copy_options::overwrite_existing);
        // Set after the copy, since copy_file gives the copy the mode of the built plug-in.
        fs::permissions(pane, mode);
        return pane;
    }

    // The host with its standard error joined to the output, on an offscreen platform of its
    // own (the harness's screens are gone once the test's application started).
    std::unique_ptr<ChildProcess> startHost(const std::string& pane) {
        setenv("IRVOS_PREFERENCE_PANE", pane.c_str(), 1);
        const std::string platform = getenv("QT_QPA_PLATFORM");
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // The shell takes the argument after the command as $0, so the program's path needs no
        // quoting of its own. With exec the host replaces the shell, so a signal and the exit
        // status are the host's and not a shell's.
        auto host = std::make_unique<ChildProcess>(
            "/bin/sh", std::vector<std::string>{"-c", "exec \"$0\" 2>&1", IRVOS_PREFERENCES_PROGRAM});
        // The child has its environment by now, so the test process gets its own platform back.
        setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
        return host;
    }

    irvos::common::testing::TempFolder folder_;
};

constexpr fs::perms kOwnerWritable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec;

TEST_F(HostTest, TheHostShowsTheBuiltPaneUntilItIsEnded) {
    const auto manager =
        PersistenceManager::create((folder_.path() / "Irvos" / "Preferences" / "profiles.sqlite3").string());
    ASSERT_NE(manager->createProfile("Anna", 0), 0);
    ASSERT_NE(manager->setActiveProfile(Profile("Anna", 0)), 0);
    const std::unique_ptr<ChildProcess> host = startHost(installPane(kOwnerWritable).string());
    ASSERT_TRUE(host->started());
    // The pane starts crash reporting once its view is loaded, which makes the crash folder.
    EXPECT_TRUE(irvos::qt::testing::processEventsUntil([this] { return fs::exists(crashes()); }));
    // A change the pane hears of within a second and reloads on: the host lives on through it.
    ASSERT_NE(manager->createProfile("Bo", 1), 0);
    // The condition is never true, so this waits the full 1.5 seconds, longer than the second
    // within which the pane hears of the change.
    irvos::qt::testing::processEventsUntil([] { return false; }, std::chrono::milliseconds(1500));
    // A host that had ended by itself would not give this status: 128 + 15 = 143 stands for an end
    // by SIGTERM.
    EXPECT_EQ(host->stop(SIGTERM), 128 + SIGTERM);
}

TEST_F(HostTest, AMissingOrChangeablePaneIsReportedAndEndsTheHost) {
    struct Case {
        const char* name;
        std::string pane;
        std::string reason;
    };
    const std::string copy = (folder_.path() / "panes" / "irvos-preferences-pane.so").string();
    // In the last two cases the group-writable copy exists as well, but the host is pointed at
    // another path. The relative path is refused before the file system is asked, so the working
    // folder does not matter.
    const Case cases[] = {
        {"group-writable", copy, "writable by its group or by others"},
        {"missing", (folder_.path() / "panes" / "nowhere.so").string(), "No such file or directory"},
        {"relative", "panes/irvos-preferences-pane.so", "its path is not absolute"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        installPane(kOwnerWritable | fs::perms::group_write);
        const std::unique_ptr<ChildProcess> host = startHost(c.pane);
        ASSERT_TRUE(host->started());
        // The output is read to its end before the exit is waited for, so the host cannot block on
        // a full pipe.
        const std::string output = host->read_all();
        EXPECT_EQ(host->wait_for_exit(), 1);
        EXPECT_NE(output.find("The preference pane " + c.pane + " cannot be loaded: "), std::string::npos) << output;
        EXPECT_NE(output.find(c.reason), std::string::npos) << output;
        // The pane makes the crash folder only after its view is loaded, so a missing folder shows
        // that no pane came that far.
        EXPECT_FALSE(fs::exists(crashes()));
    }
}

TEST_F(HostTest, AMissingPaneIsToldInOneLineOnATerminalAndOtherwise) {
    const std::string pane = (folder_.path() / "panes" / "nowhere.so").string();
    const std::string said = "The preference pane " + pane + " cannot be loaded: No such file or directory\n";
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        irvos::qt::testing::ProgramRun program(
            IRVOS_PREFERENCES_PROGRAM,
            {{}, {"IRVOS_PREFERENCE_PANE=" + pane, "QT_QPA_PLATFORM=offscreen"}, terminal});
        ASSERT_TRUE(program.started());
        EXPECT_EQ(program.waitForExit(), 1);
        // Exactly one, because the message goes both to the system log and to the standard error
        // and must not appear twice there.
        EXPECT_EQ(occurrences(program.standardError(), "The preference pane "), 1u) << program.standardError();
        EXPECT_NE(program.standardError().find("irvos-preferences: " + said), std::string::npos)
            << program.standardError();
    }
}

// The program answers --help before it makes its QApplication, which could not start on this
// display; a status of 0 shows that the order holds.
TEST(HostProgramTest, HelpNamesTheArgumentsWithoutNeedingADisplay) {
    irvos::qt::testing::ProgramRun program(IRVOS_PREFERENCES_PROGRAM,
                                           {{"--help"}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=:no-such-display"}, false});
    EXPECT_EQ(program.waitForExit(), 0);
    // rfind from position 0 can match only at the very start, so this tests the beginning of the
    // output.
    EXPECT_EQ(program.standardOutput().rfind("usage: irvos-preferences\n", 0), 0u) << program.standardOutput();
}

}  // namespace
}  // namespace irvos::preferences::testing
