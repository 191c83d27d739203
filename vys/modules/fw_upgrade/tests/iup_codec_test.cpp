// The iup codec against hand-written bytes: the six commands, responses of every type read and
// written, statuses, non-messages and short input; and the framing of responses in a stream
// that arrives one byte at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vys/modules/fw_upgrade/internal/iup_framing.h"
#include "vys/modules/fw_upgrade/iup_codec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds expected messages independently of the codec, lowest byte first, so 7 becomes 07 00 00
// 00.
Bytes words(std::initializer_list<uint32_t> values) {
    Bytes out;
    for (uint32_t value : values) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
    }
    return out;
}

// The left side is taken by value, so a chain of additions grows a copy and leaves the named
// operands unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Pads a text with zeros to the fixed field width. Three such fields after the 20 header bytes
// make up the 404 bytes of a metadata response.
Bytes field(const std::string& text) {
    Bytes out(text.begin(), text.end());
    out.resize(IUP_TEXT_SIZE, 0);
    return out;
}

TEST(IupCodecTest, CommandsAreFiveLittleEndianWords) {
    struct Case {
        const char* name;
        size_t (*build)(void*, size_t);
        Bytes bytes;
    };
    // The third word is the command type and the fifth its argument, which only upload uses. Its
    // value has four different bytes, so a wrong byte order would show.
    const Case cases[] = {
        {"version", iup_version_command, words({1, 0, 0, 0, 0})},
        {"state", iup_state_command, words({1, 0, 1, 0, 0})},
        {"upload", [](void* b, size_t s) { return iup_upload_command(b, s, 0x01020304); }, words({1, 0, 2, 0, 0x01020304})},
        {"upgrade", iup_upgrade_command, words({1, 0, 3, 0, 0})},
        {"factory reset", iup_factory_reset_command, words({1, 0, 4, 0, 0})},
        {"metadata", iup_metadata_command, words({1, 0, 5, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Four bytes larger than a command and filled with 0xFF, so both the bytes written and
        // those cleared beyond them can be told from untouched ones.
        Bytes buffer(24, 0xFF);
        ASSERT_EQ(c.build(buffer.data(), buffer.size()), 20u);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 20), c.bytes);
        EXPECT_EQ(buffer[23], 0);  // the whole buffer is cleared
        Bytes small(19, 0xFF);
        EXPECT_EQ(c.build(small.data(), small.size()), 0u);
        // A buffer one byte too small is left as it was, with no partial command in it.
        EXPECT_EQ(small, Bytes(19, 0xFF));
        EXPECT_EQ(c.build(nullptr, 20), 0u);

        iup_command_t parsed{};
        ASSERT_EQ(iup_parse_command(c.bytes.data(), c.bytes.size(), &parsed), IUP_RESULT_OK);
        // Puts the argument together from bytes 16 to 19: for upload 04, 03, 02, 01 give
        // 0x01020304 again.
        EXPECT_EQ(parsed.argument, c.bytes[16] | c.bytes[17] << 8 | c.bytes[18] << 16 | c.bytes[19] << 24);
    }
}

TEST(IupCodecTest, ResponseSizesByType) {
    // The index is the response type. A bare header is 20 bytes; version adds one word (24), state
    // two (28) and metadata three text fields (404). Type 6 is unknown and gives 0.
    const size_t sizes[] = {24, 28, 20, 20, 20, 404, 0};
    for (uint32_t type = 0; type < std::size(sizes); ++type) {
        EXPECT_EQ(get_iup_response_size(type), sizes[type]) << type;
    }
    EXPECT_EQ(get_iup_response_size(0xFFFFFFFF), 0u);
}

TEST(IupCodecTest, ResponsesAreReadByStatusAndType) {
    struct Case {
        const char* name;
        Bytes bytes;
        int32_t result;
    };
    // The rows show the order of the checks. A failure status needs only the header and wins over
    // an unknown type: type 7 with status 3 gives 4, not 5. The payload length matters only for
    // status 0, where metadata with one field, 148 bytes, is too short. An unknown status such as
    // 9 gives the same result as status 1.
    const Case cases[] = {
        {"under 20 bytes", words({1, 1, 2, 0}), 2},
        {"a version without its payload", words({1, 1, 0, 0, 0}), 2},
        {"a metadata response cut short", words({1, 1, 5, 0, 0}) + field("x"), 2},
        {"not a message", words({2, 1, 2, 0, 0}), 3},
        {"status 1", words({1, 1, 2, 1, 0}), 1},
        {"status 2", words({1, 1, 2, 2, 0}), 2},
        {"status 3", words({1, 1, 2, 3, 0}), 4},
        {"status 4", words({1, 1, 2, 4, 0}), 5},
        {"status 9", words({1, 1, 2, 9, 0}), 1},
        {"a failure status before the type", words({1, 1, 7, 3, 0}), 4},
        {"type 6", words({1, 1, 6, 0, 0}), 5},
        {"upload", words({1, 1, 2, 0, 0}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        iup_response_t response{};
        EXPECT_EQ(iup_parse_response(c.bytes.data(), c.bytes.size(), &response), c.result);
    }
    iup_response_t response{};
    EXPECT_EQ(iup_parse_response(nullptr, 20, &response), 2);

    // Six words, 24 bytes: the version is the first word after the header.
    const Bytes version = words({1, 1, 0, 0, 0, 7});
    ASSERT_EQ(iup_parse_response(version.data(), version.size(), &response), 0);
    EXPECT_EQ(response.type, 0u);
    EXPECT_EQ(response.version, 7u);
    // State and progress are the sixth and seventh words.
    const Bytes state = words({1, 1, 1, 0, 0, 2, 55});
    ASSERT_EQ(iup_parse_response(state.data(), state.size(), &response), 0);
    EXPECT_EQ(response.system_state, 2u);
    EXPECT_EQ(response.progress, 55u);
    // Fields in the order platform type, firmware version, generation; a field without its NUL
    // is cut to 127 characters.
    const Bytes metadata = words({1, 1, 5, 0, 0}) + field("MRV4-PT") + Bytes(128, 'v') + field("MRV4");
    ASSERT_EQ(iup_parse_response(metadata.data(), metadata.size(), &response), 0);
    EXPECT_STREQ(response.platform_type, "MRV4-PT");
    // The version field held 128 letters and no NUL; the last one gives way to the terminator.
    EXPECT_EQ(std::string(response.firmware_version), std::string(127, 'v'));
    EXPECT_STREQ(response.generation, "MRV4");
}

TEST(IupCodecTest, ResponseBuildersWriteTheTrackersSide) {
    Bytes buffer(404, 0xFF);
    ASSERT_EQ(iup_version_response(buffer.data(), buffer.size()), 24u);
    // The final 2 is the protocol version, which the builder supplies itself since it takes no
    // such argument.
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 24), words({1, 1, 0, 0, 0, 2}));

    // Device states 0 to 3 are kept, any larger one is reported as 3.
    for (auto [device, system] : {std::pair{0u, 0u}, {3u, 3u}, {4u, 3u}, {9u, 3u}}) {
        SCOPED_TRACE(device);
        ASSERT_EQ(iup_state_response(buffer.data(), buffer.size(), device, 40, IUP_RESULT_OK), 28u);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 28), words({1, 1, 1, 0, 0, system, 40}));
    }
    // One byte less than the 28 a state response needs, so nothing is built.
    EXPECT_EQ(iup_state_response(buffer.data(), 27, 1, 0, 0), 0u);

    // The status of a codec result.
    for (auto [result, status] : {std::pair{0, 0u}, {1, 1u}, {2, 2u}, {3, 4u}, {4, 3u}, {5, 4u}, {6, 1u}, {-1, 1u}}) {
        SCOPED_TRACE(result);
        ASSERT_EQ(iup_upload_response(buffer.data(), buffer.size(), result), 20u);
        // The mapping loses detail: results 3 and 5 both become status 4, which the parser reads
        // back as 5. Results without a status of their own, such as 6 and -1, become status 1.
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 20), words({1, 1, 2, status, 0}));
    }
    ASSERT_EQ(iup_upgrade_response(buffer.data(), buffer.size(), IUP_RESULT_OPERATION_FAILED), 20u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 20), words({1, 1, 3, 3, 0}));
    ASSERT_EQ(iup_factory_reset_response(buffer.data(), buffer.size(), IUP_RESULT_OK), 20u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 20), words({1, 1, 4, 0, 0}));
    // The type is metadata, yet only the header is written: an error response has no payload,
    // whatever type it answers.
    ASSERT_EQ(iup_error_response(buffer.data(), buffer.size(), 5, IUP_RESULT_NOT_SUPPORTED), 20u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 20), words({1, 1, 5, 4, 0}));
    EXPECT_EQ(iup_upload_response(buffer.data(), 19, 0), 0u);
    EXPECT_EQ(iup_upload_response(nullptr, 20, 0), 0u);

    const std::string long_version(200, 'v');
    // The arguments come as generation, platform type, version, but are written as platform type,
    // version, generation. The 200 letters are cut to 127 so that a NUL still fits.
    ASSERT_EQ(iup_metadata_response(buffer.data(), buffer.size(), "MRV4", "MRV4-PT", long_version.c_str(), 0), 404u);
    EXPECT_EQ(buffer, words({1, 1, 5, 0, 0}) + field("MRV4-PT") + field(std::string(127, 'v')) + field("MRV4"));
    EXPECT_EQ(iup_metadata_response(buffer.data(), 403, "a", "b", "c", 0), 0u);
}

