// The gaze-trace application's entry, with a stand-in program at the expected location.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <QAction>

#include "apps/menu_bar/tests/menu_bar_fixture.h"

// Runs the gaze-trace launcher and its menu entry against real child processes that only wait for
// a signal. The test class puts a copy of that program at the path the fixture set in the
// environment and lists one tracker, so launch() builds a menu that holds the entry. Instances
// come from two sides: run() starts children that the test records and reaps, while the launcher
// starts its own, which a test ends through terminateAll(). The launcher is one shared object, so
// the environment and the processes still running decide what it reports.
extern char** environ;

namespace irvos::menubar::testing {
namespace {

using namespace std::chrono_literals;
using irvos::qt::testing::processEventsUntil;

// Keeps each child's pid in started_ until it has been waited for, either by endedBy() or by the
// destructor.
class LumivoTest : public MenuBarTest {
protected:
    LumivoTest() {
        fs::copy_file(IRVOS_LUMIVO_DUMMY, lumivoPath());
        // The menu offers the entry only when a tracker is listed and the program is installed, so
        // without this the tests would have no entry to choose.
        devices_ = {"irvos-itp://IRVOS-MRV40-000000131"};
    }
    ~LumivoTest() override {
        for (const pid_t pid : started_) {
            // SIGKILL cannot be caught or ignored, so the blocking waitpid() after it does not
            // hang on a child that still runs.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Starts `program` as a child of the test (reaped by the test).
    pid_t run(const fs::path& program) {
        const std::string path = program.string();
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
        started_.push_back(pid);
        // Running the program once its exe link names it.
        EXPECT_TRUE(processEventsUntil([&] {
            std::error_code error;
            // Until the link can be read, the error code prevents a throw and the empty path
            // compares unequal, so polling goes on. The link holds a resolved path, hence the
            // canonical form on the right.
            return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == fs::weakly_canonical(program);
        }));
        return pid;
    }

    // The signal that ended `pid`, or 0 when it is still running after a short wait.
    int endedBy(pid_t pid) {
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // Once reaped, the number may be given to another process, so it has to leave the
                // list before the destructor sends SIGKILL to what remains.
                std::erase(started_, pid);
                // -1 stands for a child that exited by itself, which keeps it apart from signal
                // numbers and from the 0 of a timeout.
                return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
            }
            std::this_thread::sleep_for(5ms);
        }
        return 0;
    }

