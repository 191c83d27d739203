// The packet parser: responses, notifications, stream rows, protocol status codes, the value
// region's bounds and the time-synchronisation helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modules/tracker/src/itp/itp_parser.h"
#include "modules/tracker/src/itp/tests/wire.h"

namespace {

using irvos::itp::testing::Bytes;
using irvos::itp::testing::Fields;
using irvos::itp::testing::hex;
using irvos::itp::testing::packet;
using irvos::itp::testing::response;
using irvos::itp::testing::stream_packet;

// Drops the "itp_parser(<line>): " prefix, which carries a line number.
std::string without_line(const std::string& line) {
    // Turns `itp_parser(12): error "x"` into `error "x"`, so the expected texts survive edits to
    // the parser's source. A line without the mark is kept whole.
    const size_t colon = line.find("): ");
    return colon == std::string::npos ? line : line.substr(colon + 3);
}

// Owns a parser together with the memory it works in, the last block fed, the last package read
// and the error lines logged since that block was added.
class Parser : public ::testing::Test {
protected:
    void SetUp() override { create(4096); }
    void TearDown() override {
        // `parser` is null when create() failed, and then there is nothing to destroy.
        if (parser) {
            EXPECT_EQ(itp_parser_destroy(parser), ITP_PARSER_ERROR_NO_ERROR);
        }
    }

    // Tests may call this again for another region size. The old parser has to go first, because
    // assign() overwrites and may move the memory it works in. Clearing the pointer keeps TearDown
    // from destroying it twice if the new create fails.
    void create(uint32_t size) {
        if (parser) itp_parser_destroy(parser);
        parser = nullptr;
        // Rounds up to whole 8-byte words, so 4096 bytes give 512 words and 4097 would give 513.
        // The parser is still told the exact `size`.
        region.assign((size + 7) / 8, 0);
        ASSERT_EQ(itp_parser_create(&parser, region.data(), size, &Parser::log, this, nullptr, nullptr, nullptr),
                  ITP_PARSER_ERROR_NO_ERROR);
    }

    static void log(void* self, itp_parser_log_level_t level, const char* text) {
        // Every line the parser logs in these tests must be at error level.
        EXPECT_EQ(level, ITP_PARSER_LOG_LEVEL_ERROR);
        static_cast<Parser*>(self)->lines.push_back(without_line(text));
    }

    // Adds one block and parses its first packet (the block stays pending for the next parse).
    itp_parser_error_t parse_first(const Bytes& bytes) {
        // Copied into a member so that the bytes stay valid for later parses, even when the caller
        // passed a temporary.
        block = bytes;
        // After this call `lines` holds only what the new block caused.
        lines.clear();
        EXPECT_EQ(itp_parser_add_data(parser, block.data(), static_cast<uint32_t>(block.size())),
                  ITP_PARSER_ERROR_NO_ERROR);
        return itp_parser_parse(parser, &package);
    }

    // Parses a block that holds exactly one packet, then checks that nothing else is there.
    itp_parser_error_t parse_one(const Bytes& bytes) {
        const itp_parser_error_t error = parse_first(bytes);
        // A package of its own, so that the second parse does not overwrite the result under test.
        // The parse also matters for the next block, which the parser refuses until the last one
        // is used up.
        itp_package_t rest{};
        EXPECT_EQ(itp_parser_parse(parser, &rest), ITP_PARSER_ERROR_NEED_MORE_DATA);
        return error;
    }

    // `i` is the place in the row, counted from 0, not the column id. It needs a package whose
    // first value is a row, and checks neither that nor the range.
    const itp_column_value_t& column(uint32_t i) const { return package.values[0].data.row.columns[i]; }

