// Node readers and writers: lists, rows, fixed-size nodes and configuration keys.
#include <gtest/gtest.h>

#include <cstring>

#include "modules/tracker/src/itp/tests/wire.h"
#include "modules/tracker/src/itp/tree.h"

namespace {

using irvos::itp::testing::Bytes;
using irvos::itp::testing::Fields;
using irvos::itp::testing::hex;

// Takes a non-const reference so that no temporary can be passed: the buffer is only borrowed, and
// decoded texts point into it, so the bytes must outlive both the cursor and the records read.
sbuff_t reader(Bytes& bytes) {
    sbuff_t s;
    sbuff_init_rd(&s, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return s;
}

TEST(TreeNodes, ListNeedsAtLeastItsAttribute) {
    // The prolog carries child count 1 and node id 0x0100, followed by a u32 field of 0x3039,
    // which is 12345. The attribute itself counts as a child, so one child means zero items.
    Bytes one = hex("05 00 00 00 04 00 01 01 00 02 00 00 00 04 00 00 30 39");
    sbuff_t s = reader(one);
    // Starting from 99 shows that the zero was written by the reader.
    uint32_t items = 99, attribute = 0;
    ASSERT_EQ(tree_decode_list(&s, &items, &attribute), 0);
    EXPECT_EQ(items, 0u);
    EXPECT_EQ(attribute, 12345u);

    // Same bytes with child count 0: there is no attribute to account for, so the reader refuses
    // the header although a u32 follows it.
    Bytes none = hex("05 00 00 00 04 00 00 01 00 02 00 00 00 04 00 00 30 39");
    s = reader(none);
    EXPECT_EQ(tree_decode_list(&s, &items, &attribute), -1);
}

TEST(TreeNodes, FixedNodesNeedTheWholeHeaderRowsOnlyTheId) {
    Bytes point = hex("05 00 00 00 04 00 04 1F 41");  // point3d id with four children
    sbuff_t s = reader(point);
    double x, y, z;
    EXPECT_EQ(tree_decode_point3d(&s, &x, &y, &z), -1);

    // Child count 0xFFF with no column behind it. The row reader consumes just the prolog, so it
    // succeeds and leaves the columns to its caller.
    Bytes row = hex("05 00 00 00 04 0F FF 0B B8");
    s = reader(row);
    uint32_t columns = 0;
    ASSERT_EQ(tree_decode_xds_row(&s, &columns), 0);
    EXPECT_EQ(columns, 0xFFFu);
}

TEST(TreeNodes, RecordsRoundTrip) {
    Fields f;
    // Initialisers follow the struct order, not the wire order: 3 is info, which is written after
    // both texts.
    const tree_xds_sttype_t sttype{1280, 3, "gaze", "data"};
    const tree_xds_stcol_t stcol{7, 8, 9, "validity", "u32"};
    const tree_extension_t extension{1, 2, 3, "lowblink"};
    const tree_keyvaluepair_t pair{5, "true"};
    ASSERT_EQ(tree_encode_xds_sttype(&f.cursor, &sttype), 0);
    ASSERT_EQ(tree_encode_xds_stcol(&f.cursor, &stcol), 0);
    ASSERT_EQ(tree_encode_extension(&f.cursor, &extension), 0);
    ASSERT_EQ(tree_encode_keyvaluepair(&f.cursor, &pair), 0);
    ASSERT_EQ(tree_encode_u32_pair(&f.cursor, 60, 120), 0);
    ASSERT_EQ(tree_encode_point2d(&f.cursor, 0.25, -0.5), 0);

    Bytes bytes = f.bytes();
    // Nodes carry no index, so the reads below must come in the order of the writes above.
    sbuff_t s = reader(bytes);
    tree_xds_sttype_t a{};
    tree_xds_stcol_t b{};
    tree_extension_t c{};
    tree_keyvaluepair_t d{};
    uint32_t first = 0, second = 0;
    double x = 0, y = 0;
    ASSERT_EQ(tree_decode_xds_sttype(&s, &a), 0);
    ASSERT_EQ(tree_decode_xds_stcol(&s, &b), 0);
    ASSERT_EQ(tree_decode_extension(&s, &c), 0);
    ASSERT_EQ(tree_decode_keyvaluepair(&s, &d), 0);
    ASSERT_EQ(tree_decode_u32_pair(&s, &first, &second), 0);
    ASSERT_EQ(tree_decode_point2d(&s, &x, &y), 0);
    EXPECT_EQ(a.xds_stream_id, 1280u);
    EXPECT_EQ(a.info, 3u);
    EXPECT_STREQ(a.second_text, "data");
    EXPECT_EQ(b.third_value, 9u);
    EXPECT_STREQ(b.first_text, "validity");
    EXPECT_EQ(c.third_value, 3u);
    EXPECT_STREQ(c.name, "lowblink");
    EXPECT_STREQ(d.value, "true");
    EXPECT_EQ(second, 120u);
    // Exact comparison works because -0.5 is a binary fraction that fixed point holds without
    // rounding.
    EXPECT_EQ(y, -0.5);
    // Nothing is left unread, so each reader consumed exactly what its writer produced.
    EXPECT_EQ(s.used, 0u);
}

TEST(TreeNodes, ConfigKeyValuesRoundTrip) {
    tree_confkey_t keys[5] = {};
    keys[0].value_type = TREE_CONFKEY_NONE;
    keys[1].value_type = TREE_CONFKEY_U32;
    keys[1].value.u32 = 7;
    keys[2].value_type = TREE_CONFKEY_S32;
    keys[2].value.s32 = -7;
    keys[3].value_type = TREE_CONFKEY_REAL;
    keys[3].value.real = 0.5;
    keys[4].value_type = TREE_CONFKEY_STRING;
    keys[4].value.string = "left";
    Fields f;
    for (tree_confkey_t& key : keys) {
        key.name = "key";
        key.fourth_value = 4;
        ASSERT_EQ(tree_encode_confkey(&f.cursor, &key), 0);
    }
    Bytes bytes = f.bytes();
    sbuff_t s = reader(bytes);
    for (const tree_confkey_t& key : keys) {
        SCOPED_TRACE(key.value_type);
        tree_confkey_t read{};
        ASSERT_EQ(tree_decode_confkey(&s, &read), 0);
        EXPECT_STREQ(read.name, "key");
        EXPECT_EQ(read.fourth_value, 4u);
        // Must match before the union is looked at, since it tells which member is live.
        ASSERT_EQ(read.value_type, key.value_type);
        // A decoded string points into the payload, so its text is compared, not its pointer. The
        // other kinds are compared over all eight bytes of the union, which relies on both records
        // starting from empty braces, as a u32 fills just four of them.
        if (key.value_type == TREE_CONFKEY_STRING) {
            EXPECT_STREQ(read.value.string, "left");
        } else {
            EXPECT_EQ(std::memcmp(&read.value, &key.value, 8), 0);
        }
    }
}

// Writes the four fixed children of a key. The count passed in includes them, so the caller still
// owes children - 4 fields: 5 promises one more, 6 two more.
void encode_key_head(sbuff_t* s, uint32_t children) {
    field_encode_prolog(s, FIELD_NODE_HEADER(children, TREE_NODE_CONFKEY));
    field_encode_string(s, "k");
    for (int i = 0; i < 3; ++i) field_encode_u32(s, 0);
}

TEST(TreeNodes, NestedConfigKeysAreConsumedAndLeaveNoValue) {
    Fields f;
    // Six children are the four fixed ones plus two nested keys, the first holding a u32 and the
    // second a point.
    encode_key_head(&f.cursor, 6);
    encode_key_head(&f.cursor, 5);
    field_encode_u32(&f.cursor, 1);
    encode_key_head(&f.cursor, 5);  // nested in turn: a key holding a point
    tree_encode_point3d(&f.cursor, 1, 2, 3);
    field_encode_u32(&f.cursor, 42);  // after the key
    Bytes bytes = f.bytes();
    sbuff_t s = reader(bytes);
    tree_confkey_t key{};
    ASSERT_EQ(tree_decode_confkey(&s, &key), 0);
    EXPECT_EQ(key.value_type, TREE_CONFKEY_NONE);
    uint32_t after = 0;
    // Reading 42 here shows that the cursor stopped right behind the outer key, with the point's
    // coordinates consumed too.
    ASSERT_EQ(field_decode_u32(&s, &after), 0);
    EXPECT_EQ(after, 42u);
}

TEST(TreeNodes, ConfigKeysNestedBeyondTheLimitFail) {
    Fields f(1 << 22);
    // Every key announces one extra child, which is the next key, so the nesting is 20000 levels
    // deep. At 46 bytes a head, plus 9 for the last value, that makes 920009 bytes.
    for (int i = 0; i < 20000; ++i) encode_key_head(&f.cursor, 5);
    field_encode_u32(&f.cursor, 1);
    Bytes bytes = f.bytes();
    sbuff_t s = reader(bytes);
    EXPECT_EQ(consume_config_key(&s), -1);
    // The failed call has moved the cursor, so the second entry point gets a fresh one.
    s = reader(bytes);
    tree_confkey_t key{};
    EXPECT_EQ(tree_decode_confkey(&s, &key), -1);
}

TEST(TreeNodes, ConfigKeyWithAnUnknownValueTypeFailsAfterTheFixedFields) {
    Fields f;
    tree_confkey_t key{};
    key.name = "k";
    // One past TREE_CONFKEY_STRING, the last known type.
    key.value_type = static_cast<tree_confkey_value_type_t>(5);
    EXPECT_EQ(tree_encode_confkey(&f.cursor, &key), -1);
    // Prolog 9 bytes, name 10, three u32 of 9 each: 46 bytes are written before the value type is
    // rejected.
    EXPECT_EQ(f.cursor.write_pos, 9u + 10u + 27u);
}

TEST(TreeNodes, CountsTheHeaderCannotHoldAreRefused) {
    Fields f;
    // 0xFFF items plus the attribute would be 0x1000 children, one more than fits. A row has no
    // attribute, so its first refused count is 0x1000 itself.
    EXPECT_EQ(tree_encode_list(&f.cursor, 0xFFF, 0), -1);
    EXPECT_EQ(tree_encode_xds_row(&f.cursor, 0x1000), -1);
    // Both counts are checked before anything is written, so a refusal leaves the output
    // untouched.
    EXPECT_EQ(f.cursor.write_pos, 0u);
}

}  // namespace
