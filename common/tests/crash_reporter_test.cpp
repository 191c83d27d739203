// Crash reports of real processes: a child starts crash reporting and crashes; the report in
// the crash folder names the application, the signal and the stack.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/tests/config_folder.h"
#include "usb/daemon/tests/child_process.h"

namespace {

namespace fs = std::filesystem;
using irvos::common::testing::TempFolder;
using irvos::usbd::testing::ChildProcess;

constexpr char kAppId[] = "5e8b1a7c3f9d26e04b8a1c7e3d5f9b22";
constexpr int kCannotStage = 77;  // the crash child's status when it cannot stage its mode

std::vector<fs::path> reports_in(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        found.push_back(entry.path());
    }
    return found;
}

std::string contents(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CrashReporterTest : public ::testing::Test {
protected:
    CrashReporterTest() { setenv("IRVOS_CRASH_DIR", crashes_.c_str(), 1); }
    ~CrashReporterTest() override { unsetenv("IRVOS_CRASH_DIR"); }

    // The child's exit status (128 + signal when a signal ended it).
    static int run_child(const std::string& how) {
        ChildProcess child(IRVOS_CRASH_CHILD, {how, kAppId});
        EXPECT_TRUE(child.started());
        return child.wait_for_exit();
    }

    TempFolder folder_;
    const fs::path crashes_ = folder_.path() / "state dir" / "crashes";
};

TEST_F(CrashReporterTest, EachCrashLeavesOneReportWithTheIdTheSignalAndTheStack) {
    struct Case {
        const char* how;
        int signal;
        const char* signal_line;
    };
    const Case cases[] = {
        {"raise", SIGSEGV, "Signal: 11 (SIGSEGV)\n"},
        {"thread", SIGSEGV, "Signal: 11 (SIGSEGV)\n"},
        {"fault", SIGSEGV, "Signal: 11 (SIGSEGV)\n"},
        {"thread-fault", SIGSEGV, "Signal: 11 (SIGSEGV)\n"},
        {"crash", SIGSEGV, "Signal: 11 (SIGSEGV)\n"},
        {"abort", SIGABRT, "Signal: 6 (SIGABRT)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        std::error_code ignored;
        fs::remove_all(crashes_, ignored);
        // The signal still ends the process, as it would without the handler.
        EXPECT_EQ(run_child(c.how), 128 + c.signal);
        const std::vector<fs::path> reports = reports_in(crashes_);
        ASSERT_EQ(reports.size(), 1u);
        const std::string name = reports[0].filename().string();
        EXPECT_EQ(name.rfind(std::string(kAppId).append("-"), 0), 0u) << name;
        EXPECT_EQ(reports[0].extension(), ".crash");
        EXPECT_EQ(fs::status(reports[0]).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(fs::status(crashes_).permissions(), fs::perms::owner_all);

        const std::string report = contents(reports[0]);
        EXPECT_EQ(report.rfind(std::string("Application: ").append(kAppId).append("\nProcess: "), 0), 0u) << report;
        EXPECT_NE(report.find(c.signal_line), std::string::npos) << report;
        const size_t backtrace = report.find("\nBacktrace:\n");
        ASSERT_NE(backtrace, std::string::npos) << report;
        // At least a few frames, one line each.
        const std::string frames = report.substr(backtrace + 12);
        EXPECT_GE(std::count(frames.begin(), frames.end(), '\n'), 3) << report;
    }
}

TEST_F(CrashReporterTest, AProcessThatEndsNormallyLeavesNoReport) {
    EXPECT_EQ(run_child("exit"), 0);
    EXPECT_TRUE(fs::is_directory(crashes_));
    EXPECT_TRUE(reports_in(crashes_).empty());
}

// A second fatal signal for the crashed thread while its report is being written (the child
// holds the report's creation until it has sent SIGBUS) must not leave the process asleep.
TEST_F(CrashReporterTest, ASecondFatalSignalDuringTheReportStillEndsTheProcess) {
    const int status = run_child("second-signal");
    if (status == kCannotStage) {
        GTEST_SKIP() << "this system does not let the child hold its report's creation (seccomp)";
    }
    // Either signal may be the one that ends it; it must end, and the report is the first's.
    EXPECT_TRUE(status == 128 + SIGSEGV || status == 128 + SIGBUS) << status;
    const std::vector<fs::path> reports = reports_in(crashes_);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(contents(reports[0]).find("Signal: 11 (SIGSEGV)\n"), std::string::npos) << contents(reports[0]);
}

TEST_F(CrashReporterTest, WithoutAUsableFolderACrashIsJustACrash) {
    std::ofstream(folder_.path() / "occupied") << "x";
    setenv("IRVOS_CRASH_DIR", (folder_.path() / "occupied" / "crashes").c_str(), 1);
    // No handler of ours is installed, and the sanitizer's is kept out of the way.
    const char* sanitizer = getenv("ASAN_OPTIONS");
    const std::string saved = sanitizer != nullptr ? sanitizer : "";
    setenv("ASAN_OPTIONS", (saved + ":handle_segv=0").c_str(), 1);
    const int status = run_child("fault");
    if (sanitizer != nullptr) {
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    } else {
        unsetenv("ASAN_OPTIONS");
    }
    EXPECT_EQ(status, 128 + SIGSEGV);
    EXPECT_EQ(reports_in(folder_.path()).size(), 1u);  // the file alone
}

}  // namespace
