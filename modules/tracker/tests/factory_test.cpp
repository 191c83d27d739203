// The factory: which URL builds what, buffer sizes, argument checks, failed creation leaving the
// buffer reusable, and the printable names of the results.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "modules/discovery/tests/log_lines.h"
#include "modules/tracker/tests/fake_tracker.h"
#include "modules/tracker/tests/tracker_harness.h"

namespace irvos::tracker::testing {
namespace {

// Exercises tracker_create, tracker_destroy and tracker_string_from_error against a scripted
// tracker or against targets that do not exist. A failing creation is judged by its error code, by
// the out pointer and, in most tests, by the captured log. The creations that must succeed connect
// to a FakeTracker, which has to exist before the create call and outlive the tracker. The
// constant holds the log text expected when the caller's buffer is too small.
const std::string kTooSmall = failure_line("tracker", TRACKER_ERROR_BUFFER_TOO_SMALL, "tracker_create");

// The list holds a known scheme with no "://", a foreign scheme, an empty string, a known scheme
// in upper case and an unlisted one, so scheme matching must be exact and case-sensitive. A new
// Harness per URL keeps one case's log from hiding a line written by another.
TEST(TrackerCreate, RefusesUnknownSchemesWithoutALogLine) {
    for (const char* url : {"irvos-itp", "http://IRVOS-X", "", "IRVOS-ITP://X", "irvos-vysp://veyraservices"}) {
        SCOPED_TRACE(url);
        Harness harness;
        EXPECT_EQ(harness.create(url), TRACKER_ERROR_INVALID_PARAMETER);
        EXPECT_EQ(harness.tracker, nullptr);
        EXPECT_EQ(harness.log.all(), "");
    }
}

// Sizes sit on the boundary: one byte below the minimum must give BUFFER_TOO_SMALL, while the
// exact minimum must get past the check and fail later for another reason. An iet-tcp URL is held
// to the same minimum as an irvos-itp one.
TEST(TrackerCreate, ChecksTheBufferSizeOfEachImplementation) {
    struct Case {
        const char* url;
        size_t size;
        tracker_error_t expected;
    };
    // A missing tracker socket fails the connection, and a missing plug-in library the loading:
    // the size check has passed by then.
    const Case cases[] = {
        {"irvos-itp://IRVOS-NOSUCH", TRACKER_ITP_BUFFER_SIZE - 1, TRACKER_ERROR_BUFFER_TOO_SMALL},
        {"irvos-itp://IRVOS-NOSUCH", TRACKER_ITP_BUFFER_SIZE, TRACKER_ERROR_CONNECTION_FAILED},
        {"iet-tcp://127.0.0.1", TRACKER_ITP_BUFFER_SIZE - 1, TRACKER_ERROR_BUFFER_TOO_SMALL},
        {"irvos-custom:///no/such/plugin.so", TRACKER_CUSTOM_BUFFER_SIZE - 1, TRACKER_ERROR_BUFFER_TOO_SMALL},
        {"irvos-custom:///no/such/plugin.so", TRACKER_CUSTOM_BUFFER_SIZE, TRACKER_ERROR_INTERNAL},
    };
    irvos::testing::TempRunDir run_dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + std::to_string(c.size));
        Log log;
        const tracker_custom_log_t sink = log.sink();
        tracker_config_t config{};
        std::strcpy(config.url, c.url);
        // The vector has exactly the size under test, so the size passed to tracker_create is the
        // true one even in the rows that are one byte short.
        std::vector<uint8_t> buffer(c.size);
        tracker_t* tracker = nullptr;
        EXPECT_EQ(tracker_create(&tracker, &config, nullptr, &sink, buffer.data(), buffer.size(), nullptr, nullptr),
                  c.expected);
        EXPECT_EQ(tracker, nullptr);
        // Checks both directions: the line must be present in the too-small rows and absent in the
        // others, where a different failure is reported.
        EXPECT_EQ(log.has(kTooSmall), c.expected == TRACKER_ERROR_BUFFER_TOO_SMALL);
    }
}

