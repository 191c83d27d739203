// Cutting frames from a byte stream: pieces of any size, several frames per call, broken
// headers, the size bound and the input buffer's growth.
#include <cstring>

#include <gtest/gtest.h>

#include "modules/vysp/internal/context.h"
#include "modules/vysp/tests/vysp_test_support.h"

namespace irvos::vysp::testing {
namespace {

// Feeds gaze frames to a Codec whole, cut up or damaged, and after each call compares the return
// code, the messages handed on, the bytes still buffered and the log. A frame starts with a
// twelve-byte header of magic, payload size and the size XORed with the magic, so this constant is
// enough to make headers that are consistent or wrong in one chosen word. The context keeps unread
// bytes between calls, so the order of the parse calls within a test matters.
constexpr uint32_t kMagic = 0x70737976u;

// A valid frame carrying subscription_gaze_point with the given transaction id.
Bytes gaze_frame(uint32_t id) {
    // The frame is built in a Codec of its own, which keeps the captured output and log apart from
    // those of the codec under test. With nothing sent, at(0) throws instead of reading past the
    // vector.
    Codec codec;
    EXPECT_EQ(vysp_subscription_gaze_point(codec.context(), id, 1, 1234, 0.5f, 0.5f, Codec::send, codec.sink()),
              VYSP_ERROR_NO_ERROR);
    return codec.frames.at(0);
}

// Matches the error's name together with its value as eight hex digits. An error other than the
// two tested by name falls through to the VYSP_ERROR_INVALID_DATA text, so a new code needs its
// own branch here.
bool is_parser_line(const std::string& line, vysp_error_t error) {
    const char* text = error == VYSP_ERROR_NEED_MORE_DATA      ? "VYSP_ERROR_NEED_MORE_DATA\" (00000001)"
                       : error == VYSP_ERROR_INVALID_PARAMETER ? "VYSP_ERROR_INVALID_PARAMETER\" (00000002)"
                                                               : "VYSP_ERROR_INVALID_DATA\" (00000003)";
    return is_log_line(line, "service_protocol_parser", text, "vysp_parse_message");
}

TEST(ParserStream, AFrameFedOneByteAtATime) {
    Codec codec;
    const Bytes f = gaze_frame(7);
    // The bound leaves out the last byte, which is fed after the loop to complete the frame.
    for (size_t i = 0; i + 1 < f.size(); ++i) {
        SCOPED_TRACE(i);
        // The twelfth byte (i = 11) completes the header and still logs nothing. The first line
        // comes with i = 12, where i - 11 gives 1.
        ASSERT_EQ(codec.parse_byte(f[i]), VYSP_ERROR_NEED_MORE_DATA);
        // Silent while the header is incomplete, one line per call once it is.
        EXPECT_EQ(codec.log.lines.size(), i < 12 ? 0 : i - 11);
    }
    EXPECT_TRUE(codec.received.empty());
    EXPECT_EQ(codec.parse_byte(f.back()), VYSP_ERROR_NO_ERROR);
    ASSERT_EQ(codec.received.size(), 1u);
    EXPECT_EQ(codec.received[0].message.id, 7u);
    EXPECT_EQ(codec.buffered(), 0u);
    ASSERT_FALSE(codec.log.lines.empty());
    // The completing call succeeded, so the newest line is still the one from the call before it.
    EXPECT_TRUE(is_parser_line(codec.log.lines.back(), VYSP_ERROR_NEED_MORE_DATA)) << codec.log.lines.back();
}

TEST(ParserStream, TwoFramesInOneCallAreHandledInOrder) {
    Codec codec;
    EXPECT_EQ(codec.parse(concat({gaze_frame(1), gaze_frame(2)})), VYSP_ERROR_NO_ERROR);
    ASSERT_EQ(codec.received.size(), 2u);
    EXPECT_EQ(codec.received[0].message.id, 1u);
    EXPECT_EQ(codec.received[1].message.id, 2u);
}

TEST(ParserStream, TheStartOfTheNextFrameStaysBuffered) {
    Codec codec;
    const Bytes next = gaze_frame(2);
    // The return code describes the leftover bytes, not the whole call: the first frame is
    // delivered although the result asks for more data. Five bytes are less than a header, which
    // is why nothing is logged.
    EXPECT_EQ(codec.parse(concat({gaze_frame(1), Bytes(next.begin(), next.begin() + 5)})), VYSP_ERROR_NEED_MORE_DATA);
    EXPECT_EQ(codec.received.size(), 1u);
    EXPECT_EQ(codec.buffered(), 5u);
    EXPECT_TRUE(codec.log.lines.empty());
    EXPECT_EQ(codec.parse(Bytes(next.begin() + 5, next.end())), VYSP_ERROR_NO_ERROR);
    ASSERT_EQ(codec.received.size(), 2u);
    EXPECT_EQ(codec.received[1].message.id, 2u);
}

TEST(ParserStream, AFrameOfOddLengthIsFollowedCorrectly) {
    // A peer may pad a payload to any length; the next payload then starts unaligned in the
    // stream and must still be read from aligned memory.
    Bytes padded = gaze_frame(1);
    padded.push_back(0);
    // The extra byte counts as payload, so both the size and the check word must be written again;
    // with the old header the byte would be taken for the start of the next frame.
    const uint32_t size = static_cast<uint32_t>(padded.size() - 12);
    const Bytes h = header(kMagic, size, size ^ kMagic);
    std::copy(h.begin(), h.end(), padded.begin());
    Codec codec;
    // The second frame is shifted by one byte and the last by two, compared with the same sequence
    // without padding, so two different displacements are read.
    EXPECT_EQ(codec.parse(concat({padded, gaze_frame(2), padded, gaze_frame(3)})), VYSP_ERROR_NO_ERROR);
    ASSERT_EQ(codec.received.size(), 4u);
    EXPECT_EQ(codec.received[3].message.id, 3u);
    EXPECT_EQ(codec.received[3].message.payload.gaze_point.timestamp_us, 1234);
}

TEST(ParserStream, RejectsBrokenFramesAndDropsEverythingBuffered) {
    const Bytes good = gaze_frame(1);
    struct Case {
        const char* name;
        Bytes bytes;
        // Messages delivered before the broken frame is met; they are not taken back when the rest
        // is dropped.
        size_t handled;
    };
    // Each header is wrong in one respect only. The wrong magic, for example, comes with a check
    // word computed from that same wrong magic, so the check word cannot be what gives it away.
    const Case cases[] = {
        {"wrong magic", concat({header(0x70737977u, 8, 8 ^ 0x70737977u), Bytes(8, 0)}), 0},
        {"wrong check word", concat({header(kMagic, 8, 9 ^ kMagic), Bytes(8, 0)}), 0},
        {"empty payload, once more bytes arrive", concat({header(kMagic, 0, kMagic), Bytes{'v'}}), 0},
        {"payload under 8 bytes", concat({header(kMagic, 7, 7 ^ kMagic), Bytes{4, 0, 0, 0, 0, 0, 0}}), 0},
        {"payload of zeros", concat({header(kMagic, 16, 16 ^ kMagic), Bytes(16, 0)}), 0},
        {"root offset past the end", concat({header(kMagic, 8, 8 ^ kMagic), Bytes{0xF0, 0, 0, 0, 0, 0, 0, 0}}), 0},
        {"size above the bound", header(kMagic, VYSP_MAX_PAYLOAD_SIZE + 1, (VYSP_MAX_PAYLOAD_SIZE + 1) ^ kMagic), 0},
        {"valid frame, then wrong magic", concat({good, Bytes(16, 'x')}), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Codec codec;
        Bytes bytes = c.bytes;
        // Just the case with the size above the bound is twelve bytes long; without a thirteenth
        // byte it would be awaited instead of rejected.
        if (bytes.size() < 13) bytes.push_back(0);  // the header alone is not looked at
        EXPECT_EQ(codec.parse(bytes), VYSP_ERROR_INVALID_DATA);
        EXPECT_EQ(codec.received.size(), c.handled);
        EXPECT_EQ(codec.buffered(), 0u);
        ASSERT_EQ(codec.log.lines.size(), 1u);
        EXPECT_TRUE(is_parser_line(codec.log.lines[0], VYSP_ERROR_INVALID_DATA)) << codec.log.lines[0];
        // The next call starts afresh.
        EXPECT_EQ(codec.parse(good), VYSP_ERROR_NO_ERROR);
        // The codec's list keeps growing across calls, so the good frame adds one to what the
        // first call delivered.
        EXPECT_EQ(codec.received.size(), c.handled + 1);
    }
}

TEST(ParserStream, AFrameWithAnEmptyPayloadWaitsForMoreBytes) {
    Codec codec;
    // Size 0 XOR the magic is the magic itself, so the check word is right. The same header with
    // one more byte is rejected in the table above, because the header is judged only from the
    // thirteenth byte on.
    EXPECT_EQ(codec.parse(header(kMagic, 0, kMagic)), VYSP_ERROR_NEED_MORE_DATA);
    EXPECT_EQ(codec.buffered(), 12u);
    EXPECT_TRUE(codec.log.lines.empty());
}

TEST(ParserStream, ASizeAtTheBoundIsAwaited) {
    Codec codec;
    Bytes start = header(kMagic, VYSP_MAX_PAYLOAD_SIZE, VYSP_MAX_PAYLOAD_SIZE ^ kMagic);
    // The extra byte makes the parser judge the header; with twelve bytes the call would ask for
    // more data whatever the size.
    start.push_back(0);
    EXPECT_EQ(codec.parse(start), VYSP_ERROR_NEED_MORE_DATA);
    EXPECT_EQ(codec.buffered(), 13u);
}

TEST(ParserStream, BadArgumentsLeaveTheBufferAlone) {
    Codec codec;
    const Bytes f = gaze_frame(1);
    // Leaves a header and eight payload bytes pending, so a bad call that touched the buffer would
    // spoil the frame completed at the end.
    ASSERT_EQ(codec.parse(Bytes(f.begin(), f.begin() + 20)), VYSP_ERROR_NEED_MORE_DATA);
    const size_t lines = codec.log.lines.size();
    auto handler = [](const vysp_message_t*, void*) {};
    // Without a context the error is reported by the return code alone, and the codec's log must
    // not grow.
    EXPECT_EQ(vysp_parse_message(nullptr, f.data(), f.size(), handler, nullptr), VYSP_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(codec.log.lines.size(), lines);
    // Each of the three calls has a single bad argument, and each must add one line.
    EXPECT_EQ(vysp_parse_message(codec.context(), nullptr, 4, handler, nullptr), VYSP_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(vysp_parse_message(codec.context(), f.data(), 0, handler, nullptr), VYSP_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(vysp_parse_message(codec.context(), f.data(), 4, nullptr, nullptr), VYSP_ERROR_INVALID_PARAMETER);
    ASSERT_EQ(codec.log.lines.size(), lines + 3);
    for (size_t i = lines; i < lines + 3; ++i) {
        EXPECT_TRUE(is_parser_line(codec.log.lines[i], VYSP_ERROR_INVALID_PARAMETER)) << codec.log.lines[i];
    }
    EXPECT_EQ(codec.buffered(), 20u);
    EXPECT_EQ(codec.parse(Bytes(f.begin() + 20, f.end())), VYSP_ERROR_NO_ERROR);
    EXPECT_EQ(codec.received.size(), 1u);
}

TEST(ParserStream, TheInputBufferGrowsForALargeFrame) {
    Codec codec;
    std::vector<vysp_device_info_t> devices(40);
    // Filling up to the last byte leaves the terminating zero from the vector's initialisation.
    // Forty texts of 255 characters make 10200 bytes, which takes the frame past 8192.
    for (auto& d : devices) {
        std::memset(d.url, 'u', sizeof d.url - 1);
    }
    ASSERT_EQ(vysp_response_list_devices(codec.context(), 1, 0, devices.data(), 40, Codec::send, codec.sink()),
              VYSP_ERROR_NO_ERROR);
    const Bytes& f = codec.frames.at(0);
    ASSERT_GT(f.size(), 8192u);
    const size_t half = f.size() / 2;
    EXPECT_EQ(codec.parse(Bytes(f.begin(), f.begin() + half)), VYSP_ERROR_NEED_MORE_DATA);
    EXPECT_EQ(codec.parse(Bytes(f.begin() + half, f.end())), VYSP_ERROR_NO_ERROR);
    // Each growth takes the larger of twice the capacity and what is needed.
    size_t capacity = 4096;
    for (size_t needed : {half, f.size()}) {
        // A frame of 12000 bytes, for example, would need 6000 first and grow 4096 to 8192, then
        // need 12000 and grow that to 16384.
        if (capacity < needed) capacity = std::max(2 * capacity, needed);
    }
    EXPECT_EQ(codec.context()->input.capacity, capacity);
    ASSERT_EQ(codec.received.size(), 1u);
    EXPECT_EQ(codec.received[0].devices.size(), 40u);
}

TEST(ParserStream, AFailedGrowthDropsTheInput) {
    // Declared before the codec, so it is destroyed after the codec that was given its address.
    TestAllocator allocator;
    Codec codec(&allocator);
    const Bytes f = gaze_frame(1);
    ASSERT_EQ(codec.parse(Bytes(f.begin(), f.begin() + 20)), VYSP_ERROR_NEED_MORE_DATA);
    allocator.failing = true;
    // The 20 held bytes and these 5000 exceed the initial capacity of 4096, so the parser has to
    // ask the failing allocator for more.
    EXPECT_EQ(codec.parse(Bytes(5000, 0)), VYSP_ERROR_INVALID_DATA);
    EXPECT_EQ(codec.buffered(), 0u);
    EXPECT_TRUE(is_parser_line(codec.log.lines.back(), VYSP_ERROR_INVALID_DATA));
    allocator.failing = false;
    // The frame is sent again from its first byte, since the 20 bytes held earlier went with the
    // rest.
    EXPECT_EQ(codec.parse(f), VYSP_ERROR_NO_ERROR);
    EXPECT_EQ(codec.received.size(), 1u);
}

TEST(ParserStream, TheHandlerMayAnswerThroughTheSameContext) {
    Codec codec;
    // Runs inside vysp_parse_message, so the answer is built while the same context still holds
    // input that has not been handled.
    codec.on_message = [&codec](const vysp_message_t& request) {
        EXPECT_EQ(vysp_response_headpose_start(codec.context(), request.id, 0, Codec::send, codec.sink()),
                  VYSP_ERROR_NO_ERROR);
    };
    Codec client;
    ASSERT_EQ(vysp_request_headpose_start(client.context(), 11, Codec::send, client.sink()), VYSP_ERROR_NO_ERROR);
    ASSERT_EQ(vysp_request_head_pose_v2_start(client.context(), 12, Codec::send, client.sink()), VYSP_ERROR_NO_ERROR);
    // Both requests go in with one call, so the second is still waiting when the first answer is
    // built; an answer that overwrote the input would lose it.
    EXPECT_EQ(codec.parse(concat({client.frames[0], client.frames[1]})), VYSP_ERROR_NO_ERROR);
    ASSERT_EQ(codec.frames.size(), 2u);
    EXPECT_EQ(client.parse(concat({codec.frames[0], codec.frames[1]})), VYSP_ERROR_NO_ERROR);
    ASSERT_EQ(client.received.size(), 2u);
    EXPECT_EQ(client.received[1].message.id, 12u);
    // The handler gives both requests the first-generation answer, so the id, not the type, tells
    // which request was answered.
    EXPECT_EQ(client.received[1].message.type, VYSP_OP_TYPE_RESPONSE_HEADPOSE_START);
}

}  // namespace
}  // namespace irvos::vysp::testing