TEST(IupCodecTest, CommandsAreReadLikeResponses) {
    iup_command_t command{};
    const Bytes upload = words({1, 0, 2, 0, 4096});
    ASSERT_EQ(iup_parse_command(upload.data(), upload.size(), &command), IUP_RESULT_OK);
    EXPECT_EQ(command.type, 2u);
    EXPECT_EQ(command.argument, 4096u);
    // Type 6 is the first value after the six known commands, 0 to 5.
    const Bytes unknown = words({1, 0, 6, 0, 0});
    EXPECT_EQ(iup_parse_command(unknown.data(), unknown.size(), &command), IUP_RESULT_NOT_SUPPORTED);
    const Bytes other = words({3, 0, 1, 0, 0});
    EXPECT_EQ(iup_parse_command(other.data(), other.size(), &command), IUP_RESULT_NOT_A_MESSAGE);
    // The same valid command, one byte short.
    EXPECT_EQ(iup_parse_command(upload.data(), 19, &command), IUP_RESULT_INVALID_PARAMETER);
}

// Responses joined in one read or cut into single bytes frame the same way: a piece waits for
// the rest; a header that cannot be followed counts as 20 bytes, for the parser to report.
TEST(IupFramingTest, WholeResponsesAreFoundInAStream) {
    const Bytes stream = words({1, 1, 1, 0, 0, 1, 30}) + words({1, 1, 2, 0, 0}) +
                         words({1, 1, 5, 0, 0}) + field("p") + field("f") + field("g");
    std::vector<size_t> framed;
    Bytes pending;
    for (uint8_t byte : stream) {
        pending.push_back(byte);
        // A size of 0 means that the message is still incomplete, so the bytes stay in pending. A
        // whole one is removed at once, which puts the next header at the front.
        if (const size_t size = irvos::fwupgrade::iup_framed_size(pending)) {
            framed.push_back(size);
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(size));
        }
    }
    // Each size appears once and nothing is left over, so the 452 bytes were split exactly at the
    // message boundaries.
    EXPECT_EQ(framed, (std::vector<size_t>{28, 20, 404}));
    EXPECT_TRUE(pending.empty());

    // A failed metadata response, a wrong first word and an unknown type. The first must not be
    // framed as 404 bytes, or the reader would wait for 384 bytes that a failure does not carry.
    for (const Bytes& unframable : {words({1, 1, 5, 3, 0}), words({7, 1, 5, 0, 0}), words({1, 1, 8, 0, 0})}) {
        EXPECT_EQ(irvos::fwupgrade::iup_framed_size(unframable), 20u);
        // Even for these, no size is given until the header is complete.
        EXPECT_EQ(irvos::fwupgrade::iup_framed_size(std::span(unframable).first(19)), 0u);
    }
}

}  // namespace