// Each of the three calls leaves out one argument: the out pointer, the config, then the buffer.
// The log sink is valid throughout, so all three refusals can be reported.
TEST(TrackerCreate, RefusesMissingArgumentsWithALogLine) {
    const std::string expected = failure_line("tracker", TRACKER_ERROR_INVALID_PARAMETER, "tracker_create");
    Log log;
    const tracker_custom_log_t sink = log.sink();
    tracker_config_t config{};
    std::strcpy(config.url, "irvos-itp://IRVOS-X");
    std::vector<uint8_t> buffer(kBufferSize);
    tracker_t* tracker = nullptr;
    EXPECT_EQ(tracker_create(nullptr, &config, nullptr, &sink, buffer.data(), buffer.size(), nullptr, nullptr),
              TRACKER_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(tracker_create(&tracker, nullptr, nullptr, &sink, buffer.data(), buffer.size(), nullptr, nullptr),
              TRACKER_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(tracker_create(&tracker, &config, nullptr, &sink, nullptr, buffer.size(), nullptr, nullptr),
              TRACKER_ERROR_INVALID_PARAMETER);
    // The lines are read directly from here on, so the log's mutex is held until the test ends.
    std::lock_guard lock(log.mutex);
    // Three refused calls must give exactly three lines, which rules out both a silent refusal and
    // a doubled report. It is an ASSERT because the loop below would pass on an empty log.
    ASSERT_EQ(log.lines.size(), 3u);
    for (const std::string& line : log.lines) EXPECT_EQ(irvos::testing::without_line_number(line), expected);
}

// A custom allocator or log sink is optional as a whole, but once passed it must be complete. The
// allocator here can allocate but has a null last function, and the sink has no function at all.
TEST(TrackerCreate, RefusesAnAllocatorOrSinkWithoutItsFunctions) {
    FakeTracker fake;
    Harness harness;
    const tracker_custom_alloc_t no_free{nullptr, [](void*, size_t size) { return std::malloc(size); }, nullptr};
    EXPECT_EQ(harness.create(fake.url(), nullptr, nullptr, &no_free), TRACKER_ERROR_INVALID_PARAMETER);
    tracker_config_t config = harness.config();
    const tracker_custom_log_t no_function{nullptr, nullptr};
    EXPECT_EQ(tracker_create(&harness.tracker, &config, nullptr, &no_function, harness.buffer(), kBufferSize, nullptr,
                             nullptr),
              TRACKER_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(harness.tracker, nullptr);
    // The fake tracker is running and reachable, so a count of zero shows that the refusal came
    // before any command connection was made.
    EXPECT_EQ(fake.command_connections(), 0);
}

TEST(TrackerCreate, UnreachableTrackerLeavesTheOutPointerAndTheBufferReusable) {
    FakeTracker fake;
    Harness harness;
    // A recognisable value that is never dereferenced. Starting from null could not tell "left
    // alone" from "set to null" after the failure.
    auto* const untouched = reinterpret_cast<tracker_t*>(0x1234);
    harness.tracker = untouched;
    EXPECT_EQ(harness.create("irvos-itp://IRVOS-ELSEWHERE"), TRACKER_ERROR_CONNECTION_FAILED);
    EXPECT_EQ(harness.tracker, untouched);
    // One failure leaves two lines: the connection layer names the step that failed, and the
    // factory reports the same code for the whole call.
    EXPECT_TRUE(harness.log.has(failure_line("tracker_itp", TRACKER_ERROR_CONNECTION_FAILED, "connect")))
        << harness.log.all();
    EXPECT_TRUE(harness.log.has(failure_line("tracker", TRACKER_ERROR_CONNECTION_FAILED, "tracker_create")));

    // Without this reset the marker value would satisfy the final EXPECT_NE even if the second
    // create never wrote the pointer.
    harness.tracker = nullptr;
    ASSERT_EQ(harness.create(fake.url()), TRACKER_ERROR_NO_ERROR);
    EXPECT_NE(harness.tracker, nullptr);
}

TEST(TrackerCreate, AnyBufferAlignmentWorksFromTheMinimumSize) {
    FakeTracker fake;
    tracker_config_t config{};
    std::snprintf(config.url, sizeof config.url, "%s", fake.url().c_str());
    // Eight spare bytes let the largest offset, 7, still leave a full TRACKER_ITP_BUFFER_SIZE
    // bytes inside the storage.
    std::vector<uint8_t> storage(TRACKER_ITP_BUFFER_SIZE + 8);
    for (size_t offset : {0u, 1u, 3u, 7u}) {
        SCOPED_TRACE(offset);
        tracker_t* tracker = nullptr;
        ASSERT_EQ(tracker_create(&tracker, &config, nullptr, nullptr, storage.data() + offset,
                                 TRACKER_ITP_BUFFER_SIZE, nullptr, nullptr),
                  TRACKER_ERROR_NO_ERROR);
        // The four buffers overlap, so each tracker must be destroyed before the next one is built
        // over the same bytes.
        EXPECT_EQ(tracker_destroy(tracker), TRACKER_ERROR_NO_ERROR);
    }
}

// Destroying must succeed even when the peer has already gone: the connections are shut down
// first, and the call still has to return NO_ERROR.
TEST(TrackerDestroy, RefusesNullAndAlwaysEndsALiveTracker) {
    EXPECT_EQ(tracker_destroy(nullptr), TRACKER_ERROR_INTERNAL);
    FakeTracker fake;
    Harness harness;
    ASSERT_EQ(harness.create(fake.url()), TRACKER_ERROR_NO_ERROR);
    fake.drop_connections();
    EXPECT_EQ(tracker_destroy(harness.tracker), TRACKER_ERROR_NO_ERROR);
    // The handle is dead after tracker_destroy, so the harness must not keep it.
    harness.tracker = nullptr;
}

TEST(TrackerErrorNames, NamesEveryCodeAndDescribesOthers) {
    EXPECT_STREQ(tracker_string_from_error(TRACKER_ERROR_NO_ERROR), "TRACKER_ERROR_NO_ERROR");
    EXPECT_STREQ(tracker_string_from_error(TRACKER_ERROR_FIRMWARE_NO_RESPONSE), "TRACKER_ERROR_FIRMWARE_NO_RESPONSE");
    EXPECT_STREQ(tracker_string_from_error(TRACKER_ERROR_TOO_MANY_SUBSCRIBERS), "TRACKER_ERROR_TOO_MANY_SUBSCRIBERS");
    // A value outside the enum is printed in hexadecimal without padding: 42 is 2 * 16 + 10, hence
    // 0x2a.
    EXPECT_STREQ(tracker_string_from_error(static_cast<tracker_error_t>(42)), "Undefined tracker error (0x2a).");
}

// The text for an undefined code is built at run time, so the returned pointer refers to storage
// that a later call may reuse. Here another thread formats 0xffff in between; with one shared
// buffer, the first pointer would then no longer read 0xb, which is 11.
TEST(TrackerErrorNames, UndefinedCodesKeepTheirTextPerThread) {
    const char* mine = tracker_string_from_error(static_cast<tracker_error_t>(11));
    // The join makes sure that the other thread has finished formatting before the first text is
    // compared.
    std::thread([] { tracker_string_from_error(static_cast<tracker_error_t>(0xffff)); }).join();
    EXPECT_STREQ(mine, "Undefined tracker error (0xb).");
}

}  // namespace
}  // namespace irvos::tracker::testing
