// The field codec: golden encodings, decoding rules, peeking and skipping.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "modules/tracker/src/itp/field.h"
#include "modules/tracker/src/itp/tests/wire.h"
#include "modules/tracker/src/itp/tree.h"

namespace {

using irvos::itp::testing::Bytes;
using irvos::itp::testing::hex;
using irvos::itp::testing::to_hex;

// Checks the field and tree codec against literal wire bytes and by writing and reading through
// one cursor. The bytes show the layout: a type byte, a four-byte big-endian length, then the
// payload. The golden table fixes the encoders' output; the later tests cover how decoders, peek
// and skip move the cursor and what they do with wrong types, wrong lengths, excessive counts and
// deep nesting. Each test binds its own cursor to a local buffer, so no state passes between
// tests.
struct GoldenCase {
    const char* name;
    std::function<int(sbuff_t*)> encode;
    const char* bytes;
};

TEST(FieldCodec, EncodesGoldenBytes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A length counts the payload only, including any inner count: the empty string has length 4
    // for its zero count, and "ab" has 6. The blob with a null source still announces length 7 (4
    // + 3) but writes just its nine header bytes. The values 32768 and 2^21 are the first ones
    // above the two fixed-point ranges, so they give the same code as NaN.
    const GoldenCase cases[] = {
        {"u32", [](sbuff_t* s) { return field_encode_u32(s, 0x01020304); }, "02 00 00 00 04 01 02 03 04"},
        {"s32 -2", [](sbuff_t* s) { return field_encode_s32(s, -2); }, "01 00 00 00 04 FF FF FF FE"},
        {"s64", [](sbuff_t* s) { return field_encode_s64(s, -1); }, "06 00 00 00 08 FF FF FF FF FF FF FF FF"},
        {"u64", [](sbuff_t* s) { return field_encode_u64(s, 0x0102030405060708); },
         "07 00 00 00 08 01 02 03 04 05 06 07 08"},
        {"empty string", [](sbuff_t* s) { return field_encode_string(s, ""); }, "14 00 00 00 04 00 00 00 00"},
        {"string", [](sbuff_t* s) { return field_encode_string(s, "ab"); }, "14 00 00 00 06 00 00 00 02 61 62"},
        {"blob", [](sbuff_t* s) { return field_encode_blob(s, "\x01\x02", 2); }, "15 00 00 00 06 00 00 00 02 01 02"},
        {"blob header only", [](sbuff_t* s) { return field_encode_blob(s, nullptr, 3); },
         "15 00 00 00 07 00 00 00 03"},
        {"fixed16x16 0.1", [](sbuff_t* s) { return field_encode_fixed16x16(s, 0.1f); }, "03 00 00 00 04 00 00 19 99"},
        {"fixed16x16 1.5", [](sbuff_t* s) { return field_encode_fixed16x16(s, 1.5f); }, "03 00 00 00 04 00 01 80 00"},
        {"fixed16x16 -1.5", [](sbuff_t* s) { return field_encode_fixed16x16(s, -1.5f); },
         "03 00 00 00 04 FF FE 80 00"},
        {"fixed16x16 NaN", [nan](sbuff_t* s) { return field_encode_fixed16x16(s, nan); }, "03 00 00 00 04 80 00 00 00"},
        {"fixed16x16 32768", [](sbuff_t* s) { return field_encode_fixed16x16(s, 32768.0f); },
         "03 00 00 00 04 80 00 00 00"},
        {"fixed16x16 -1e30", [](sbuff_t* s) { return field_encode_fixed16x16(s, -1e30f); },
         "03 00 00 00 04 80 00 00 00"},
        {"fixed22x42 0.1", [](sbuff_t* s) { return field_encode_fixed22x42(s, 0.1); },
         "04 00 00 00 08 00 00 00 66 66 66 66 66"},
        {"fixed22x42 1.0", [](sbuff_t* s) { return field_encode_fixed22x42(s, 1.0); },
         "04 00 00 00 08 00 00 04 00 00 00 00 00"},
        {"fixed22x42 -0.5", [](sbuff_t* s) { return field_encode_fixed22x42(s, -0.5); },
         "04 00 00 00 08 FF FF FE 00 00 00 00 00"},
        {"fixed22x42 NaN", [](sbuff_t* s) { return field_encode_fixed22x42(s, std::nan("")); },
         "04 00 00 00 08 80 00 00 00 00 00 00 00"},
        {"fixed22x42 2^21", [](sbuff_t* s) { return field_encode_fixed22x42(s, 2097152.0); },
         "04 00 00 00 08 80 00 00 00 00 00 00 00"},
        {"fixed22x42 inf", [](sbuff_t* s) { return field_encode_fixed22x42(s, -HUGE_VAL); },
         "04 00 00 00 08 80 00 00 00 00 00 00 00"},
        {"u32 vector", [](sbuff_t* s) { return field_encode_u32_vector(s, nullptr, 0); }, "17 00 00 00 04 00 00 00 00"},
        {"string vector",
         [](sbuff_t* s) {
             // The length 0x0D is 4 for the element count, 5 for "a" with its own count, and 4 for
             // the empty string, which still takes a count.
             const char* texts[] = {"a", ""};
             return field_encode_string_vector(s, texts, 2);
         },
         "1A 00 00 00 0D 00 00 00 02 00 00 00 01 61 00 00 00 00"},
        {"point3d_f node", [](sbuff_t* s) { return tree_encode_point3d_f(s, 1.5f, -1.5f, 0.25f); },
         "05 00 00 00 04 00 03 1F 42 03 00 00 00 04 00 01 80 00 03 00 00 00 04 FF FE 80 00 03 00 00 00 04 00 00 40 00"},
    };
    for (const GoldenCase& c : cases) {
        // Adds the case name to a failure message, since all cases share the same assertions.
        SCOPED_TRACE(c.name);
        uint8_t buffer[64];
        sbuff_t s;
        sbuff_init_wr(&s, buffer, sizeof buffer);
        // A failed ASSERT leaves the whole test, so the remaining cases do not run.
        ASSERT_EQ(c.encode(&s), 0);
        // The expected text goes through hex and to_hex so that both sides have the same format.
        // Using write_pos as the length also catches an encoder that writes too few or too many
        // bytes.
        EXPECT_EQ(to_hex(buffer, s.write_pos), to_hex(hex(c.bytes)));
    }
}

TEST(FieldCodec, FixedPointReadsBackTheTruncatedCode) {
    uint8_t buffer[32];
    sbuff_t s;
    sbuff_init_wr(&s, buffer, sizeof buffer);
    // Both fields go into one buffer and are read back in the same order through the same cursor,
    // without binding it again: reading starts at offset 0, whatever has been written.
    field_encode_fixed16x16(&s, 0.1f);
    field_encode_fixed22x42(&s, -0.5);
    float f;
    double d;
    ASSERT_EQ(field_decode_fixed16x16(&s, &f), 0);
    ASSERT_EQ(field_decode_fixed22x42(&s, &d), 0);
    // 0.1 x 65536 is 6553.6, cut to 6553, so the value read back is slightly below 0.1. In
    // contrast, -0.5 is exactly -2^41 in 22.42 and returns unchanged.
    EXPECT_EQ(f, 6553.0f / 65536.0f);
    EXPECT_EQ(d, -0.5);
}

TEST(FieldCodec, WrongLengthFailsQuietlyAfterConsumingTypeAndLength) {
    // The type is right for a u32, but the length says 8 where a u32 has 4.
    Bytes bytes = hex("02 00 00 00 08 01 02 03 04 05 06 07 08");
    sbuff_t s;
    sbuff_init_rd(&s, bytes.data(), static_cast<uint32_t>(bytes.size()));
    uint32_t v;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(field_decode_u32(&s, &v), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // One type byte and four length bytes are consumed; the payload stays unread, so after a
    // failure the cursor is not back at the start of the field.
    EXPECT_EQ(s.read_pos, 5u);
}

TEST(FieldCodec, WrongTypePrintsTheMismatch) {
    // A well-formed u32 field, type 2, is read as an s32, type 1. Unlike a wrong length, this
    // mismatch is reported on stdout, and the exact text is checked.
    Bytes bytes = hex("02 00 00 00 04 01 02 03 04");
    sbuff_t s;
    sbuff_init_rd(&s, bytes.data(), static_cast<uint32_t>(bytes.size()));
    int32_t v;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(field_decode_s32(&s, &v), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "E: Expected field type 1, but got 2\n");
}

TEST(FieldCodec, VectorBeyondCapacityDeliversThePrefixAndEndsAfterTheField) {
    const uint32_t values[] = {1, 2, 3, 4, 5};
    uint8_t buffer[64];
    sbuff_t s;
    sbuff_init_wr(&s, buffer, sizeof buffer);
    ASSERT_EQ(field_encode_u32_vector(&s, values, 5), 0);
    uint32_t out[3] = {};
    uint32_t count = 0;
    // The output holds 3 of the 5 values. This is a success with count 3, not an error, so a
    // caller cannot tell from the result that values were dropped.
    ASSERT_EQ(field_decode_u32_vector(&s, out, &count, 3), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(out[2], 3u);
    // The two values that were not delivered are consumed as well, so the next read would start at
    // the following field.
    EXPECT_EQ(s.used, 0u);
}

TEST(FieldCodec, VectorCountBeyondTheBytesFails) {
    // The length 12 leaves room for two elements after the count, while the count claims
    // 0xFFFFFFFF. In 32-bit arithmetic 4 + 4 x 0xFFFFFFFF wraps to 0, so a size check has to avoid
    // that product.
    Bytes bytes = hex("17 00 00 00 0C FF FF FF FF 00 00 00 01 00 00 00 02");
    sbuff_t s;
    sbuff_init_rd(&s, bytes.data(), static_cast<uint32_t>(bytes.size()));
    uint32_t out[10];
    uint32_t count;
    EXPECT_EQ(field_decode_u32_vector(&s, out, &count, 10), -1);
    EXPECT_EQ(field_decode_u32_vector(&s, out, &count, 0), -1);
}

TEST(FieldCodec, StringVectorOverCapacityFailsAndEmptySucceeds) {
    const char* eleven[11] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"};
    uint8_t buffer[256];
    sbuff_t s;
    sbuff_init_wr(&s, buffer, sizeof buffer);
    ASSERT_EQ(field_encode_string_vector(&s, eleven, 11), 0);
    ASSERT_EQ(field_encode_string_vector(&s, eleven, 0), 0);
    const char* out[10];
    uint32_t count = 0;
    EXPECT_EQ(field_decode_string_vector(&s, out, &count, 10), -1);
    // The count from the wire is reported even though decoding fails, unlike the u32 vector, which
    // delivers a prefix.
    EXPECT_EQ(count, 11u);

    // Binds the cursor to the second field alone. The first takes 5 header bytes, 4 for the count
    // and 11 x 5 for the strings, 64 in all; the empty vector after it is 9 bytes long.
    sbuff_init_rd(&s, buffer + 9 + 11 * 5, 9);
    EXPECT_EQ(field_decode_string_vector(&s, out, &count, 10), 0);
    EXPECT_EQ(count, 0u);
}

TEST(FieldCodec, StringIsTerminatedInPlaceEvenAtTheEndOfTheBuffer) {
    Bytes bytes = hex("14 00 00 00 07 00 00 00 03 61 62 63");
    sbuff_t s;
    sbuff_init_rd(&s, bytes.data(), static_cast<uint32_t>(bytes.size()));
    const char* text = nullptr;
    ASSERT_EQ(field_decode_string(&s, &text), 0);
    EXPECT_STREQ(text, "abc");
    // The characters arrive at offset 9 but the result starts at 8, over the last byte of the
    // count. That makes room for the terminator at offset 11, the final byte of the buffer. The
    // decoder therefore changes its input, and the text lives only as long as that buffer.
    EXPECT_EQ(text, reinterpret_cast<const char*>(bytes.data()) + 8);
    EXPECT_EQ(s.used, 0u);

    // The string count says 4, but the field and the buffer hold only three characters.
    Bytes longer = hex("14 00 00 00 07 00 00 00 04 61 62 63");
    sbuff_init_rd(&s, longer.data(), static_cast<uint32_t>(longer.size()));
    EXPECT_EQ(field_decode_string(&s, &text), -1);
}

TEST(FieldCodec, PeekNeedsNineBytesAndDoesNotMove) {
    // The header 0xF0051770 splits into four ignored bits, twelve bits of child count (0x005) and
    // sixteen bits of node id (0x1770).
    Bytes bytes = hex("05 00 00 00 04 F0 05 17 70");
    sbuff_t s;
    field_peek_t peek;
    // Eight bytes hold the type, the length and only three of the four header bytes.
    sbuff_init_rd(&s, bytes.data(), 8);
    EXPECT_EQ(field_peek_next(&s, &peek), -1);
    sbuff_init_rd(&s, bytes.data(), 9);
    ASSERT_EQ(field_peek_next(&s, &peek), 0);
    EXPECT_EQ(peek.type, FIELD_TYPE_PROLOG);
    EXPECT_EQ(peek.node_id, 6000);  // the high four bits of the header are ignored
    EXPECT_EQ(peek.child_count, 5);
    EXPECT_EQ(s.read_pos, 0u);
}

TEST(FieldCodec, SkipPassesAWholeListOfPoints) {
    uint8_t buffer[256];
    sbuff_t s;
    sbuff_init_wr(&s, buffer, sizeof buffer);
    tree_encode_list(&s, 3, 7);
    for (int i = 0; i < 3; ++i) tree_encode_point3d(&s, 1, 2, 3);
    // A marker after the list: it reads back as 99 only if the skip stops exactly at the list's
    // end.
    field_encode_u32(&s, 99);
    ASSERT_EQ(tree_skip_next(&s), 0);
    EXPECT_EQ(s.read_pos, 162u);
    uint32_t after;
    ASSERT_EQ(field_decode_u32(&s, &after), 0);
    EXPECT_EQ(after, 99u);
}

// Each level is a prolog of a node with one child: the next level.
Bytes nested_prologs(uint32_t levels) {
    Bytes out;
    for (uint32_t i = 0; i < levels; ++i) {
        // The header 0x00010001 means one child and node id 1.
        const Bytes level = hex("05 00 00 00 04 00 01 00 01");
        out.insert(out.end(), level.begin(), level.end());
    }
    // A plain u32 serves as the one child of the innermost node, so the data is complete at any
    // depth and a refusal cannot come from missing bytes.
    const Bytes leaf = hex("02 00 00 00 04 00 00 00 00");
    out.insert(out.end(), leaf.begin(), leaf.end());
    return out;
}

TEST(FieldCodec, SkipRefusesNestingDeeperThanTheLimit) {
    Bytes fits = nested_prologs(TREE_MAX_DEPTH);
    sbuff_t s;
    sbuff_init_rd(&s, fits.data(), static_cast<uint32_t>(fits.size()));
    EXPECT_EQ(tree_skip_next(&s), 0);
    EXPECT_EQ(s.used, 0u);

    // 100000 levels of 9 bytes and the leaf make 900009 well-formed bytes, so depth is the only
    // reason to refuse them.
    Bytes hostile = nested_prologs(100000);
    sbuff_init_rd(&s, hostile.data(), static_cast<uint32_t>(hostile.size()));
    EXPECT_EQ(tree_skip_next(&s), -1);
}

TEST(FieldCodec, WriteThatDoesNotFitLeavesTheBufferUnchanged) {
    // The type byte alone would fit in three bytes, so the intact 0xAA pattern shows that a
    // nine-byte field is written whole or not at all.
    uint8_t buffer[3] = {0xAA, 0xAA, 0xAA};
    sbuff_t s;
    sbuff_init_wr(&s, buffer, sizeof buffer);
    EXPECT_EQ(field_encode_u32(&s, 1), -1);
    EXPECT_EQ(s.write_pos, 0u);
    EXPECT_EQ(to_hex(buffer, 3), "AA AA AA");
}

}  // namespace
