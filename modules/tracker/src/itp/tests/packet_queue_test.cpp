// The input queue's packet assembly and the output queue's request layout.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "modules/tracker/src/itp/eqp.h"
#include "modules/tracker/src/itp/tests/wire.h"

namespace {

using irvos::itp::testing::Bytes;
using irvos::itp::testing::Fields;
using irvos::itp::testing::packet;
using irvos::itp::testing::to_hex;

// Counts what the queue takes from and gives back to the caller's allocator.
struct CountingAllocator {
    // Count granted requests and all releases. A refused request changes neither `allocations` nor
    // `last_size`.
    int allocations = 0;
    int frees = 0;
    uint32_t last_size = 0;
    bool refuse = false;

    static void* alloc(void* self, uint32_t size) {
        // `self` is the last argument given to eqp_ipq_set_allocator, here the address of the
        // fixture's `allocator`.
        auto* a = static_cast<CountingAllocator*>(self);
        if (a->refuse) return nullptr;
        ++a->allocations;
        a->last_size = size;
        return std::malloc(size);
    }
    static void release(void* self, void* memory) {
        ++static_cast<CountingAllocator*>(self)->frees;
        std::free(memory);
    }
};

class InputQueue : public ::testing::Test {
protected:
    void SetUp() override {
        // 4096 is the largest payload this queue takes. The skip test below sends 5000 bytes to go
        // over it.
        ASSERT_EQ(eqp_ipq_init(q.get(), 4096), 0);
        ASSERT_EQ(eqp_ipq_set_allocator(q.get(), CountingAllocator::alloc, CountingAllocator::release, &allocator), 0);
    }
    // The queue may still hold a block from the allocator. TearDown runs before the members are
    // destroyed, so `allocator` is still alive to take it back.
    void TearDown() override { eqp_ipq_release(q.get()); }

    // Processes only once, so a block that holds several packets needs further calls of
    // eqp_ipq_process.
    int feed(const Bytes& bytes) {
        eqp_ipq_append(q.get(), bytes.data(), static_cast<uint32_t>(bytes.size()));
        return eqp_ipq_process(q.get());
    }

    // A packet whose payload is `length` bytes: the two-byte prefix, then filler.
    static Bytes packet_of_length(uint32_t length, uint32_t transaction_id = 1) {
        // `length` must be at least 2, since the unsigned subtraction would wrap below that. A
        // length of 6 gives the prefix and four filler bytes, 30 bytes with the 24-byte header.
        Bytes p = packet(EQP_TYPE_RESPONSE, transaction_id, 1000, Bytes(length - 2, 0x11));
        return p;
    }

