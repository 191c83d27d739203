/*
 * Exercises the calls that need no device: error sentences, the API version, creating and
 * destroying a context, and the system clock. The creation tests hand in an allocator that counts
 * and can be made to fail, which shows when memory is taken and given back. The clock test hands
 * in a log that captures lines, which shows which failures are logged. Each context that is
 * created is destroyed within its test, while the allocator or log it was given still exists.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "modules/discovery/tests/log_lines.h"
#include "src/api/irvos.h"
#include "src/core/tests/capture.h"

namespace {

using irvos::testing::CapturedLog;
using irvos::testing::CountingAllocator;
using irvos::testing::without_line_number;

TEST(IrvosErrorMessage, SentencesAndUndefinedCodes) {
    EXPECT_STREQ(irvos_error_message(IRVOS_ERROR_NO_ERROR), "No error.");
    EXPECT_STREQ(irvos_error_message(IRVOS_ERROR_TIMED_OUT),
                 "The wait timed out after the "
                 "specified time period.");
    EXPECT_STREQ(irvos_error_message(IRVOS_ERROR_CALLBACK_IN_PROGRESS),
                 "API usage error: An API function was called from within an API callback");
    EXPECT_STREQ(irvos_error_message(IRVOS_ERROR_TOO_MANY_SUBSCRIBERS), "Too many subscribers for requested stream");
    // Codes without a sentence are shown in hexadecimal: 18 becomes 0x12, and -1 below appears as
    // its 32-bit pattern, 0xffffffff.
    EXPECT_STREQ(irvos_error_message(static_cast<irvos_error_t>(18)), "Undefined error (0x12). Please contact support.");
    EXPECT_STREQ(irvos_error_message(static_cast<irvos_error_t>(-1)),
                 "Undefined error (0xffffffff). Please contact support.");
}

TEST(IrvosApiVersion, IsTwoOneZeroBuild2539) {
    irvos_version_t version{};
    ASSERT_EQ(irvos_get_api_version(&version), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(version.major, 2);
    EXPECT_EQ(version.minor, 1);
    EXPECT_EQ(version.revision, 0);
    EXPECT_EQ(version.build, 2539);
    EXPECT_EQ(irvos_get_api_version(nullptr), IRVOS_ERROR_INVALID_PARAMETER);
}

TEST(IrvosApiCreate, IncompleteRecordsAreRefusedWithoutAllocating) {
    CountingAllocator allocator;
    // Each record lacks just one function, so each refusal has a single cause.
    irvos_custom_alloc_t no_free = allocator.record();
    no_free.free_func = nullptr;
    irvos_custom_alloc_t no_alloc = allocator.record();
    no_alloc.alloc_func = nullptr;
    const irvos_custom_log_t no_log_func{nullptr, nullptr};
    irvos_api_t* api = nullptr;
    EXPECT_EQ(irvos_api_create(nullptr, nullptr, nullptr), IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_api_create(&api, &no_free, nullptr), IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_api_create(&api, &no_alloc, nullptr), IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_api_create(&api, nullptr, &no_log_func), IRVOS_ERROR_INVALID_PARAMETER);
    // The records are checked before the allocator is used, so not even a block that is freed
    // again is allowed.
    EXPECT_EQ(allocator.allocations, 0);
    EXPECT_EQ(api, nullptr);
}

TEST(IrvosApiCreate, ContextComesFromAndReturnsToTheCallersAllocator) {
    CountingAllocator allocator;
    const irvos_custom_alloc_t record = allocator.record();
    irvos_api_t* api = nullptr;
    ASSERT_EQ(irvos_api_create(&api, &record, nullptr), IRVOS_ERROR_NO_ERROR);
    // The context is a single block: one allocation at creation, one free at destruction.
    EXPECT_EQ(allocator.allocations, 1);
    EXPECT_EQ(irvos_api_destroy(api), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(allocator.frees, 1);

    allocator.fail = true;
    // A non-null start value makes the clearing visible. The pointer is only compared and never
    // followed.
    api = reinterpret_cast<irvos_api_t*>(&allocator);  // must be cleared
    EXPECT_EQ(irvos_api_create(&api, &record, nullptr), IRVOS_ERROR_ALLOCATION_FAILED);
    EXPECT_EQ(api, nullptr);
}

TEST(IrvosApiDestroy, NullIsAnInvalidParameter) { EXPECT_EQ(irvos_api_destroy(nullptr), IRVOS_ERROR_INVALID_PARAMETER); }

TEST(IrvosSystemClock, WallClockInMicrosecondsAndLoggedMissingOutput) {
    CapturedLog log;
    const irvos_custom_log_t sink = log.sink();
    irvos_api_t* api = nullptr;
    ASSERT_EQ(irvos_api_create(&api, nullptr, &sink), IRVOS_ERROR_NO_ERROR);

    int64_t now_us = 0;
    EXPECT_EQ(irvos_system_clock(nullptr, &now_us), IRVOS_ERROR_INVALID_PARAMETER);
    // Without a context there is no log to write to, so this refusal stays silent, unlike the null
    // output further down.
    EXPECT_TRUE(log.lines.empty());
    ASSERT_EQ(irvos_system_clock(api, &now_us), IRVOS_ERROR_NO_ERROR);
    const auto expected = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    // Allows five seconds (5e6 microseconds) between the two clock readings, enough for a slow
    // machine yet far too little for a wrong unit or epoch to pass.
    EXPECT_NEAR(static_cast<double>(now_us), static_cast<double>(expected), 5e6);

    EXPECT_EQ(irvos_system_clock(api, nullptr), IRVOS_ERROR_INVALID_PARAMETER);
    // Exactly one line: the successful call logged nothing and the null output logged once.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].first, IRVOS_LOG_LEVEL_ERROR);
    // The source line in the message is replaced by N first, so edits to the source that move the
    // line do not break the comparison.
    EXPECT_EQ(without_line_number(log.lines[0].second),
              R"(irvos(N): error "IRVOS_ERROR_INVALID_PARAMETER" (00000008) in function "irvos_system_clock")");
    EXPECT_EQ(irvos_api_destroy(api), IRVOS_ERROR_NO_ERROR);
}

}  // namespace
