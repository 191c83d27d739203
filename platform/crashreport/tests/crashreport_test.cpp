// Refusals of the crash-report handler: an id that cannot be part of a file name and a folder
// that cannot hold reports install nothing. Reports themselves are tested with crashing child
// processes (common/tests/crash_reporter_test.cpp).
#include "platform/crashreport/crashreport.h"

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/crashreport/internal/report_writer.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder, but the signal handler belongs to the whole process and
// is not restored here. In a shared process, the tests that expect no handler therefore have to
// run before the one that installs it.
class CrashReportRefusals : public ::testing::Test {
protected:
    CrashReportRefusals() {
        std::string pattern = (fs::temp_directory_path() / "irvos-crashreport-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so afterwards the pattern holds the real
        // folder name.
        if (mkdtemp(pattern.data()) != nullptr) {
            folder_ = pattern;
        }
    }
    ~CrashReportRefusals() override {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(folder_, ignored);
    }

    static bool handler_installed() {
        struct sigaction current {};
        // With a null new action, sigaction only reads the current one.
        sigaction(SIGSEGV, nullptr, &current);
        // sa_sigaction is meaningful only when SA_SIGINFO is set, so the flag is tested first.
        return (current.sa_flags & SA_SIGINFO) != 0 &&
               current.sa_sigaction == irvos::crashreport::internal::on_fatal_signal;
    }

    fs::path folder_;
};

TEST_F(CrashReportRefusals, IdsThatCannotNameAFileInstallNothing) {
    // The 65 letters are one more than kMaxAppIdLength allows.
    const std::string ids[] = {"", std::string(65, 'a'), "../x", "a/b", "a b", "id.", "caf\xC3\xA9", "-\n"};
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(irvos::crashreport::install(id, folder_ / "reports"));
    }
    EXPECT_FALSE(handler_installed());
    EXPECT_FALSE(fs::exists(folder_ / "reports"));
}

TEST_F(CrashReportRefusals, FoldersThatCannotHoldReportsInstallNothing) {
    std::ofstream(folder_ / "file") << "x";
    // An empty path, a regular file, a path below a regular file, and a name too long for
    // ReportTarget::folder.
    const fs::path folders[] = {fs::path(), folder_ / "file", folder_ / "file" / "below",
                                fs::path("/") / std::string(PATH_MAX, 'x')};
    for (const fs::path& folder : folders) {
        SCOPED_TRACE(folder.string().substr(0, 80));
        EXPECT_FALSE(irvos::crashreport::install("5e8b1a7c3f9d26e04b8a1c7e3d5f9b22", folder));
    }
    EXPECT_FALSE(handler_installed());
}

TEST_F(CrashReportRefusals, AMissingFolderIsMadePrivateToItsOwner) {
    const fs::path reports = folder_ / "state" / "crashes";
    ASSERT_TRUE(irvos::crashreport::install("5e8b1a7c3f9d26e04b8a1c7e3d5f9b22", reports));
    EXPECT_TRUE(handler_installed());
    // Exact equality with 0700, so any group or other bit fails the test.
    EXPECT_EQ(fs::status(reports).permissions(), fs::perms::owner_all);
    // Later calls keep the first installation.
    EXPECT_TRUE(irvos::crashreport::install("bad id", folder_ / "other"));
    // The second call's id contains a space, which a first call refuses; here it succeeds without
    // acting on its arguments.
    EXPECT_FALSE(fs::exists(folder_ / "other"));
}

}  // namespace