    std::unique_ptr<eqp_ipq_t> q = std::make_unique<eqp_ipq_t>();
    CountingAllocator allocator;
};

TEST_F(InputQueue, HeaderOnlyPacketCompletesWithoutPayload) {
    EXPECT_EQ(feed(packet(EQP_TYPE_RESPONSE, 9, 1010, {})), EQP_IPQ_PACKET);
    EXPECT_EQ(q->transaction_id, 9u);
    EXPECT_EQ(q->operation_id, 1010u);
    EXPECT_EQ(q->payload_length, 0u);
    EXPECT_EQ(q->payload_cursor.used, 0u);
}

TEST_F(InputQueue, HeaderArrivingOneByteAtATimeCompletesOnTheLastByte) {
    const Bytes p = packet(EQP_TYPE_NOTIFICATION, 3, 1040, {});
    // Stops one byte short of the end: a header-only packet has 24 bytes, so 23 rounds must each
    // ask for more and the 24th byte completes it.
    for (size_t i = 0; i + 1 < p.size(); ++i) {
        eqp_ipq_append(q.get(), &p[i], 1);
        ASSERT_EQ(eqp_ipq_process(q.get()), EQP_IPQ_NEED_MORE) << "byte " << i;
    }
    eqp_ipq_append(q.get(), &p.back(), 1);
    EXPECT_EQ(eqp_ipq_process(q.get()), EQP_IPQ_PACKET);
    EXPECT_EQ(q->type, EQP_TYPE_NOTIFICATION);
}

TEST_F(InputQueue, TwoPacketsInOneBlockComeOutOneByOne) {
    Fields f;
    field_encode_u32(&f.cursor, 5);
    Bytes block = packet(EQP_TYPE_RESPONSE, 1, 1000, f.bytes());
    const Bytes second = packet(EQP_TYPE_RESPONSE, 2, 1010, {});
    block.insert(block.end(), second.begin(), second.end());

    eqp_ipq_append(q.get(), block.data(), static_cast<uint32_t>(block.size()));
    ASSERT_EQ(eqp_ipq_process(q.get()), EQP_IPQ_PACKET);
    uint32_t v = 0;
    // The first read gives the field itself: the two prefix bytes are already behind the cursor.
    EXPECT_EQ(eqp_ipq_read_u32(q.get(), &v), 0);
    EXPECT_EQ(v, 5u);
    // Nothing is appended here. The second packet comes from what is left of the same block, and
    // only then does the queue ask for more.
    ASSERT_EQ(eqp_ipq_process(q.get()), EQP_IPQ_PACKET);
    EXPECT_EQ(q->transaction_id, 2u);
    EXPECT_EQ(eqp_ipq_process(q.get()), EQP_IPQ_NEED_MORE);
}

TEST_F(InputQueue, PayloadsOverTheInlineBufferComeFromTheAllocator) {
    // A payload of exactly the inline size must still do without the allocator; one byte more must
    // not.
    EXPECT_EQ(feed(packet_of_length(EQP_IPQ_INLINE_SIZE)), EQP_IPQ_PACKET);
    EXPECT_EQ(allocator.allocations, 0);
    eqp_ipq_release(q.get());

    // The queue goes on working after a release, with its allocator still set.
    EXPECT_EQ(feed(packet_of_length(EQP_IPQ_INLINE_SIZE + 1)), EQP_IPQ_PACKET);
    EXPECT_EQ(allocator.allocations, 1);
    // The size asked for is the whole payload length, prefix included.
    EXPECT_EQ(allocator.last_size, EQP_IPQ_INLINE_SIZE + 1);
    eqp_ipq_release(q.get());
    EXPECT_EQ(allocator.frees, 1);
}

TEST_F(InputQueue, PayloadNotGivenBackIsReleasedByTheNextPacket) {
    // Nothing calls eqp_ipq_release between the two packets, so the one free counted below comes
    // from processing the second.
    EXPECT_EQ(feed(packet_of_length(2000)), EQP_IPQ_PACKET);
    EXPECT_EQ(feed(packet_of_length(100)), EQP_IPQ_PACKET);
    EXPECT_EQ(allocator.frees, 1);
}

// Both kinds of skipped payload leave the queue in step for the packet after them.
TEST_F(InputQueue, SkippedPayloadIsReportedOnceAndTheNextPacketReads) {
    struct Case {
        const char* name;
        uint32_t length;
        bool refuse_memory;
    };
    // 5000 bytes pass the 4096 set in SetUp while memory is to be had; 2000 bytes are within it,
    // but the allocator returns null.
    for (const Case& c : {Case{"over the maximum", 5000, false}, Case{"no memory", 2000, true}}) {
        SCOPED_TRACE(c.name);
        allocator.refuse = c.refuse_memory;
        const Bytes big = packet_of_length(c.length, 7);
        // Splitting the packet (5024 bytes into 2512 and 2512) lets the queue see the header
        // first. It must not report the skip until the last payload byte has passed.
        const size_t half = big.size() / 2;
        eqp_ipq_append(q.get(), big.data(), static_cast<uint32_t>(half));
        EXPECT_EQ(eqp_ipq_process(q.get()), EQP_IPQ_NEED_MORE);
        eqp_ipq_append(q.get(), big.data() + half, static_cast<uint32_t>(big.size() - half));
        EXPECT_EQ(eqp_ipq_process(q.get()), EQP_IPQ_SKIPPED);
        // Were the skip off by a single byte, this header would be read from the wrong place and
        // the transaction id would not be 8.
        EXPECT_EQ(feed(packet(EQP_TYPE_RESPONSE, 8, 1010, {})), EQP_IPQ_PACKET);
        EXPECT_EQ(q->transaction_id, 8u);
    }
}

TEST_F(InputQueue, NonZeroPrefixIsReportedAfterTheWholePayload) {
    Bytes one = packet_of_length(4);
    // Byte 23 is the low byte of the big-endian length word in bytes 20 to 23. Cutting the packet
    // to 25 bytes leaves the header and one payload byte, too few for the prefix.
    one[23] = 1;  // payload length 1
    one.resize(25);
    Bytes flagged = packet_of_length(6);
    flagged[25] = 1;  // prefix 00 01
    for (const Bytes& bad : {one, flagged}) {
        EXPECT_EQ(feed(bad), EQP_IPQ_BAD_PREFIX);
        EXPECT_EQ(feed(packet(EQP_TYPE_RESPONSE, 4, 1010, {})), EQP_IPQ_PACKET);
    }
}

TEST(InputQueueSetup, RefusesSmallMaximumAndSecondAllocator) {
    auto q = std::make_unique<eqp_ipq_t>();
    // 512 is the smallest maximum that is accepted.
    EXPECT_EQ(eqp_ipq_init(q.get(), 511), -1);
    ASSERT_EQ(eqp_ipq_init(q.get(), 512), 0);
    CountingAllocator a;
    // An allocator without its release function is refused and leaves the place free, so the full
    // pair is accepted next. After that even the same pair is refused.
    EXPECT_EQ(eqp_ipq_set_allocator(q.get(), CountingAllocator::alloc, nullptr, &a), -1);
    EXPECT_EQ(eqp_ipq_set_allocator(q.get(), CountingAllocator::alloc, CountingAllocator::release, &a), 0);
    EXPECT_EQ(eqp_ipq_set_allocator(q.get(), CountingAllocator::alloc, CountingAllocator::release, &a), -1);
}

TEST(OutputQueue, BufferSizesAroundTheHeader) {
    uint8_t buffer[64];
    eqp_opq_t q;
    // The header needs 24 bytes. 25 is refused too, as it would hold the header and only half of
    // the two-byte prefix.
    EXPECT_EQ(eqp_opq_init(&q, buffer, 23), -1);
    EXPECT_EQ(eqp_opq_init(&q, buffer, 25), -1);

    ASSERT_EQ(eqp_opq_init(&q, buffer, 24), 0);
    // With 24 bytes there is no room for fields, but a request without payload can still be
    // written.
    EXPECT_EQ(eqp_opq_write_u32(&q, 1), -1);
    const eqp_header_t header{EQP_TYPE_REQUEST, 1, 0, 1010, 0, 0};
    EXPECT_EQ(eqp_opq_write_header(&q, &header), 0);

    ASSERT_EQ(eqp_opq_init(&q, buffer, 26), 0);
    // 26 bytes hold the header and the prefix exactly, which leaves nothing for a field.
    EXPECT_EQ(q.payload_cursor.free, 0u);
    EXPECT_EQ(eqp_opq_write_u32(&q, 1), -1);
}

TEST(OutputQueue, RequestWithOneU32Occupies35Bytes) {
    uint8_t buffer[64];
    eqp_opq_t q;
    ASSERT_EQ(eqp_opq_init(&q, buffer, sizeof buffer), 0);
    // Starts at a value that cannot be right, so the 0 below proves that the call wrote it.
    uint32_t length = 99;
    eqp_opq_payload_len(&q, &length);
    EXPECT_EQ(length, 0u);
    ASSERT_EQ(eqp_opq_write_u32(&q, 1), 0);
    eqp_opq_payload_len(&q, &length);
    // 2 prefix bytes and a 9-byte field (type 1, length 4, value 4). Before the first field the
    // length was 0, so the prefix counts only once there are fields.
    EXPECT_EQ(length, 11u);
    // The header comes last because it carries the final payload length. It goes into the first 24
    // bytes, in front of the fields already written.
    const eqp_header_t header{EQP_TYPE_REQUEST, 2, 0, 1930, 0, length};
    ASSERT_EQ(eqp_opq_write_header(&q, &header), 0);
    EXPECT_EQ(to_hex(buffer, 24 + length), to_hex(packet(EQP_TYPE_REQUEST, 2, 1930, irvos::itp::testing::hex(
                                                                                         "02 00 00 00 04 00 00 00 01"))));
}

TEST(Codec, VersionAndEntries) {
    EXPECT_STREQ(eqp_get_version(), "Jan  7 2018");
    EXPECT_EQ(eqp_init(), 0);
    EXPECT_EQ(eqp_exit(), 0);
}

}  // namespace
