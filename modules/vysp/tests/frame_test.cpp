// The frame header and how frames leave through the output buffer.
#include <cstring>

#include <gtest/gtest.h>

#include "modules/vysp/internal/context.h"
#include "modules/vysp/internal/frame.h"
#include "modules/vysp/tests/vysp_test_support.h"

namespace irvos::vysp::testing {
namespace {

// Passes filler payloads straight to emit_frame, and one real message through a builder, then
// checks the captured frames and the capacity of the context's output buffer. A frame is the
// 12-byte header plus the payload, so 40 bytes leave as 52.
TEST(Frame, HeaderIsMagicSizeAndSizeXorMagicLittleEndian) {
    Codec codec;
    const Bytes payload(40, 0x5A);
    ASSERT_TRUE(emit_frame(*codec.context(), payload, Codec::send, codec.sink()));
    ASSERT_EQ(codec.frames.size(), 1u);
    const Bytes& f = codec.frames[0];
    ASSERT_EQ(f.size(), 52u);
    EXPECT_EQ(std::memcmp(f.data(), "vysp", 4), 0);
    // The first letter sits in the lowest byte, so a little-endian write puts the letters in
    // reading order.
    const uint32_t magic = 'v' | 'y' << 8 | 's' << 16 | 'p' << 24;
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 12), header(magic, 40, 40 ^ magic));
    EXPECT_EQ(Bytes(f.begin() + 12, f.end()), payload);
}

TEST(Frame, OutputBufferGrowsOnlyWhenTheFrameDoesNotFit) {
    struct Case {
        size_t payload;
        size_t capacity_after;
    };
    // With the header, 4084 makes exactly 4096 and fits. 4085 makes 4097 and doubles the buffer to
    // 8192. 20000 needs 20012, more than double, and gets just that.
    for (const Case c : {Case{4084, 4096}, Case{4085, 8192}, Case{20000, 20012}}) {
        SCOPED_TRACE(c.payload);
        Codec codec;
        ASSERT_TRUE(emit_frame(*codec.context(), Bytes(c.payload, 1), Codec::send, codec.sink()));
        EXPECT_EQ(codec.context()->output.capacity, c.capacity_after);
        ASSERT_EQ(codec.frames.size(), 1u);
        EXPECT_EQ(codec.frames[0].size(), c.payload + 12);
    }
}

TEST(Frame, SendsNothingWhenTheOutputBufferCannotGrow) {
    TestAllocator allocator;
    Codec codec(&allocator);
    // Set only now, because creating the codec needs its two buffers.
    allocator.failing = true;
    EXPECT_FALSE(emit_frame(*codec.context(), Bytes(5000, 1), Codec::send, codec.sink()));
    EXPECT_TRUE(codec.frames.empty());
    // The old buffer survives a failed growth at its old size.
    EXPECT_EQ(codec.context()->output.capacity, 4096u);
}

TEST(Frame, ABuilderSendsALargeMessageAsOneWholeFrame) {
    Codec codec;
    std::vector<vysp_device_info_t> devices(12);
    for (auto& d : devices) {
        std::memset(d.url, 'u', sizeof d.url - 1);
        std::memset(d.serial_number, 's', sizeof d.serial_number - 1);
    }
    ASSERT_EQ(vysp_response_list_devices(codec.context(), 3, 0, devices.data(), 12, Codec::send, codec.sink()),
              VYSP_ERROR_NO_ERROR);
    ASSERT_EQ(codec.frames.size(), 1u);
    // Larger than the initial buffer, so the frame had to wait for growth and still left in a
    // single send.
    EXPECT_GT(codec.frames[0].size(), 4096u);
    EXPECT_GE(codec.context()->output.capacity, codec.frames[0].size());
    ASSERT_EQ(codec.parse(codec.frames[0]), VYSP_ERROR_NO_ERROR);
    ASSERT_EQ(codec.received.size(), 1u);
    EXPECT_EQ(codec.received[0].devices.size(), 12u);
}

}  // namespace
}  // namespace irvos::vysp::testing
