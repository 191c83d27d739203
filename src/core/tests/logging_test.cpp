/*
 * Checks how a log call ends up as one line at the caller's log sink. The fixture creates an API
 * context on a counting allocator and a capturing sink, and the tests read lines and allocation
 * counts back from those two. Short lines must not allocate, longer ones take one buffer from the
 * caller's allocator, and a failed allocation shortens the line instead of losing it. The last
 * test sends text through the adapters of the lower layers and checks the level each number maps
 * to.
 */
#include "src/core/logging.h"

#include <gtest/gtest.h>

#include <string>

#include "modules/discovery/tests/log_lines.h"
#include "src/core/tests/capture.h"

namespace {

using irvos::testing::CapturedLog;
using irvos::testing::CountingAllocator;

class LoggingTest : public testing::Test {
protected:
    void SetUp() override {
        const irvos_custom_alloc_t alloc = allocator_.record();
        const irvos_custom_log_t sink = log_.sink();
        ASSERT_EQ(internal_api_context_create(&api_, &alloc, &sink), IRVOS_ERROR_NO_ERROR);
    }
    void TearDown() override {
        // The allocation-failure test leaves this set, so it is cleared before the context is
        // destroyed.
        allocator_.fail = false;
        internal_api_context_destroy(api_);
        // Compared after the context is gone, so every test also checks that line buffers and the
        // context itself were given back.
        EXPECT_EQ(allocator_.allocations, allocator_.frees);
    }

    CountingAllocator allocator_;
    CapturedLog log_;
    irvos_api_t* api_ = nullptr;
};

TEST_F(LoggingTest, LineOf254CharactersIsFormattedWithoutAllocating) {
    const std::string text(254, 'a');
    // Allocations made in SetUp are already counted, so the tests compare against a baseline
    // instead of zero.
    const int before = allocator_.allocations;
    internal_logf(api_, IRVOS_LOG_LEVEL_ERROR, "%s", text.c_str());
    EXPECT_EQ(allocator_.allocations, before);
    ASSERT_EQ(log_.lines.size(), 1u);
    EXPECT_EQ(log_.lines[0].first, IRVOS_LOG_LEVEL_ERROR);
    EXPECT_EQ(log_.lines[0].second, text);
}

TEST_F(LoggingTest, LongerLineComesWholeFromTheCallersAllocator) {
    for (size_t length : {255u, 1000u}) {
        SCOPED_TRACE(length);
        log_.lines.clear();
        const std::string text(length, 'b');
        const int before = allocator_.allocations;
        internal_logf(api_, IRVOS_LOG_LEVEL_DEBUG, "%s", text.c_str());
        EXPECT_EQ(allocator_.allocations, before + 1);
        // The extra byte is the terminator: 256 bytes for 255 characters, 1001 for 1000.
        EXPECT_EQ(allocator_.last_size, length + 1);
        ASSERT_EQ(log_.lines.size(), 1u);
        EXPECT_EQ(log_.lines[0].second, text);
    }
}

TEST_F(LoggingTest, LongLineIsCutAt255WhenAllocationFails) {
    const std::string text(300, 'c');
    allocator_.fail = true;
    internal_logf(api_, IRVOS_LOG_LEVEL_ERROR, "%s", text.c_str());
    ASSERT_EQ(log_.lines.size(), 1u);
    // The cut line keeps 255 characters, one more than the longest line that is formatted without
    // trying to allocate.
    EXPECT_EQ(log_.lines[0].second, text.substr(0, 255));
}

TEST_F(LoggingTest, NullContextLogsNothing) {
    internal_logf(nullptr, IRVOS_LOG_LEVEL_ERROR, "%s", "x");
    internal_api_log(nullptr, IRVOS_LOG_LEVEL_ERROR, "x");
    EXPECT_TRUE(log_.lines.empty());
}

// A named free function, because the macro puts the name of the enclosing function into the line.
void failing_entry_point(irvos_api_t* api) { IRVOS_LOG_ERROR(api, "irvos", IRVOS_ERROR_CALLBACK_IN_PROGRESS); }

TEST_F(LoggingTest, FailureLineNamesSourceCodeAndFunction) {
    failing_entry_point(api_);
    ASSERT_EQ(log_.lines.size(), 1u);
    EXPECT_EQ(log_.lines[0].first, IRVOS_LOG_LEVEL_ERROR);
    // The line number is replaced by N, so edits to this file do not break the comparison.
    EXPECT_EQ(irvos::testing::without_line_number(log_.lines[0].second),
              R"(irvos(N): error "IRVOS_ERROR_CALLBACK_IN_PROGRESS" (00000010) in function "failing_entry_point")");
}

TEST_F(LoggingTest, AdaptersMapLowerLayerLevelsAndPassTheTextUnchanged) {
    using Adapter = void (*)(void*, int, const char*);
    // Each wrapper casts a plain int to its layer's own level type, which lets one table drive all
    // four adapters.
    const Adapter adapters[] = {
        [](void* api, int level, const char* text) {
            internal_tracker_log(api, static_cast<tracker_log_level_t>(level), text);
        },
        [](void* api, int level, const char* text) {
            internal_transport_log(api, static_cast<transport_log_level_t>(level), text);
        },
        [](void* api, int level, const char* text) {
            internal_vysp_log(api, static_cast<vysp_log_level_t>(level), text);
        },
        [](void* api, int level, const char* text) {
            discovery_log(api, static_cast<discovery_log_level_t>(level), text);
        }};
    const std::pair<int, irvos_log_level_t> levels[] = {
        {0, IRVOS_LOG_LEVEL_DEBUG}, {1, IRVOS_LOG_LEVEL_DEBUG}, {2, IRVOS_LOG_LEVEL_DEBUG},
        {3, IRVOS_LOG_LEVEL_DEBUG}, {4, IRVOS_LOG_LEVEL_TRACE}, {5, IRVOS_LOG_LEVEL_ERROR},
        {-1, IRVOS_LOG_LEVEL_ERROR}};
    for (const Adapter adapter : adapters) {
        for (const auto& [level, expected] : levels) {
            SCOPED_TRACE(level);
            log_.lines.clear();
            // The text holds a conversion but no argument follows; it must arrive as written, not
            // be used as a format.
            adapter(api_, level, "line %d");
            ASSERT_EQ(log_.lines.size(), 1u);
            EXPECT_EQ(log_.lines[0].first, expected);
            EXPECT_EQ(log_.lines[0].second, "line %d");
        }
    }
}

}  // namespace
