/*
 * Exercises local device enumeration through the C API against a temporary run directory. The
 * fixture creates a context whose log goes to a capture, a test adds names to the directory and
 * enumerates, and `collect` gathers the URLs through the user data pointer. Checks then cover the
 * return code, the URLs delivered and the log lines. The last tests concern the context's callback
 * flag, which has to be clear again by TearDown, or the destroy there is refused.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "modules/discovery/tests/log_lines.h"
#include "modules/discovery/tests/run_dir.h"
#include "src/api/irvos.h"
#include "src/core/callback_flag.h"
#include "src/core/tests/capture.h"

namespace {

using irvos::testing::CapturedLog;
using irvos::testing::TempRunDir;
using irvos::testing::without_line_number;

// Goes in as the flags argument of the _ex call, where 0 is refused as an invalid parameter.
constexpr uint32_t kFolderScan = 8;

class EnumerateTest : public testing::Test {
protected:
    void SetUp() override {
        const irvos_custom_log_t sink = log_.sink();
        ASSERT_EQ(irvos_api_create(&api_, nullptr, &sink), IRVOS_ERROR_NO_ERROR);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal assertion in SetUp, so the context can still
        // be null here.
        if (api_ != nullptr) {
            EXPECT_EQ(irvos_api_destroy(api_), IRVOS_ERROR_NO_ERROR);
        }
    }

    static void collect(const char* url, void* user_data) {
        // The cast is unchecked: user data has to be a std::vector<std::string>. Building a string
        // keeps the URL beyond the callback.
        static_cast<std::vector<std::string>*>(user_data)->emplace_back(url);
    }

    std::vector<std::string> lines_without_numbers() const {
        std::vector<std::string> lines;
        for (const auto& [level, text] : log_.lines) {
            // The level goes in front ("0 irvos(N): ..."), so a line logged at the wrong level
            // fails the comparison too.
            lines.push_back(std::to_string(level) + " " + without_line_number(text));
        }
        return lines;
    }

    TempRunDir run_dir_;
    CapturedLog log_;
    irvos_api_t* api_ = nullptr;
    std::vector<std::string> urls_;
};

TEST_F(EnumerateTest, DefaultListingReportsTrackerSockets) {
    run_dir_.add("socketIRVOS-ABC123");
    run_dir_.add("irvos-abc");
    ASSERT_EQ(irvos_enumerate_local_device_urls(api_, collect, &urls_), IRVOS_ERROR_NO_ERROR);
    // A tracker listening on the loopback port may add an iet-tcp:// URL after the sockets.
    ASSERT_FALSE(urls_.empty());
    // The URL takes the name from "IRVOS-" on and drops "socket"; the lower-case "irvos-abc" gives
    // no URL, hence the count of 1 below.
    EXPECT_EQ(urls_[0], "irvos-itp://IRVOS-ABC123");
    EXPECT_EQ(std::count_if(urls_.begin(), urls_.end(),
                            [](const std::string& url) { return url.rfind("irvos-itp://", 0) == 0; }),
              1);
    EXPECT_TRUE(log_.lines.empty());
}

TEST_F(EnumerateTest, MissingReceiverOrFlagsAreLoggedInvalidParameters) {
    EXPECT_EQ(irvos_enumerate_local_device_urls_ex(nullptr, collect, &urls_, kFolderScan), IRVOS_ERROR_INVALID_PARAMETER);
    // A null context has no log to write to, so the two refusals below account for both expected
    // lines.
    EXPECT_TRUE(log_.lines.empty());
    EXPECT_EQ(irvos_enumerate_local_device_urls_ex(api_, nullptr, &urls_, kFolderScan), IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_enumerate_local_device_urls_ex(api_, collect, &urls_, 0), IRVOS_ERROR_INVALID_PARAMETER);
    const std::string line =
        R"(0 irvos(N): error "IRVOS_ERROR_INVALID_PARAMETER" (00000008) in function "irvos_enumerate_local_device_urls_ex")";
    EXPECT_EQ(lines_without_numbers(), (std::vector<std::string>{line, line}));
}

// Discovery's own lines reach the caller at debug level; the entry point's line at error level.
TEST_F(EnumerateTest, FailingDiscoveryIsAnInternalErrorAfterTheUrlsFoundSoFar) {
    run_dir_.add(std::string("xIRVOS-").append(238, 'a'));  // a 256-character URL
    ASSERT_EQ(irvos_enumerate_local_device_urls(api_, collect, &urls_), IRVOS_ERROR_INTERNAL);
    EXPECT_TRUE(urls_.empty());
    // Lines come innermost first, as the failure passes up from the pipe scan to the entry point.
    EXPECT_EQ(
        lines_without_numbers(),
        (std::vector<std::string>{
            R"(3 enumeration_posix(N): error "DISCOVERY_ERROR_INTERNAL" (00000001) in function "enumerate_IRVOSprefixed_pipe_urls")",
            R"(3 enumeration_posix(N): error "DISCOVERY_ERROR_INTERNAL" (00000001) in function "enumerate_devices")",
            R"(0 irvos(N): error "IRVOS_ERROR_INTERNAL" (00000001) in function "irvos_enumerate_local_device_urls_ex")"}));
}

struct DestroyAttempt {
    irvos_api_t* api;
    // A list rather than one value, so that the comparison also shows that the receiver ran
    // exactly once.
    std::vector<irvos_error_t> results;
};

TEST_F(EnumerateTest, DestroyInsideTheReceiverAnswersCallbackInProgress) {
    run_dir_.add("IRVOS-ONE");
    DestroyAttempt attempt{api_, {}};
    ASSERT_EQ(irvos_enumerate_local_device_urls_ex(
                  api_,
                  [](const char*, void* user_data) {
                      auto* a = static_cast<DestroyAttempt*>(user_data);
                      a->results.push_back(irvos_api_destroy(a->api));
                  },
                  &attempt, kFolderScan),
              IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(attempt.results, (std::vector<irvos_error_t>{IRVOS_ERROR_CALLBACK_IN_PROGRESS}));
    EXPECT_EQ(
        lines_without_numbers(),
        (std::vector<std::string>{
            R"(0 irvos(N): error "IRVOS_ERROR_CALLBACK_IN_PROGRESS" (00000010) in function "irvos_api_destroy")"}));
    // Outside the receiver the context can be destroyed again (TearDown does it).
}

// An enumeration run from inside a callback must leave the flag set for the rest of it.
TEST_F(EnumerateTest, EnumerationNestedInACallbackKeepsTheFlag) {
    {
        CallbackInProgressScope in_callback(api_);
        ASSERT_EQ(irvos_enumerate_local_device_urls_ex(api_, collect, &urls_, kFolderScan), IRVOS_ERROR_NO_ERROR);
        // Had the nested enumeration cleared the flag on its way out, this destroy would go
        // through and TearDown would destroy the same context again.
        EXPECT_EQ(irvos_api_destroy(api_), IRVOS_ERROR_CALLBACK_IN_PROGRESS);
    }
    EXPECT_FALSE(is_callback_in_progress(api_));
}

}  // namespace