    std::vector<pid_t> started_;
};

TEST_F(LumivoTest, InstalledIsAnExecutableRegularFileAtTheSetPath) {
    // The same reference is used after each change of the environment below, so the path has to be
    // looked up per call, not kept.
    const LumivoLauncher& lumivo = LumivoLauncher::shared();
    EXPECT_EQ(lumivo.appPath(), lumivoPath());
    EXPECT_TRUE(lumivo.isInstalled());
    fs::permissions(lumivoPath(), fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::remove);
    EXPECT_FALSE(lumivo.isInstalled());
    fs::remove(lumivoPath());
    // A new directory normally has execute bits, so here it is the file type that must rule it
    // out.
    fs::create_directory(lumivoPath());
    EXPECT_FALSE(lumivo.isInstalled());
    unsetenv("IRVOS_LUMIVO_APP");
    EXPECT_EQ(lumivo.appPath(), folder_.path() / "Irvos" / "Irvos Lumivo");
    setenv("IRVOS_LUMIVO_APP", "", 1);
    EXPECT_FALSE(lumivo.isInstalled());
}

TEST_F(LumivoTest, OneToggleEndsBothRunningInstancesAndShowsOff) {
    // Both run before launch(), so the entry's first check mark has to come from finding processes
    // the launcher did not start.
    const pid_t first = run(lumivoPath());
    const pid_t second = run(lumivoPath());
    AppDelegate& delegate = launch();
    ASSERT_NE(delegate.lumivoMenuItem(), nullptr);
    EXPECT_TRUE(delegate.lumivoMenuItem()->isChecked());
    EXPECT_TRUE(entryTitled("Lumivo").checked);
    const int builds = delegate.menuBuilds();

    delegate.lumivoMenuItem()->trigger();
    EXPECT_FALSE(delegate.lumivoMenuItem()->isChecked());
    EXPECT_EQ(delegate.menuBuilds(), builds);  // only the entry changes
    EXPECT_EQ(endedBy(first), SIGTERM);
    EXPECT_EQ(endedBy(second), SIGTERM);
}

TEST_F(LumivoTest, ACopyAtAnotherPathIsNeverSignalled) {
    // Same file name, different folder: a match by name alone would find this one too.
    const fs::path copy = folder_.path() / "Irvos Lumivo";
    fs::copy_file(IRVOS_LUMIVO_DUMMY, copy);
    const pid_t other = run(copy);
    const pid_t mine = run(lumivoPath());
    EXPECT_EQ(LumivoLauncher::shared().runningInstances(), std::vector<pid_t>{mine});
    LumivoLauncher::shared().terminateAll();
    EXPECT_EQ(endedBy(mine), SIGTERM);
    int status = 0;
    // 0 means the child exists and has not ended. It stays in started_, so the destructor ends it.
    EXPECT_EQ(waitpid(other, &status, WNOHANG), 0);
}

TEST_F(LumivoTest, TheToggleStartsItWhenNoneRunsAndEndsThePreviousOnesOnLaunch) {
    AppDelegate& delegate = launch();
    ASSERT_NE(delegate.lumivoMenuItem(), nullptr);
    EXPECT_FALSE(delegate.lumivoMenuItem()->isChecked());
    delegate.choose(entryTitled("Lumivo"));
    EXPECT_TRUE(delegate.lumivoMenuItem()->isChecked());
    ASSERT_TRUE(processEventsUntil([] { return LumivoLauncher::shared().runningInstances().size() == 1; }));
    const pid_t launched = LumivoLauncher::shared().runningInstances().front();

    // A second launch ends the first instance before it starts a fresh one.
    EXPECT_TRUE(LumivoLauncher::shared().launch());
    // A count of one would also hold while the old instance is still there, so the pid must differ
    // as well.
    ASSERT_TRUE(processEventsUntil([&] {
        const auto now = LumivoLauncher::shared().runningInstances();
        return now.size() == 1 && now.front() != launched;
    }));
    // These instances are not in started_, so the destructor would not end them.
    LumivoLauncher::shared().terminateAll();
    EXPECT_TRUE(processEventsUntil([] { return !LumivoLauncher::shared().isRunning(); }));
}

TEST_F(LumivoTest, AProgramRemovedWhileTheMenuIsOpenFailsToLaunchAndShowsOff) {
    AppDelegate& delegate = launch();
    ASSERT_NE(delegate.lumivoMenuItem(), nullptr);
    // setChecked() does not emit triggered(), so this sets the mark without choosing the entry.
    delegate.lumivoMenuItem()->setChecked(true);
    fs::remove(lumivoPath());
    delegate.choose(entryTitled("Lumivo"));
    EXPECT_FALSE(delegate.lumivoMenuItem()->isChecked());
    EXPECT_EQ(logLines("Couldn't launch app at path: "),
              std::vector<std::string>{"Couldn't launch app at path: " + lumivoPath().string() +
                                       ". Reason: No such file or directory"});
}

TEST_F(LumivoTest, AProgramOthersCouldChangeIsNeverStarted) {
    struct Case {
        const char* name;
        std::function<void()> change;  // from the stand-in that may run
        std::string reason;
    };
    const fs::path folder = lumivoPath().parent_path();
    const fs::path elsewhere = folder_.path() / "elsewhere";
    fs::create_directory(elsewhere);
    // Each change spoils one thing about a startable program, and the logged reason must name that
    // one thing.
    const Case cases[] = {
        {"a file its group can write",
         [&] { fs::permissions(lumivoPath(), fs::perms::group_write, fs::perm_options::add); },
         "writable by its group or by others"},
        {"a file everyone can write",
         [&] { fs::permissions(lumivoPath(), fs::perms::others_write, fs::perm_options::add); },
         "writable by its group or by others"},
        {"a folder everyone can write",
         [&] { fs::permissions(folder, fs::perms::others_write, fs::perm_options::add); },
         "its folder " + folder.string() + " is writable by its group or by others"},
        {"a link to a file its group can write",
         [&] {
             // The set path becomes a link to the moved file, so the refusal must come from the
             // mode of the link's target.
             fs::rename(lumivoPath(), elsewhere / "lumivo");
             fs::permissions(elsewhere / "lumivo", fs::perms::group_write, fs::perm_options::add);
             fs::create_symlink(elsewhere / "lumivo", lumivoPath());
         },
         "writable by its group or by others"},
        {"a file of another user",
         [&] { ASSERT_EQ(chown(lumivoPath().c_str(), 65534, static_cast<gid_t>(-1)), 0) << "needs root"; },
         "owned by another user"},
    };
    AppDelegate& delegate = launch();
    ASSERT_NE(delegate.lumivoMenuItem(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case is recognised by its text, so the name here and in the table must stay the
        // same.
        if (std::string(c.name) == "a file of another user" && geteuid() != 0) {
            continue;  // only root can give a file away
        }
        // Undoes the previous case. Removing a link leaves its target, so both are removed, and
        // the fresh copy brings back the owner and mode.
        fs::remove(lumivoPath());
        fs::remove(elsewhere / "lumivo");
        fs::permissions(folder, fs::perms::others_write, fs::perm_options::remove);
        fs::copy_file(IRVOS_LUMIVO_DUMMY, lumivoPath());
        c.change();
        log_.clear();
        delegate.choose(entryTitled("Lumivo"));
        EXPECT_FALSE(delegate.lumivoMenuItem()->isChecked());
        EXPECT_EQ(logLines("Couldn't launch app at path: "),
                  std::vector<std::string>{"Couldn't launch app at path: " + lumivoPath().string() +
                                           ". Reason: " + c.reason});
        // Must time out: the full 200 ms pass without an instance appearing.
        EXPECT_FALSE(processEventsUntil([] { return LumivoLauncher::shared().isRunning(); }, 200ms));
        LumivoLauncher::shared().terminateAll();  // nothing, unless it was started after all
    }
    fs::permissions(folder, fs::perms::others_write, fs::perm_options::remove);
}

}  // namespace
}  // namespace irvos::menubar::testing
