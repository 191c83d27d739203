// The research build's itp additions: the face-type requests byte for byte, their answers and
// the 3330 notification as the parser reads them, and the texts of up to 511 characters that
// key/value records and configuration keys keep. Built against the research build only
// (research/CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "modules/tracker/src/itp/itp_parser.h"
#include "modules/tracker/src/itp/itp_request_builders.h"
#include "modules/tracker/src/itp/tests/wire.h"

namespace {

using irvos::itp::testing::Bytes;
using irvos::itp::testing::Fields;
using irvos::itp::testing::hex;
using irvos::itp::testing::packet;
using irvos::itp::testing::response;
using irvos::itp::testing::to_hex;

using Build = std::function<uint32_t(void* buffer, uint32_t size)>;

// Allocates exactly `size` bytes, so the limit told to the builder is also the real end of the
// storage. A refused request returns 0 and comes back as an empty string, which is what
// WriteNothingThatDoesNotFit compares with.
std::string built(const Build& build, uint32_t size = 512) {
    std::vector<uint8_t> buffer(size);
    const uint32_t n = build(buffer.data(), size);
    return to_hex(buffer.data(), n);
}

// The headers are written out in full here. In the "set" case the payload length 0F is 15: two
// zero bytes, then a 13-byte field made of one type byte, four of length, four of count and four
// letters.
TEST(FaceTypeRequests, AreTheOperationsHeadersAndTheNameField) {
    const struct {
        const char* name;
        Build build;
        const char* bytes;
    } cases[] = {
        // Six big-endian words: 'Q', the transaction id, 0, 3300, status 0, payload length 0.
        {"get", [](void* b, uint32_t n) { return itp_face_type_get(7, b, n, nullptr); },
         "00 00 00 51 00 00 00 07 00 00 00 00 00 00 0C E4 00 00 00 00 00 00 00 00"},
        {"enumerate", [](void* b, uint32_t n) { return itp_face_type_enumerate(2, b, n, nullptr); },
         "00 00 00 51 00 00 00 02 00 00 00 00 00 00 0C F8 00 00 00 00 00 00 00 00"},
        // Payload: two zero bytes, then a string field (type 20, length 8, count 4, "wide").
        {"set", [](void* b, uint32_t n) { return itp_face_type_set(9, "wide", b, n); },
         "00 00 00 51 00 00 00 09 00 00 00 00 00 00 0C EE 00 00 00 00 00 00 00 0F "
         "00 00 14 00 00 00 08 00 00 00 04 77 69 64 65"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Passing the golden through `hex` and `to_hex` brings it to the same notation as the
        // built bytes, so the spacing in the table does not matter.
        EXPECT_EQ(built(c.build), to_hex(hex(c.bytes)));
    }
}

TEST(FaceTypeRequests, NameTheValuesOfTheirAnswers) {
    uint8_t buffer[64];
    itp_response_definition_t definition{};
    ASSERT_EQ(itp_face_type_get(1, buffer, sizeof buffer, &definition), 24u);
    EXPECT_EQ(definition.value_count, 1u);
    EXPECT_EQ(definition.value_ids[0], 55u);
    EXPECT_EQ(definition.value_types[0], ITP_VALUE_TYPE_STRING);

    // Clears the first answer's description, so the checks below cannot pass on values left from
    // it.
    definition = {};
    ASSERT_EQ(itp_face_type_enumerate(1, buffer, sizeof buffer, &definition), 24u);
    EXPECT_EQ(definition.value_count, 1u);
    EXPECT_EQ(definition.value_ids[0], 56u);
    EXPECT_EQ(definition.value_types[0], ITP_VALUE_TYPE_STRING_ARRAY);

    // Choosing a face type has no values in its answer.
    itp_response_definition(3310, &definition);
    // The count was 1 after the enumerate request, so 0 shows that the lookup overwrote it. The
    // definition is looked up by operation id because `itp_face_type_set` has no parameter for
    // one.
    EXPECT_EQ(definition.value_count, 0u);
}

TEST(FaceTypeRequests, WriteNothingThatDoesNotFit) {
    // One byte short of the 24-byte header.
    EXPECT_EQ(built([](void* b, uint32_t n) { return itp_face_type_get(1, b, n, nullptr); }, 23), "");
    EXPECT_EQ(built([](void* b, uint32_t n) { return itp_face_type_enumerate(1, b, n, nullptr); }, 23), "");
    // The header alone would fit in 24 bytes, but the whole request needs 39, and nothing is
    // reported as written.
    EXPECT_EQ(built([](void* b, uint32_t n) { return itp_face_type_set(1, "wide", b, n); }, 24), "");
    EXPECT_EQ(built([](void* b, uint32_t n) { return itp_face_type_set(1, nullptr, b, n); }), "");
}

// Holds one parser and the memory it works in. Tests encode an answer, pass it to `parse_one` and
// then read `package`.
class ResearchParser : public ::testing::Test {
protected:
    // The itp tracker's region in the research build.
    void SetUp() override {
        // The region is sized in 64-bit words, which gives the parser 8192 bytes with 8-byte
        // alignment. It must not be resized while the parser exists, as that could move the
        // storage.
        region.assign(8192 / 8, 0);
        ASSERT_EQ(itp_parser_create(&parser, region.data(), 8192, nullptr, nullptr, nullptr, nullptr, nullptr),
                  ITP_PARSER_ERROR_NO_ERROR);
    }
    void TearDown() override { itp_parser_destroy(parser); }

    // Feeds one packet and returns the result of parsing it, leaving the contents in `package`. It
    // also checks that the packet yielded one package and left nothing over.
    itp_parser_error_t parse_one(const Bytes& bytes) {
        // Kept in a member so that the bytes outlive this call, as callers usually pass a
        // temporary.
        block = bytes;
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot
        // be used in a function that returns one.
        EXPECT_EQ(itp_parser_add_data(parser, block.data(), static_cast<uint32_t>(block.size())),
                  ITP_PARSER_ERROR_NO_ERROR);
        const itp_parser_error_t error = itp_parser_parse(parser, &package);
        itp_package_t rest{};
        // Parses into a separate package, so the one the test is about to read is not overwritten.
        EXPECT_EQ(itp_parser_parse(parser, &rest), ITP_PARSER_ERROR_NEED_MORE_DATA);
        return error;
    }

    std::vector<uint64_t> region;
    itp_parser_t* parser = nullptr;
    Bytes block;
    // Overwritten by each `parse_one`, so finish checking one answer before parsing the next.
    itp_package_t package{};
};

TEST_F(ResearchParser, ReadsTheFaceTypeAnswersAndNotification) {
    Fields name;
    field_encode_string(&name.cursor, "narrow");
    ASSERT_EQ(parse_one(response(3, 3300, name.bytes())), ITP_PARSER_ERROR_NO_ERROR);
    // Guards the access to `values[0]` that follows.
    ASSERT_EQ(package.value_count, 1u);
    EXPECT_EQ(package.values[0].type, ITP_VALUE_TYPE_STRING);
    EXPECT_STREQ(package.values[0].data.string, "narrow");

    const char* names[] = {"standard", "narrow", "wide"};
    Fields list;
    field_encode_string_vector(&list.cursor, names, 3);
    ASSERT_EQ(parse_one(response(4, 3320, list.bytes())), ITP_PARSER_ERROR_NO_ERROR);
    ASSERT_EQ(package.value_count, 1u);
    ASSERT_EQ(package.values[0].type, ITP_VALUE_TYPE_STRING_ARRAY);
    ASSERT_EQ(package.values[0].data.string_array.count, 3u);
    // Checks the last of the three names, which is right only if the two before it were stepped
    // over correctly.
    EXPECT_STREQ(package.values[0].data.string_array.values[2], "wide");

    // The notification: index 21, its string value read as 3300's is.
    ASSERT_EQ(parse_one(packet(EQP_TYPE_NOTIFICATION, 0, 3330, name.bytes())), ITP_PARSER_ERROR_NO_ERROR);
    EXPECT_EQ(package.kind, ITP_PACKAGE_KIND_NOTIFICATION);
    EXPECT_EQ(package.notification_type, 21u);
    ASSERT_EQ(package.value_count, 1u);
    EXPECT_STREQ(package.values[0].data.string, "narrow");
}

TEST_F(ResearchParser, KeyValueTextsKeep511Characters) {
    // 511 characters and a terminating zero fill 512 bytes, so this is the longest text that is
    // kept whole; the 700-character one loses its last 189.
    const std::string whole(511, 's');
    const std::string longer(700, 'l');
    Fields pairs;
    tree_keyvaluepair_t first{5, whole.c_str()};
    tree_keyvaluepair_t second{6, longer.c_str()};
    tree_encode_keyvaluepair(&pairs.cursor, &first);
    tree_encode_keyvaluepair(&pairs.cursor, &second);
    ASSERT_EQ(parse_one(response(1, 1490, pairs.bytes())), ITP_PARSER_ERROR_NO_ERROR);
    const auto& read = package.values[0].data.key_values;
    ASSERT_EQ(read.count, 2u);
    EXPECT_EQ(std::string(read.items[0].value), whole);
    EXPECT_EQ(std::string(read.items[1].value), longer.substr(0, 511));
}

// Compares the whole area and not just the value, so the bytes after a number or a text must be
// zero too.
TEST_F(ResearchParser, ConfigurationKeysHaveA512ByteArea) {
    const std::string whole(511, 'k');
    const std::string longer(600, 'k');
    const struct {
        const char* name;
        tree_confkey_value_type_t type;
        const char* text;
        uint32_t u32;
        double real;
    } cases[] = {
        {"a text of 511 characters", TREE_CONFKEY_STRING, whole.c_str(), 0, 0},
        {"a longer text, cut", TREE_CONFKEY_STRING, longer.c_str(), 0, 0},
        {"a number", TREE_CONFKEY_U32, nullptr, 0xA1B2C3D4u, 0},
        {"a real", TREE_CONFKEY_REAL, nullptr, 0, 2.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tree_confkey_t key{};
        key.name = "k";
        key.value_type = c.type;
        if (c.type == TREE_CONFKEY_STRING) key.value.string = c.text;
        if (c.type == TREE_CONFKEY_U32) key.value.u32 = c.u32;
        if (c.type == TREE_CONFKEY_REAL) key.value.real = c.real;
        Fields f;
        tree_encode_confkey(&f.cursor, &key);
        ASSERT_EQ(parse_one(response(1, 1310, f.bytes())), ITP_PARSER_ERROR_NO_ERROR);
        const uint8_t* area = package.values[0].data.config_key;
        ASSERT_NE(area, nullptr);
        std::vector<uint8_t> expected(ITP_CONFIG_KEY_AREA_SIZE, 0);
        // Copies a fixed 511 bytes, so each text in the table must have at least that many
        // characters. The last byte of the area stays zero and ends the string, also for the text
        // that is cut from 600.
        if (c.type == TREE_CONFKEY_STRING) std::memcpy(expected.data(), c.text, 511);
        // The number is expected in the host's byte order, not the big-endian order of the wire:
        // on a little-endian machine the area starts D4 C3 B2 A1.
        if (c.type == TREE_CONFKEY_U32) std::memcpy(expected.data(), &c.u32, sizeof c.u32);
        if (c.type == TREE_CONFKEY_REAL) std::memcpy(expected.data(), &c.real, sizeof c.real);
        EXPECT_EQ(Bytes(area, area + ITP_CONFIG_KEY_AREA_SIZE), expected);
    }
}

}  // namespace