    // 64-bit words give the parser memory aligned to 8 bytes.
    std::vector<uint64_t> region;
    itp_parser_t* parser = nullptr;
    itp_package_t package{};
    Bytes block;
    std::vector<std::string> lines;
};

TEST_F(Parser, StatusBecomesTheProtocolErrorWithTheTransactionKept) {
    EXPECT_EQ(parse_first(response(42, 1420, {}, 0x20000506)), ITP_PARSER_ERROR_PROTOCOL_EXTENSION_REQUIRED);
    EXPECT_EQ(package.transaction_id, 42u);
    EXPECT_EQ(package.kind, ITP_PACKAGE_KIND_RESPONSE);
    EXPECT_EQ(package.value_count, 0u);
    // One failure logs three lines: the tracker's status in hex, the parser error it maps to
    // (0000000f is 15), and the same error again as it passes out through itp_parser_parse.
    const std::vector<std::string> expected = {
        "error \"ITP protocol error\" (20000506) in function \"parse_message\"",
        "error \"ITP_PARSER_ERROR_PROTOCOL_EXTENSION_REQUIRED\" (0000000f) in function \"parse_message\"",
        "error \"ITP_PARSER_ERROR_PROTOCOL_EXTENSION_REQUIRED\" (0000000f) in function \"itp_parser_parse\"",
    };
    EXPECT_EQ(lines, expected);
}

TEST(ParserStatus, ProtocolStatusTable) {
    // The mapping is not one to one: 0x20000407 and 0x20000513 give the same error. A status
    // without an entry, such as 0x2000050B or 0x20000517, becomes the unknown error and not a
    // success.
    const struct {
        uint32_t status;
        itp_parser_error_t error;
    } cases[] = {
        {0, ITP_PARSER_ERROR_NO_ERROR},
        {0x20000402, ITP_PARSER_ERROR_PROTOCOL_LEGACY_BAD_FORMAT},
        {0x20000407, ITP_PARSER_ERROR_PROTOCOL_OPERATION_FAILED},
        {0x2000040A, ITP_PARSER_ERROR_PROTOCOL_LEGACY_MISSING_UPGRADE},
        {0x20000500, ITP_PARSER_ERROR_PROTOCOL_UNKNOWN_OPERATION},
        {0x20000509, ITP_PARSER_ERROR_PROTOCOL_INVALID_PARAMETER},
        {0x2000050B, ITP_PARSER_ERROR_UNKNOWN},
        {0x20000510, ITP_PARSER_ERROR_PROTOCOL_OPERATION_ABORTED},
        {0x20000513, ITP_PARSER_ERROR_PROTOCOL_OPERATION_FAILED},
        {0x20000515, ITP_PARSER_ERROR_PROTOCOL_NOT_ENABLED},
        {0x20000516, ITP_PARSER_ERROR_PROTOCOL_TOO_MANY_SUBSCRIBERS},
        {0x20000517, ITP_PARSER_ERROR_UNKNOWN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(itp_parser_error_from_protocol_error(c.status), c.error);
    }
    EXPECT_STREQ(itp_parser_string_from_error(ITP_PARSER_ERROR_PROTOCOL_TOO_MANY_SUBSCRIBERS),
                 "ITP_PARSER_ERROR_PROTOCOL_TOO_MANY_SUBSCRIBERS");
    // A number without a name still gives a printable text, not null.
    EXPECT_STREQ(itp_parser_string_from_error(static_cast<itp_parser_error_t>(22)), "Unknown itp_parser error");
}

TEST_F(Parser, StreamsWithoutADecoderAreRefused) {
    for (uint32_t xds : {1283u, 1290u, 4242u}) {
        SCOPED_TRACE(xds);
        Fields f;
        // An empty row is well formed (stream 1281 accepts one below), so the refusal can only
        // come from the stream number.
        tree_encode_xds_row(&f.cursor, 0);
        EXPECT_EQ(parse_one(stream_packet(xds, f.bytes())), ITP_PARSER_ERROR_UNKNOWN);
        ASSERT_FALSE(lines.empty());
        // The first line names the function that found the error; lines after it come from its
        // callers.
        EXPECT_EQ(lines[0], "error \"ITP_PARSER_ERROR_UNKNOWN\" (00000002) in function \"parse_subscription\"");
    }
}

TEST_F(Parser, SyncPortRowYieldsOneRowValue) {
    Fields f;
    // The row node announces its column count up front, so it must match the number of columns
    // appended after it.
    tree_encode_xds_row(&f.cursor, 3);
    // A negative value shows that the sign survives the 64-bit reading.
    f.column_s64(1, -5);
    f.column_u32(2, 6);
    f.column_u32(3, 7);
    ASSERT_EQ(parse_one(stream_packet(1287, f.bytes())), ITP_PARSER_ERROR_NO_ERROR);
    EXPECT_EQ(package.kind, ITP_PACKAGE_KIND_STREAM);
    EXPECT_EQ(package.stream_type, ITP_XDS_STREAM_DIGITAL_SYNCPORT);
    ASSERT_EQ(package.value_count, 1u);
    ASSERT_EQ(package.values[0].type, ITP_VALUE_TYPE_ROW);
    ASSERT_EQ(package.values[0].data.row.count, 3u);
    EXPECT_EQ(column(0).value.type, ITP_VALUE_TYPE_S64);
    EXPECT_EQ(column(0).value.data.s64, -5);
    EXPECT_EQ(column(1).value.type, ITP_VALUE_TYPE_U32);
    // Place 2 holds column id 3: ids travel with the values and are not worked out from the place.
    EXPECT_EQ(column(2).column_id, 3u);
    EXPECT_EQ(column(2).value.data.u32, 7u);
}

// Rows whose columns are passed over or stored specially, by stream.
TEST_F(Parser, RowColumnsByStream) {
    // Handed to the row builders as an argument, since a lambda that captured it would not convert
    // to the plain function pointer in Case.
    const uint8_t pixels[4] = {1, 2, 3, 4};
    struct Case {
        const char* name;
        uint32_t xds;
        void (*columns)(Fields&, const uint8_t*);
        std::vector<itp_value_type_t> tags;
    };
    const Case cases[] = {
        {"gaze with an unlisted column", 1280,
         [](Fields& f, const uint8_t*) {
             // A column that the stream's table does not list keeps its place in the row with the
             // type NONE. Its value still has to be read past, or the columns after it would be
             // misread.
             tree_encode_xds_row(&f.cursor, 2);
             f.column_s64(1, 1);
             f.column_point3d(15, 1, 2, 3);
         },
         {ITP_VALUE_TYPE_S64, ITP_VALUE_TYPE_NONE}},
        {"clean IR column 6 is marked", 1282,
         [](Fields& f, const uint8_t* data) {
             // Column 6 is sent as a u32 but stored as an s32. The next test shows that it holds
             // 1, not the 77 that was sent.
             tree_encode_xds_row(&f.cursor, 2);
             f.column_blob(5, data, 4);
             f.column_u32(6, 77);
         },
         {ITP_VALUE_TYPE_BLOB, ITP_VALUE_TYPE_S32}},
        {"custom takes column 1 only", 6000,
         [](Fields& f, const uint8_t* data) {
             // Column 2 comes first on purpose: its blob has to be passed over before column 1 can
             // be found.
             tree_encode_xds_row(&f.cursor, 2);
             f.column_blob(2, data, 4);
             f.column_blob(1, data, 4);
         },
         {ITP_VALUE_TYPE_NONE, ITP_VALUE_TYPE_BLOB}},
        {"wearable float points", 1285,
         [](Fields& f, const uint8_t*) {
             // The float form of the 3D point ends up with the same value type as the fixed-point
             // form, so a reader of the row need not tell them apart.
             tree_encode_xds_row(&f.cursor, 2);
             tree_encode_xds_column(&f.cursor, 2);
             tree_encode_point3d_f(&f.cursor, 1.5f, -1.5f, 0.25f);
             f.column_point2d(16, 0.5, 0.5);
         },
         {ITP_VALUE_TYPE_POINT3D, ITP_VALUE_TYPE_POINT2D}},
        {"presence", 1284,
         [](Fields& f, const uint8_t*) {
             tree_encode_xds_row(&f.cursor, 1);
             f.column_s32(2, 2);
         },
         {ITP_VALUE_TYPE_S32}},
        {"no columns", 1281, [](Fields& f, const uint8_t*) { tree_encode_xds_row(&f.cursor, 0); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fields f;
        c.columns(f, pixels);
        ASSERT_EQ(parse_one(stream_packet(c.xds, f.bytes())), ITP_PARSER_ERROR_NO_ERROR);
        // Columns passed over are counted too, so `count` equals the number announced. A row
        // without columns still gives one row value, with count 0.
        ASSERT_EQ(package.values[0].data.row.count, c.tags.size());
        for (size_t i = 0; i < c.tags.size(); ++i) EXPECT_EQ(column(i).value.type, c.tags[i]) << "column " << i;
    }
}

TEST_F(Parser, ColumnValuesAreDecoded) {
    const uint8_t pixels[4] = {1, 2, 3, 4};
    Fields f;
    tree_encode_xds_row(&f.cursor, 2);
    f.column_blob(5, pixels, 4);
    f.column_u32(6, 77);
    ASSERT_EQ(parse_one(stream_packet(1282, f.bytes())), ITP_PARSER_ERROR_NO_ERROR);
    EXPECT_EQ(column(0).value.data.blob.size, 4u);
    EXPECT_EQ(column(0).value.data.blob.data[3], 4);
    // A mark that the column was present; the 77 that was sent is not kept.
    EXPECT_EQ(column(1).value.data.s32, 1);
}

TEST_F(Parser, FullGazeRowDecodesEveryColumn) {
    ASSERT_EQ(parse_one(stream_packet(1280, irvos::itp::testing::gaze_row(123456789))), ITP_PARSER_ERROR_NO_ERROR);
    EXPECT_EQ(package.stream_type, ITP_XDS_STREAM_GAZE);
    // A full gaze row has 28 columns, within the 35 that the region has room for.
    ASSERT_EQ(package.values[0].data.row.count, 28u);
    EXPECT_EQ(column(0).value.data.s64, 123456789);
    EXPECT_EQ(column(1).value.type, ITP_VALUE_TYPE_POINT3D);
    EXPECT_FLOAT_EQ(column(1).value.data.point3d.y, -12.25f);
    EXPECT_EQ(column(4).value.type, ITP_VALUE_TYPE_POINT2D);
    // 3.1 has no exact fixed16x16 form. Its steps are 1/65536, about 0.000015, so the tolerance of
    // 0.0001 leaves room for the rounding.
    EXPECT_NEAR(column(5).value.data.f, 3.1f, 1e-4);
    for (uint32_t i = 0; i < 28; ++i) EXPECT_NE(column(i).value.type, ITP_VALUE_TYPE_NONE) << "column " << i;
}

// With the tracker's 4,096-byte region, 35 columns fit and a 36th would pass the end.
TEST_F(Parser, RowOverTheColumnLimitIsRefusedWithoutOverflow) {
    // The last count that fits, the first that does not, and one far past the end.
    for (uint32_t columns : {35u, 36u, 4095u}) {
        SCOPED_TRACE(columns);
        Fields f;
        tree_encode_xds_row(&f.cursor, columns);
        // All columns share the id 7. The parser does not refuse duplicates, and each one takes a
        // slot of its own.
        for (uint32_t i = 0; i < columns; ++i) f.column_u32(7, i);
        const itp_parser_error_t expected =
            columns <= 35 ? ITP_PARSER_ERROR_NO_ERROR : ITP_PARSER_ERROR_BUFFER_TOO_SMALL;
        // parse_one also checks that a refused row is used up whole and leaves nothing behind to
        // be read as a packet.
        EXPECT_EQ(parse_one(stream_packet(1280, f.bytes())), expected);
    }
}

TEST_F(Parser, NotificationsAreNumberedAndDecodedByTheTable) {
    Fields f;
    field_encode_u32(&f.cursor, 1);
    ASSERT_EQ(parse_one(packet(EQP_TYPE_NOTIFICATION, 0, 1040, f.bytes())), ITP_PARSER_ERROR_NO_ERROR);
    EXPECT_EQ(package.kind, ITP_PACKAGE_KIND_NOTIFICATION);
    EXPECT_EQ(package.notification_type, 1u);
    // The payload held a u32, yet no value comes out: this notification is reported by its number
    // alone.
    EXPECT_EQ(package.value_count, 0u);

    Fields points;
    // Each point gets a different x (0, 1, 2), so the check of the third one also proves the
    // order.
    for (int i = 0; i < 3; ++i) tree_encode_point3d(&points.cursor, i, 0, 0);
    ASSERT_EQ(parse_one(packet(EQP_TYPE_NOTIFICATION, 0, 1450, points.bytes())), ITP_PARSER_ERROR_NO_ERROR);
    EXPECT_EQ(package.notification_type, 11u);
    ASSERT_EQ(package.value_count, 3u);
    EXPECT_EQ(package.values[2].type, ITP_VALUE_TYPE_POINT3D);
    EXPECT_EQ(package.values[2].data.point3d.x, 2.0f);

    // A decoded notification that does not read is still delivered; the failure is logged.
    EXPECT_EQ(parse_one(packet(EQP_TYPE_NOTIFICATION, 0, 3110, {})), ITP_PARSER_ERROR_NO_ERROR);
    EXPECT_EQ(package.notification_type, 15u);
    EXPECT_EQ(lines.size(), 1u);

    // An operation that is not in the table is no error either; it arrives as type 0.
    EXPECT_EQ(parse_one(packet(EQP_TYPE_NOTIFICATION, 0, 9999, {})), ITP_PARSER_ERROR_NO_ERROR);
    EXPECT_EQ(package.notification_type, 0u);
}

TEST_F(Parser, PacketsNotMeantForUsAreRefused) {
    // The last letter is written as a uint32_t because all entries of the braced list must have
    // one type.
    for (uint32_t letter : {EQP_TYPE_REQUEST, EQP_TYPE_L, EQP_TYPE_C, uint32_t{'X'}}) {
        SCOPED_TRACE(letter);
        EXPECT_EQ(parse_one(packet(letter, 1, 1010, {})), ITP_PARSER_ERROR_UNKNOWN);
        EXPECT_EQ(lines[0], "error \"ITP_PARSER_ERROR_UNKNOWN\" (00000002) in function \"parse_message\"");
    }
}

TEST_F(Parser, NewBlockWaitsUntilTheLastOneIsParsedOut) {
    Bytes two = response(1, 1010, {});
    const Bytes second = response(2, 1010, {});
    two.insert(two.end(), second.begin(), second.end());
    ASSERT_EQ(itp_parser_add_data(parser, two.data(), static_cast<uint32_t>(two.size())), ITP_PARSER_ERROR_NO_ERROR);
    ASSERT_EQ(itp_parser_parse(parser, &package), ITP_PARSER_ERROR_NO_ERROR);
    // Refused because the second packet of the first block is still waiting. The refused bytes are
    // not kept, and the waiting packet is not harmed.
    EXPECT_EQ(itp_parser_add_data(parser, second.data(), static_cast<uint32_t>(second.size())),
              ITP_PARSER_ERROR_UNKNOWN);
    ASSERT_EQ(itp_parser_parse(parser, &package), ITP_PARSER_ERROR_NO_ERROR);
    EXPECT_EQ(package.transaction_id, 2u);
    // Asking for more data is the sign that the block is used up. From here on the same block that
    // was refused above is accepted.
    EXPECT_EQ(itp_parser_parse(parser, &package), ITP_PARSER_ERROR_NEED_MORE_DATA);
    EXPECT_EQ(itp_parser_add_data(parser, second.data(), static_cast<uint32_t>(second.size())),
              ITP_PARSER_ERROR_NO_ERROR);
    EXPECT_EQ(itp_parser_parse(parser, &package), ITP_PARSER_ERROR_NO_ERROR);
    EXPECT_EQ(itp_parser_add_data(parser, nullptr, 1), ITP_PARSER_ERROR_UNKNOWN);
}

TEST_F(Parser, PacketSpreadOverBlocksIsAssembled) {
    const Bytes whole = stream_packet(1280, irvos::itp::testing::gaze_row(1));
    // Pieces of 100 bytes, the last one shorter; std::min keeps its end inside the packet. Every
    // piece but the last must ask for more, which also makes the parser ready to take the next.
    for (size_t start = 0; start < whole.size(); start += 100) {
        const Bytes piece(whole.begin() + start, whole.begin() + std::min(whole.size(), start + 100));
        // Each round replaces `block`, so the parser has to hold on to the earlier pieces by
        // itself.
        const itp_parser_error_t error = parse_first(piece);
        const bool last = start + 100 >= whole.size();
        ASSERT_EQ(error, last ? ITP_PARSER_ERROR_NO_ERROR : ITP_PARSER_ERROR_NEED_MORE_DATA);
    }
    EXPECT_EQ(package.values[0].data.row.count, 28u);
}

// List records are stored after the value; with a 4,096-byte region 20 stream types fit (72 +
// 20 x 136 bytes) and 21 do not; key/value pairs need room for one more after each (21 fit).
TEST_F(Parser, ListsThatWouldPassTheRegionEndAreRefused) {
    // 20 types need 72 + 20 x 136 = 2792 bytes and 21 need 2928. The room left beside the parser's
    // own record lies between the two.
    for (uint32_t n : {20u, 21u}) {
        SCOPED_TRACE(n);
        Fields f;
        tree_encode_list(&f.cursor, n, 0);
        const tree_xds_sttype_t type{1280, 1, "gaze", "x"};
        for (uint32_t i = 0; i < n; ++i) tree_encode_xds_sttype(&f.cursor, &type);
        EXPECT_EQ(parse_one(response(1, 1200, f.bytes())),
                  n == 20 ? ITP_PARSER_ERROR_NO_ERROR : ITP_PARSER_ERROR_BUFFER_TOO_SMALL);
        // `count` is the announced number even when the list was refused. After an error it does
        // not say how many items can be read, hence the check of `n` before item 19 is touched.
        EXPECT_EQ(package.values[0].data.stream_types.count, n);
        if (n == 20) {
            EXPECT_EQ(package.values[0].data.stream_types.items[19].stream, ITP_XDS_STREAM_GAZE);
        }
    }
    for (uint32_t n : {21u, 22u}) {
        SCOPED_TRACE(n);
        Fields f;
        const tree_keyvaluepair_t pair{3, "true"};
        // The pairs follow each other without a list node in front, so no count is announced and
        // the parser goes on until the payload ends.
        for (uint32_t i = 0; i < n; ++i) tree_encode_keyvaluepair(&f.cursor, &pair);
        EXPECT_EQ(parse_one(response(1, 1330, f.bytes())),
                  n == 21 ? ITP_PARSER_ERROR_NO_ERROR : ITP_PARSER_ERROR_BUFFER_TOO_SMALL);
        if (n == 21) {
            EXPECT_EQ(package.values[0].data.key_values.count, 21u);
        }
    }
}

TEST_F(Parser, ArraysHoldAtMostTen) {
    const char* names[11] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"};
    Fields strings;
    // Eleven strings are an error, while the twelve floats below are cut to the first ten without
    // one. The two kinds of array do not share a rule for too many entries.
    field_encode_string_vector(&strings.cursor, names, 11);
    EXPECT_EQ(parse_one(response(1, 2030, strings.bytes())), ITP_PARSER_ERROR_UNKNOWN);

    const float rates[12] = {30, 60, 90, 120, 150, 180, 210, 240, 270, 300, 330, 360};
    Fields floats;
    field_encode_fixed16x16_vector(&floats.cursor, rates, 12);
    ASSERT_EQ(parse_one(response(1, 1630, floats.bytes())), ITP_PARSER_ERROR_NO_ERROR);
    ASSERT_EQ(package.values[0].data.float_array.count, 10u);
    // The tenth rate, 300, is the last one kept; 330 and 360 are dropped without an error.
    EXPECT_EQ(package.values[0].data.float_array.values[9], 300.0f);

    Fields ten;
    // Ten strings are exactly the limit, and the last one has to be readable.
    field_encode_string_vector(&ten.cursor, names, 10);
    ASSERT_EQ(parse_one(response(1, 3060, ten.bytes())), ITP_PARSER_ERROR_NO_ERROR);
    EXPECT_STREQ(package.values[0].data.string_array.values[9], "j");
}

TEST_F(Parser, ResponsesOfSeveralKinds) {
    Fields info;
    // Each field of the answer becomes a value of its own, in the order sent, so the place in
    // `values` tells the strings apart.
    for (const char* text : {"IRVOS-ABCDE-1", "model", "gen", "1.2.3"}) field_encode_string(&info.cursor, text);
    ASSERT_EQ(parse_one(response(5, 1420, info.bytes())), ITP_PARSER_ERROR_NO_ERROR);
    ASSERT_EQ(package.value_count, 4u);
    EXPECT_STREQ(package.values[0].data.string, "IRVOS-ABCDE-1");
    EXPECT_STREQ(package.values[3].data.string, "1.2.3");

    // Five fields of three types. The order written here has to follow the table's entry for 2110,
    // as the parser checks each field against the type expected at its place.
    Fields mounting;
    field_encode_u32(&mounting.cursor, 1);
    field_encode_fixed16x16(&mounting.cursor, 500.0f);
    field_encode_fixed16x16(&mounting.cursor, 20.0f);
    tree_encode_point3d(&mounting.cursor, 1, 2, 3);
    tree_encode_point3d(&mounting.cursor, 4, 5, 6);
    ASSERT_EQ(parse_one(response(6, 2110, mounting.bytes())), ITP_PARSER_ERROR_NO_ERROR);
    EXPECT_EQ(package.values[1].data.f, 500.0f);
    EXPECT_EQ(package.values[4].data.point3d.z, 6.0f);

    Fields frequencies;
    // A list, unlike separate fields, becomes one value that holds all of its items.
    tree_encode_list(&frequencies.cursor, 2, 0);
    tree_encode_u32_pair(&frequencies.cursor, 60, 30);
    tree_encode_u32_pair(&frequencies.cursor, 120, 60);
    ASSERT_EQ(parse_one(response(7, 1670, frequencies.bytes())), ITP_PARSER_ERROR_NO_ERROR);
    EXPECT_EQ(package.values[0].data.u32_pairs.items[1].first, 120u);

    // An operation without answer values succeeds with a count of 0, so callers must look at
    // `value_count` before they read a value.
    EXPECT_EQ(parse_one(response(8, 1010, {})), ITP_PARSER_ERROR_NO_ERROR);
    EXPECT_EQ(package.value_count, 0u);

    // An s32 field where the table expects another type: the answer is refused, and the log names
    // parse_response as the place.
    Fields wrong;
    field_encode_s32(&wrong.cursor, 1);
    EXPECT_EQ(parse_one(response(9, 1460, wrong.bytes())), ITP_PARSER_ERROR_UNKNOWN);
    EXPECT_EQ(lines[0], "error \"ITP_PARSER_ERROR_UNKNOWN\" (00000002) in function \"parse_response\"");
}

TEST_F(Parser, ConfigKeyAnswerHoldsTheValueOnly) {
    // Longer than the text in the value can hold: 100 characters are cut to 63 and a closing zero,
    // without an error.
    const std::string long_text(100, 'x');
    tree_confkey_t key{};
    key.name = "mode";
    key.value_type = TREE_CONFKEY_STRING;
    key.value.string = long_text.c_str();
    Fields f;
    tree_encode_confkey(&f.cursor, &key);
    ASSERT_EQ(parse_one(response(1, 1310, f.bytes())), ITP_PARSER_ERROR_NO_ERROR);
    EXPECT_EQ(std::string(package.values[0].data.config_key.text), std::string(63, 'x'));

    // A key node without a value is well formed on the wire, but as an answer it has nothing to
    // give and is refused.
    key.value_type = TREE_CONFKEY_NONE;
    Fields none;
    tree_encode_confkey(&none.cursor, &key);
    EXPECT_EQ(parse_one(response(1, 1310, none.bytes())), ITP_PARSER_ERROR_UNKNOWN);
}

TEST_F(Parser, ValuesThatDoNotFitTheRegionAreRefused) {
    // Four values take 288 bytes and five take 360, so the 300 bytes fall short of the five that
    // 2110 needs.
    create(ITP_PARSER_RECORD_SIZE + 300);  // room for four 72-byte values, not five
    Fields mounting;
    // Only the first of the five fields is sent. The error is still about the room, so the room is
    // checked before the missing fields are noticed.
    field_encode_u32(&mounting.cursor, 1);
    EXPECT_EQ(parse_one(response(1, 2110, mounting.bytes())), ITP_PARSER_ERROR_BUFFER_TOO_SMALL);

    // The 72 bytes are used up by the float array's own value, so not even the first rate can be
    // stored behind it.
    create(ITP_PARSER_RECORD_SIZE + 72);  // the value fits, its floats do not
    const float rates[2] = {30, 60};
    Fields floats;
    field_encode_fixed16x16_vector(&floats.cursor, rates, 2);
    EXPECT_EQ(parse_one(response(1, 1630, floats.bytes())), ITP_PARSER_ERROR_BUFFER_TOO_SMALL);
}

TEST_F(Parser, OversizedAndBadPacketsCostOnlyThemselves) {
    Bytes big = response(1, 1100, {});
    // Bytes 20 to 23 are the big-endian payload length, so 40 00 00 00 announces 2^30 bytes. The
    // parser does not fail at once but waits for those bytes to go by.
    big[20] = 0x40;  // payload length 2^30, announced only
    big[21] = big[22] = big[23] = 0;
    EXPECT_EQ(parse_first(big), ITP_PARSER_ERROR_NEED_MORE_DATA);

    // The old parser would take anything fed to it next as part of the announced payload, so the
    // second half starts with a new one.
    create(4096);
    Bytes bad = response(1, 1000, hex("02 00 00 00 04 00 00 00 01"));
    // Byte 24 is the first one after the header, the first of the two prefix bytes that must be
    // zero.
    bad[24] = 0xFF;  // prefix
    const Bytes good = response(2, 1000, hex("02 00 00 00 04 00 00 00 01"));
    bad.insert(bad.end(), good.begin(), good.end());
    EXPECT_EQ(parse_first(bad), ITP_PARSER_ERROR_UNKNOWN);
    // The good packet was in the same block and is read without new data: the bad one was passed
    // over to its exact end.
    ASSERT_EQ(itp_parser_parse(parser, &package), ITP_PARSER_ERROR_NO_ERROR);
    EXPECT_EQ(package.transaction_id, 2u);
    EXPECT_EQ(package.values[0].data.u32, 1u);
}

TEST_F(Parser, LargePayloadComesFromTheCallersAllocatorAndGoesBack) {
    struct Counts {
        int allocs = 0, frees = 0;
    } counts;
    // The lambdas capture nothing, so they convert to the plain function pointers the parser
    // takes. The counters reach them through the context argument.
    auto alloc = [](void* c, uint32_t size) -> void* {
        ++static_cast<Counts*>(c)->allocs;
        return std::malloc(size);
    };
    auto release = [](void* c, void* memory) {
        ++static_cast<Counts*>(c)->frees;
        std::free(memory);
    };
    // Replaces the fixture's parser, which has no allocator, with one in the same region. TearDown
    // destroys the new one.
    itp_parser_destroy(parser);
    ASSERT_EQ(itp_parser_create(&parser, region.data(), 4096, nullptr, nullptr, alloc, release, &counts),
              ITP_PARSER_ERROR_NO_ERROR);
    const std::vector<uint8_t> image(5000, 7);
    // The blob field alone takes more than 5000 bytes, so the buffer is given a size that holds
    // it.
    Fields f(8192);
    field_encode_blob(&f.cursor, image.data(), 5000);
    ASSERT_EQ(parse_first(response(1, 5000, f.bytes())), ITP_PARSER_ERROR_NO_ERROR);
    EXPECT_EQ(package.values[0].data.blob.size, 5000u);
    // The last byte shows that the whole image arrived, not only its start.
    EXPECT_EQ(package.values[0].data.blob.data[4999], 7);
    EXPECT_EQ(counts.allocs, 1);
    EXPECT_EQ(counts.frees, 0);  // the payload stays until the next parse
    // This parse gives the payload back. It has to happen inside the test, because `counts` is
    // gone by the time TearDown destroys the parser.
    EXPECT_EQ(itp_parser_parse(parser, &package), ITP_PARSER_ERROR_NEED_MORE_DATA);
    EXPECT_EQ(counts.frees, 1);
}

TEST(ParserCreate, RegionSizeAndArguments) {
    // 1216 bytes, or 152 words, is the smallest region accepted; one byte less is refused.
    std::vector<uint64_t> region(1216 / 8);
    itp_parser_t* parser = nullptr;
    EXPECT_EQ(itp_parser_create(&parser, region.data(), 1215, nullptr, nullptr, nullptr, nullptr, nullptr),
              ITP_PARSER_ERROR_UNKNOWN);
    EXPECT_EQ(itp_parser_create(nullptr, region.data(), 1216, nullptr, nullptr, nullptr, nullptr, nullptr),
              ITP_PARSER_ERROR_UNKNOWN);
    EXPECT_EQ(itp_parser_create(&parser, reinterpret_cast<uint8_t*>(region.data()) + 1, 1215, nullptr, nullptr,
                                nullptr, nullptr, nullptr),
              ITP_PARSER_ERROR_UNKNOWN);
    ASSERT_EQ(itp_parser_create(&parser, region.data(), 1216, nullptr, nullptr, nullptr, nullptr, nullptr),
              ITP_PARSER_ERROR_NO_ERROR);
    // A missing package or parser is answered with an error, and the parser can still be destroyed
    // normally afterwards.
    EXPECT_EQ(itp_parser_parse(parser, nullptr), ITP_PARSER_ERROR_UNKNOWN);
    EXPECT_EQ(itp_parser_parse(nullptr, nullptr), ITP_PARSER_ERROR_UNKNOWN);
    EXPECT_EQ(itp_parser_destroy(parser), ITP_PARSER_ERROR_NO_ERROR);
}

TEST(ParserDefinitions, TableEntries) {
    itp_response_definition_t d;
    itp_response_definition(1400, &d);
    EXPECT_EQ(d.value_count, 8u);
    // Value types are listed in the order of the answer's fields, so entry 7 describes the eighth
    // and last one.
    EXPECT_EQ(d.value_types[7], ITP_VALUE_TYPE_POINT3D);
    itp_response_definition(2110, &d);
    ASSERT_EQ(d.value_count, 5u);
    EXPECT_EQ(d.value_ids[4], 39u);
    // `d` still holds the five values of 2110, so the 0 shows that the count is overwritten for an
    // operation without values.
    itp_response_definition(1010, &d);
    EXPECT_EQ(d.value_count, 0u);
}

TEST(Timesync, RequestsAndReplies) {
    uint8_t buffer[18];
    // The request takes 18 bytes. With a smaller buffer, or none, the return value of 0 says that
    // no request was made.
    EXPECT_EQ(itp_timesync_timestamp(5, buffer, 17), 0u);
    EXPECT_EQ(itp_timesync_timestamp(5, nullptr, 18), 0u);
    ASSERT_EQ(itp_timesync_version(9, buffer, 18), 18u);
    itp_timesync_packet_t packet{};
    ASSERT_EQ(itp_timesync_parse(buffer, 18, &packet), ITP_PARSER_ERROR_NO_ERROR);
    // The sequence number comes back as given, which lets a reply be matched to its request.
    EXPECT_EQ(packet.type, 2u);
    EXPECT_EQ(packet.sequence, 9u);

    // Makes a reply out of a request by filling in the times: seconds at byte 8, microseconds at
    // byte 12. They are copied in the machine's own byte order, unlike the big-endian words of the
    // packets above.
    ASSERT_EQ(itp_timesync_timestamp(6, buffer, 18), 18u);
    const uint32_t seconds = 5, micros = 250000;
    std::memcpy(buffer + 8, &seconds, 4);
    std::memcpy(buffer + 12, &micros, 4);
    ASSERT_EQ(itp_timesync_parse(buffer, 18, &packet), ITP_PARSER_ERROR_NO_ERROR);
    EXPECT_EQ(packet.seconds, 5u);
    EXPECT_EQ(packet.microseconds, 250000u);

    // A packet that is too short or has a wrong first byte is a protocol error, while a null
    // buffer is the caller's mistake and gets a different code.
    EXPECT_EQ(itp_timesync_parse(buffer, 17, &packet), ITP_PARSER_ERROR_PROTOCOL);
    buffer[0] = 3;
    EXPECT_EQ(itp_timesync_parse(buffer, 18, &packet), ITP_PARSER_ERROR_PROTOCOL);
    EXPECT_EQ(itp_timesync_parse(nullptr, 18, &packet), ITP_PARSER_ERROR_INVALID_PARAMETER);
}

}  // namespace
