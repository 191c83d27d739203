/*
 * Runs device enumeration against surroundings that the fixture tests build first: a temporary run
 * folder, TCP listeners on loopback addresses and an environment variable naming a fixed tracker.
 * URLs and log lines come back through two callbacks that append to one shared record, which the
 * test then compares. Since the callbacks only append, a test that enumerates twice clears the
 * record in between. Folder entries, listeners and variables must be in place before the
 * enumeration they are meant to affect.
 */
#include "modules/discovery/discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "modules/discovery/tests/log_lines.h"
#include "modules/discovery/tests/run_dir.h"
#include "modules/discovery/tests/tcp_listener.h"

namespace {

using irvos::testing::TcpListener;
using irvos::testing::TempRunDir;

// The skip messages below spell this number out as text, so they have to change with it.
constexpr uint16_t kTrackerPort = 4455;

struct Collected {
    std::vector<std::string> urls;
    std::vector<std::string> lines;  // with the source line number replaced by N
};

class DiscoveryTest : public testing::Test {
protected:
    // Runs after a skipped or failed test body too, so the address does not leak into a later test
    // of the same process.
    void TearDown() override { unsetenv("IRVOS_FIXED_TRACKER_ADDRESS"); }

    discovery_error_t enumerate(uint32_t flags) {
        // Lambdas without captures convert to plain function pointers, so the record travels
        // through the context pointer. A line of any level other than error fails the test.
        const discovery_custom_log_t log{&collected_, [](void* context, discovery_log_level_t level, const char* text) {
                                             EXPECT_EQ(level, DISCOVERY_LOG_LEVEL_ERROR);
                                             static_cast<Collected*>(context)->lines.push_back(
                                                 irvos::testing::without_line_number(text));
                                         }};
        return enumerate_devices(
            log, [](const char* url, void* context) { static_cast<Collected*>(context)->urls.emplace_back(url); },
            &collected_, flags);
    }

    std::vector<std::string> sorted_urls() const {
        // Sorts a copy, because a folder is listed in no fixed order; collected_ itself keeps the
        // order of reporting for tests that check it.
        auto urls = collected_.urls;
        std::sort(urls.begin(), urls.end());
        return urls;
    }

