// Creating and destroying the codec context in the caller's buffer, and its log line.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "modules/vysp/internal/context.h"
#include "modules/vysp/internal/log.h"
#include "modules/vysp/tests/vysp_test_support.h"

// Creates contexts inside buffers owned by the tests and checks the limits of size, alignment and
// callback records, failed allocations, and what destroying gives back. Filling a buffer with 0xAB
// beforehand shows whether a refused call wrote to it, while TestAllocator counts live blocks and
// LogSink collects the lines. Every context created has to be destroyed before its buffer goes
// away, by the test or by the Codec fixture. The function declared here is defined in C, hence the
// C linkage.
extern "C" size_t vysp_c_message_size(void);

namespace irvos::vysp::testing {
namespace {

// Aligned to 16, so adding 4 surely misaligns it, and large enough that 512 bytes still fit behind
// that shift.
struct alignas(16) Region {
    unsigned char bytes[600];
};

// Checks all 600 bytes, so the region must have been filled with 0xAB first.
bool untouched(const Region& r) {
    for (unsigned char b : r.bytes) {
        if (b != 0xAB) return false;
    }
    return true;
}

TEST(Context, AcceptsExactly464BytesAndRefuses463WithoutTouchingTheBuffer) {
    Region region;
    std::memset(region.bytes, 0xAB, sizeof region.bytes);
    LogSink log;
    const vysp_custom_log_t sink = log.record();
    vysp_context_t* context = nullptr;

    // The refusal comes first because it must leave the region as it was; the same bytes then
    // serve for the creation that succeeds.
    EXPECT_EQ(vysp_context_create(&context, region.bytes, 463, nullptr, &sink), VYSP_ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(untouched(region));
    EXPECT_EQ(context, nullptr);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(is_log_line(log.lines[0], "service_protocol", "VYSP_ERROR_INVALID_PARAMETER\" (00000002)",
                            "vysp_context_create"))
        << log.lines[0];

    ASSERT_EQ(vysp_context_create(&context, region.bytes, 464, nullptr, &sink), VYSP_ERROR_NO_ERROR);
    // The context starts at the buffer's first byte, with no shift for alignment, which is why a
    // misaligned buffer has to be refused.
    EXPECT_EQ(static_cast<void*>(context), static_cast<void*>(region.bytes));
    EXPECT_EQ(region.bytes[464], 0xAB);  // nothing past the 464 bytes
    EXPECT_EQ(vysp_context_destroy(context), VYSP_ERROR_NO_ERROR);
}

TEST(Context, RefusesBadArgumentsWithoutTouchingTheBuffer) {
    // These two only supply non-null pointers. An allocator record needs both functions, and one
    // half alone is refused.
    void* (*const some_alloc)(void*, size_t) = [](void*, size_t) -> void* { return nullptr; };
    void (*const some_free)(void*, void*) = [](void*, void*) {};
    const vysp_custom_alloc_t no_free{nullptr, some_alloc, nullptr};
    const vysp_custom_alloc_t no_alloc{nullptr, nullptr, some_free};
    const vysp_custom_log_t no_function{nullptr, nullptr};
    struct Case {
        const char* name;
        bool null_out, null_buffer, misaligned;
        const vysp_custom_alloc_t* alloc;
        const vysp_custom_log_t* log;  // null: the test's sink
        // Lines expected in the test's sink. It is 0 for the log record without a function, since
        // that record replaces the sink and cannot report its own refusal.
        size_t lines;
    };
    const Case cases[] = {
        {"null out-pointer", true, false, false, nullptr, nullptr, 1},
        {"null buffer", false, true, false, nullptr, nullptr, 1},
        {"misaligned buffer", false, false, true, nullptr, nullptr, 1},
        {"allocator without free", false, false, false, &no_free, nullptr, 1},
        {"allocator without alloc", false, false, false, &no_alloc, nullptr, 1},
        {"log record without function", false, false, false, nullptr, &no_function, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Region region;
        std::memset(region.bytes, 0xAB, sizeof region.bytes);
        LogSink log;
        const vysp_custom_log_t sink = log.record();
        vysp_context_t* context = nullptr;
        void* buffer = c.null_buffer ? nullptr : region.bytes + (c.misaligned ? 4 : 0);
        // 512 bytes are more than the 464 required, so the size cannot be what causes the refusal.
        EXPECT_EQ(vysp_context_create(c.null_out ? nullptr : &context, buffer, 512, c.alloc,
                                      c.log != nullptr ? c.log : &sink),
                  VYSP_ERROR_INVALID_PARAMETER);
        EXPECT_TRUE(untouched(region));
        EXPECT_EQ(log.lines.size(), c.lines);
    }
}

TEST(Context, DestroyReleasesEverythingAndTheBufferTakesANewContext) {
    TestAllocator allocator;
    {
        Codec codec(&allocator);
        // Creation allocates the input and output buffers and nothing else; the message builder
        // takes memory only once a message is built.
        EXPECT_EQ(allocator.sizes, (std::vector<size_t>{4096, 4096}));  // only the two buffers
        const float v[3] = {1, 2, 3};
        ASSERT_EQ(vysp_subscription_headpose(codec.context(), 1, 5, v, v, 1, kValid3, Codec::send, codec.sink()),
                  VYSP_ERROR_NO_ERROR);
        ASSERT_EQ(codec.parse(codec.frames[0]), VYSP_ERROR_NO_ERROR);
        EXPECT_GT(allocator.live, 2);  // the message builder keeps its memory between messages

        // Destroyed behind the fixture's back, so a new context must take the same address before
        // the block ends. Otherwise the fixture would destroy a dead one.
        ASSERT_EQ(vysp_context_destroy(codec.context()), VYSP_ERROR_NO_ERROR);
        EXPECT_EQ(allocator.live, 0);
        vysp_context_t* again = nullptr;
        const vysp_custom_alloc_t record = allocator.record();
        ASSERT_EQ(vysp_context_create(&again, codec.context(), 512, &record, nullptr), VYSP_ERROR_NO_ERROR);
        EXPECT_EQ(again, codec.context());
        // The fixture destroys it.
    }
    EXPECT_EQ(allocator.live, 0);
}

TEST(Context, WithoutRecordsUsesTheSystemAllocatorAndLogsNothing) {
    alignas(16) unsigned char buffer[464];
    vysp_context_t* context = nullptr;
    ASSERT_EQ(vysp_context_create(&context, buffer, sizeof buffer, nullptr, nullptr), VYSP_ERROR_NO_ERROR);
    // The size of 0 is refused before the null handler is looked at, and with no log record the
    // report goes nowhere.
    EXPECT_EQ(vysp_parse_message(context, "x", 0, nullptr, nullptr), VYSP_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(vysp_context_destroy(context), VYSP_ERROR_NO_ERROR);
    EXPECT_EQ(vysp_context_destroy(nullptr), VYSP_ERROR_INVALID_PARAMETER);
}

TEST(Context, FailsCreationWhenItsBuffersCannotBeAllocated) {
    // Budget 0 fails the first buffer. Budget 1 fails the second, and then the first has to be
    // given back for the live count to reach 0.
    for (int budget : {0, 1}) {
        SCOPED_TRACE(budget);
        TestAllocator allocator;
        allocator.budget = budget;
        const vysp_custom_alloc_t record = allocator.record();
        LogSink log;
        const vysp_custom_log_t sink = log.record();
        alignas(16) unsigned char buffer[512];
        vysp_context_t* context = nullptr;
        EXPECT_EQ(vysp_context_create(&context, buffer, sizeof buffer, &record, &sink), VYSP_ERROR_INVALID_DATA);
        EXPECT_EQ(context, nullptr);
        EXPECT_EQ(allocator.live, 0);
        EXPECT_EQ(log.lines.size(), 1u);
    }
}

TEST(Context, DropsALogLineLongerThan255Characters) {
    LogSink log;
    const vysp_custom_log_t sink = log.record();
    // The line with an empty function name has 78 characters, which leaves room for a name of 177.
    const std::string fixed = "service_protocol(1): error \"VYSP_ERROR_INVALID_DATA\" (00000003) in function \"\"";
    const size_t room = 255 - fixed.size();  // a function name this long fills exactly 255
    log_error(sink, kBuilderFile, 1, VYSP_ERROR_INVALID_DATA, std::string(room, 'f').c_str());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].size(), 255u);
    // One more character makes 256, which with the zero no longer fits the 256-byte buffer. The
    // count stays at 1 because the line is dropped, not shortened.
    log_error(sink, kBuilderFile, 1, VYSP_ERROR_INVALID_DATA, std::string(room + 1, 'f').c_str());
    EXPECT_EQ(log.lines.size(), 1u);
}

// Equal sizes on both sides guard against a record laid out differently in C and C++, which would
// break callers written in C.
TEST(Context, PublicHeadersCompileAsC) { EXPECT_EQ(vysp_c_message_size(), sizeof(vysp_message_t)); }

}  // namespace
}  // namespace irvos::vysp::testing
