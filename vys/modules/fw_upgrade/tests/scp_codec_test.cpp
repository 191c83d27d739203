// The SCP codec against hand-written bytes: the four requests, and answers of every kind,
// failure statuses, non-answers and metadata lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "vys/modules/fw_upgrade/scp_codec.h"

namespace {

// The tests compare built requests and parsed answers with byte vectors assembled from 32-bit
// words. This helper writes each word lowest byte first, so 1 becomes 01 00 00 00, whatever the
// byte order of the host. Metadata answers append their text to such a header with the operator
// below. Requests are checked for size, content and untouched small buffers; answers for the
// result code first, and for kind and value only when parsing succeeded.
std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> out;
    for (uint32_t value : values) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
    }
    return out;
}

// The vector is taken by value, so the header passed in stays unchanged. The text goes in without
// a closing NUL; only the announced payload length and the line feeds delimit it.
std::vector<uint8_t> operator+(std::vector<uint8_t> bytes, std::string_view text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

TEST(ScpCodecTest, RequestsAreSixLittleEndianWords) {
    struct Case {
        const char* name;
        size_t (*build)(void*, size_t);
        std::vector<uint8_t> bytes;
    };
    // The fourth word selects the item, 1 to 4. The metadata request also differs in its third
    // word, which is 1 where the others have 0.
    const Case cases[] = {
        {"version", scp_version, words({1, 0, 0, 1, 0, 0})},
        {"state", scp_state, words({1, 0, 0, 2, 0, 0})},
        {"status", scp_status, words({1, 0, 0, 3, 0, 0})},
        {"metadata", scp_metadata, words({1, 0, 1, 4, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer is larger than the 24-byte request and filled with 0xFF, so bytes the builder
        // leaves alone would show.
        std::vector<uint8_t> buffer(30, 0xFF);
        ASSERT_EQ(c.build(buffer.data(), buffer.size()), 24u);
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 24), c.bytes);
        EXPECT_EQ(buffer[29], 0);  // the whole buffer is cleared
        // One byte too few must give 0 and leave the buffer as it was, with no partial request in
        // it.
        std::vector<uint8_t> small(23, 0xFF);
        EXPECT_EQ(c.build(small.data(), small.size()), 0u);
        EXPECT_EQ(small, std::vector<uint8_t>(23, 0xFF));
        EXPECT_EQ(c.build(nullptr, 24), 0u);
    }
}

// Failure statuses travel as negative numbers in an unsigned word: minus(2) is 0xFFFFFFFE.
constexpr uint32_t minus(uint32_t value) { return static_cast<uint32_t>(-static_cast<int32_t>(value)); }

TEST(ScpCodecTest, AnswersAreReadByItemAndStatus) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t result;
        scp_item_kind_t kind;
        uint32_t value;
    };
    // The fifth word is the status and the sixth the payload length in bytes. In value_not_arrived
    // the 24-byte header is complete but its 4 announced bytes are absent, giving 2, the same
    // result as a header cut to 20 bytes. Kind and value in the failing rows are only fillers.
    const Case cases[] = {
        {"version", words({1, 1, 0, 1, 0, 4, 1}), 0, SCP_ITEM_VERSION, 1},
        {"state_normal", words({1, 1, 0, 2, 0, 8, 4, 0}), 0, SCP_ITEM_STATE, 4},
        {"state_capped_at_6", words({1, 1, 0, 2, 0, 8, 9, 0}), 0, SCP_ITEM_STATE, 6},
        {"status", words({1, 1, 0, 3, 0, 8, 0, 0}), 0, SCP_ITEM_STATUS, 0},
        {"not_supported", words({1, 1, 0, 4, minus(2), 0}), 2, SCP_ITEM_VERSION, 0},
        {"invalid", words({1, 1, 0, 4, minus(5), 0}), 5, SCP_ITEM_VERSION, 0},
        {"not_available_now", words({1, 1, 0, 1, minus(3), 0}), 1, SCP_ITEM_VERSION, 0},
        {"no_state", words({1, 1, 0, 2, minus(1), 0}), 1, SCP_ITEM_VERSION, 0},
        {"other_failure", words({1, 1, 0, 2, minus(9), 0}), 1, SCP_ITEM_VERSION, 0},
        {"not_an_answer", words({2, 1, 0, 1, 0, 4, 1}), 3, SCP_ITEM_VERSION, 0},
        {"under_24_bytes", words({1, 1, 0, 1, 0}), 2, SCP_ITEM_VERSION, 0},
        {"value_not_arrived", words({1, 1, 0, 1, 0, 4}), 2, SCP_ITEM_VERSION, 0},
        {"item_5", words({1, 1, 0, 5, 0, 4, 1}), 5, SCP_ITEM_VERSION, 0},
        {"item_0", words({1, 1, 0, 0, 0, 4, 1}), 5, SCP_ITEM_VERSION, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scp_answer_t answer{};
        ASSERT_EQ(scp_parse(c.bytes.data(), c.bytes.size(), &answer), c.result);
        if (c.result == 0) {
            EXPECT_EQ(answer.kind, c.kind);
            EXPECT_EQ(answer.value, c.value);
        }
    }
    scp_answer_t answer{};
    EXPECT_EQ(scp_parse(nullptr, 24, &answer), 2);
}

// Lines are "key=value\n"; the value runs from the first "=" to the line feed; other keys and
// lines without "=" are passed over; a line without its line feed, and whatever the header
// announced but did not arrive, are not read.
TEST(ScpCodecTest, MetadataLinesAreReadFromWhatArrived) {
    const std::string_view lines =
        "model=MRV40\n"
        "noequals\n"
        "/hw/platformtype=MRV4-PT\n"
        "/fw/i2serverversion=2.4.0=rc1\n"
        "/fw/upgradeprotocolversion=3\n"
        "/hw/platformtype=cut off";
    const std::vector<uint8_t> answer = words({1, 1, 1, 4, 0, 400}) + lines;  // 400 announced
    scp_answer_t parsed;
    std::memset(&parsed, 'x', sizeof parsed);
    ASSERT_EQ(scp_parse(answer.data(), answer.size(), &parsed), 0);
    EXPECT_EQ(parsed.kind, SCP_ITEM_METADATA);
    EXPECT_STREQ(parsed.metadata.platform_type, "MRV4-PT");
    EXPECT_STREQ(parsed.metadata.i2_server_version, "2.4.0=rc1");
    EXPECT_STREQ(parsed.metadata.upgrade_protocol_version, "3");

    // Bytes after the announced payload belong to no line.
    const std::vector<uint8_t> short_payload = words({1, 1, 1, 4, 0, 10}) + "/fw/i2serverversion=9\n";
    ASSERT_EQ(scp_parse(short_payload.data(), short_payload.size(), &parsed), 0);
    // The ten announced bytes hold just "/fw/i2serv", with no line feed. The struct still held
    // 2.4.0=rc1 from the first answer, so an empty string also shows that parsing clears old
    // values.
    EXPECT_STREQ(parsed.metadata.i2_server_version, "");

    // Only the first 512 payload bytes hold lines.
    const std::string padding(500, 'p');
    // The padding line takes 501 bytes, so the version line starts at offset 501 and its line feed
    // lies at 524. Only 11 of its bytes fall within the first 512, which leaves it unfinished and
    // unread.
    const std::vector<uint8_t> long_payload =
        words({1, 1, 1, 4, 0, 600}) + (padding + "\n/fw/i2serverversion=1.0\n" + std::string(70, 'q') + "\n");
    ASSERT_EQ(scp_parse(long_payload.data(), long_payload.size(), &parsed), 0);
    EXPECT_STREQ(parsed.metadata.i2_server_version, "");
}

}  // namespace