    TempRunDir run_dir_;
    Collected collected_;
};

TEST_F(DiscoveryTest, NoFlagsReportNothing) {
    // This entry would be reported by a folder scan, so an empty result shows that the scan
    // depends on its flag.
    run_dir_.add("IRVOS-ABC123");
    EXPECT_EQ(enumerate(0), DISCOVERY_ERROR_NO_ERROR);
    EXPECT_TRUE(collected_.urls.empty());
}

TEST_F(DiscoveryTest, FolderScanReportsEntriesHoldingTheSocketMarker) {
    // The marker may stand anywhere in the name and the URL starts from it, so the prefix "socket"
    // is dropped. The trailing newline of the next entry is dropped as well, the lower-case name
    // does not match, and a directory counts like a file.
    run_dir_.add("socketIRVOS-ABC123");
    run_dir_.add("IRVOS-LF\n");
    run_dir_.add("irvos-abc");
    run_dir_.add("unrelated");
    std::filesystem::create_directory(run_dir_.path() / "IRVOS-DIR");
    EXPECT_EQ(enumerate(DISCOVERY_FLAG_PIPE_URLS), DISCOVERY_ERROR_NO_ERROR);
    EXPECT_EQ(sorted_urls(), (std::vector<std::string>{"irvos-itp://IRVOS-ABC123", "irvos-itp://IRVOS-DIR",
                                                       "irvos-itp://IRVOS-LF"}));
    EXPECT_TRUE(collected_.lines.empty());
}

TEST_F(DiscoveryTest, MissingRunFolderIsNotAnError) {
    // Replaces the value set by run_dir_ with a child path that was never created; the destructor
    // of run_dir_ unsets the variable either way.
    setenv("IRVOS_RUN_DIR", (run_dir_.path() / "missing").c_str(), 1);
    EXPECT_EQ(enumerate(DISCOVERY_FLAG_PIPE_URLS), DISCOVERY_ERROR_NO_ERROR);
    EXPECT_TRUE(collected_.urls.empty());
    EXPECT_TRUE(collected_.lines.empty());
}

// A file name holds at most 255 bytes, so the text from the marker on is made 243 and 244
// characters long behind a one-character prefix.
TEST_F(DiscoveryTest, UrlOf255CharactersIsReportedAndLongerOneFails) {
    const std::string fits = "IRVOS-" + std::string(243 - 6, 'a');
    run_dir_.add("x" + fits);
    EXPECT_EQ(enumerate(DISCOVERY_FLAG_PIPE_URLS), DISCOVERY_ERROR_NO_ERROR);
    ASSERT_EQ(collected_.urls.size(), 1u);
    EXPECT_EQ(collected_.urls[0], "irvos-itp://" + fits);
    EXPECT_EQ(collected_.urls[0].size(), 255u);

    // A tracker that would answer the TCP probe, which must not run after the failure.
    TcpListener fixed("127.0.0.4", kTrackerPort);
    setenv("IRVOS_FIXED_TRACKER_ADDRESS", "127.0.0.4", 1);
    // Only the record is cleared: the fitting entry is still in the folder during the second run.
    collected_ = {};
    run_dir_.add("x" + fits + "b");
    EXPECT_EQ(enumerate(DISCOVERY_FLAG_PIPE_URLS | DISCOVERY_FLAG_FIXED_TCP), DISCOVERY_ERROR_INTERNAL);
    EXPECT_LE(collected_.urls.size(), 1u);  // the fitting one only when the folder lists it first
    EXPECT_EQ(std::count_if(collected_.urls.begin(), collected_.urls.end(),
                            [](const std::string& url) { return url.rfind("iet-tcp://", 0) == 0; }),
              0);
    // The failure is logged twice, first by the function that met it and then by its caller, so
    // the order of the lines matters.
    EXPECT_EQ(collected_.lines,
              (std::vector<std::string>{
                  R"(enumeration_posix(N): error "DISCOVERY_ERROR_INTERNAL" (00000001) in function "enumerate_IRVOSprefixed_pipe_urls")",
                  R"(enumeration_posix(N): error "DISCOVERY_ERROR_INTERNAL" (00000001) in function "enumerate_devices")"}));
}

// Both listeners in one test: tests run in parallel and would otherwise compete for the port.
TEST_F(DiscoveryTest, TcpListenersAreReportedAfterSocketUrlsLoopbackFirst) {
    TcpListener loopback("127.0.0.1", kTrackerPort);
    TcpListener fixed("127.0.0.2", kTrackerPort);
    if (!loopback.ok() || !fixed.ok()) {
        GTEST_SKIP() << "TCP port 4455 is taken on 127.0.0.1 or 127.0.0.2";
    }
    setenv("IRVOS_FIXED_TRACKER_ADDRESS", "127.0.0.2", 1);
    run_dir_.add("IRVOS-ONE");
    run_dir_.add("IRVOS-TWO");
    // The cast gives 0xFFFFFFFC, every bit except the lowest two. The expected result is both
    // socket URLs and the loopback one, without the fixed address although its listener is up, and
    // the surplus bits cause no error.
    EXPECT_EQ(enumerate(static_cast<uint32_t>(-4)), DISCOVERY_ERROR_NO_ERROR);
    ASSERT_EQ(collected_.urls.size(), 3u);
    EXPECT_EQ(collected_.urls[2], "iet-tcp://127.0.0.1");

    collected_ = {};
    EXPECT_EQ(enumerate(DISCOVERY_FLAG_PIPE_URLS | DISCOVERY_FLAG_LOOPBACK_TCP | DISCOVERY_FLAG_FIXED_TCP),
              DISCOVERY_ERROR_NO_ERROR);
    ASSERT_EQ(collected_.urls.size(), 4u);
    // The two folder entries may come in either order, so only their prefix is checked; the TCP
    // URLs have fixed positions.
    EXPECT_EQ(collected_.urls[0].rfind("irvos-itp://IRVOS-", 0), 0u);
    EXPECT_EQ(collected_.urls[1].rfind("irvos-itp://IRVOS-", 0), 0u);
    EXPECT_EQ(collected_.urls[2], "iet-tcp://127.0.0.1");
    EXPECT_EQ(collected_.urls[3], "iet-tcp://127.0.0.2");
}

TEST_F(DiscoveryTest, RefusingOrSwitchedOffHostIsNotReported) {
    TcpListener refusing("127.0.0.3", kTrackerPort, /*listen=*/false);
    if (!refusing.ok()) {
        GTEST_SKIP() << "TCP port 4455 is taken on 127.0.0.3";
    }
    for (const char* host : {"127.0.0.3", ""}) {
        SCOPED_TRACE(host);
        setenv("IRVOS_FIXED_TRACKER_ADDRESS", host, 1);
        collected_ = {};
        // A tracker that cannot be reached is an ordinary outcome: no error code, no URL and no
        // log line.
        EXPECT_EQ(enumerate(DISCOVERY_FLAG_FIXED_TCP), DISCOVERY_ERROR_NO_ERROR);
        EXPECT_TRUE(collected_.urls.empty());
        EXPECT_TRUE(collected_.lines.empty());
    }
}

TEST(DiscoveryErrorNames, KnownAndUndefinedCodes) {
    EXPECT_STREQ(string_from_discovery_error(DISCOVERY_ERROR_NO_ERROR), "DISCOVERY_ERROR_NO_ERROR");
    EXPECT_STREQ(string_from_discovery_error(DISCOVERY_ERROR_INTERNAL), "DISCOVERY_ERROR_INTERNAL");
    // A code without a name still yields a text, with its value in hexadecimal.
    EXPECT_STREQ(string_from_discovery_error(static_cast<discovery_error_t>(0x1f)),
                 "Undefined irvos error (0x1f).");
}

}  // namespace
