// Readers and writers of the fixed-size nodes, lists, stream rows and stream columns.
#include "modules/tracker/src/itp/tree.h"
#include "modules/tracker/src/itp/internal/nodes.h"

using namespace irvos::itp;

namespace {

// Helpers below report success as true, while the C interface returns 0 or -1; every public
// function here converts through this one.
int result(bool ok) { return ok ? 0 : -1; }

bool write_prolog(sbuff_t& s, uint32_t header) { return write_u32_field(s, FIELD_TYPE_PROLOG, header); }
bool write_u32(sbuff_t& s, uint32_t v) { return write_u32_field(s, FIELD_TYPE_U32, v); }
// Doubles travel as a 64-bit fixed-point code and floats as a 32-bit one. The field type differs
// too, so a reader of one form does not match the other.
bool write_f22x42(sbuff_t& s, double v) { return write_u64_field(s, FIELD_TYPE_FIXED22X42, fixed22x42_code(v)); }
bool write_f16x16(sbuff_t& s, float v) { return write_u32_field(s, FIELD_TYPE_FIXED16X16, fixed16x16_code(v)); }
// The string encoder returns 0 on success, hence the comparison to fit the bool helpers.
bool write_text(sbuff_t& s, const char* text) { return field_encode_string(&s, text) == 0; }
bool read_u32(sbuff_t& s, uint32_t& v) { return read_u32_field(s, FIELD_TYPE_U32, v); }

// Twelve bits of child count, 4095 at most.
constexpr uint32_t kMaxChildren = 0xFFF;
// Child count in the upper half, node id in the lower: (4 << 16) + 5001 = 267145. Writer and
// reader share each of these constants, so a changed layout has to change both sides together with
// the count.
constexpr uint32_t kSttypeHeader = FIELD_NODE_HEADER(4, TREE_NODE_XDS_STTYPE);
constexpr uint32_t kStcolHeader = FIELD_NODE_HEADER(5, TREE_NODE_XDS_STCOL);
constexpr uint32_t kExtensionHeader = FIELD_NODE_HEADER(4, TREE_NODE_EXTENSION);
constexpr uint32_t kKeyValueHeader = FIELD_NODE_HEADER(2, TREE_NODE_KEYVALUEPAIR);

}  // namespace

extern "C" {

// The header holds at most 0xFFF children; a larger count would corrupt the node id bits.
int tree_encode_list(sbuff_t* cursor, uint32_t item_count, uint32_t attribute) {
    // The attribute takes one child, so 0xFFE items is the largest list: it gives 0xFFF children.
    if (item_count >= kMaxChildren) return -1;
    // The attribute is attempted only once the prolog is written. The items are the caller's to
    // write afterwards, exactly item_count of them.
    return result(write_prolog(*cursor, FIELD_NODE_HEADER(item_count + 1, TREE_NODE_LIST)) &&
                  write_u32(*cursor, attribute));
}

int tree_decode_list(sbuff_t* cursor, uint32_t* out_item_count, uint32_t* out_attribute) {
    uint32_t header;
    // Any child count passes this check; only the node id has to match.
    if (!read_prolog_with_id(*cursor, TREE_NODE_LIST, header)) return -1;
    const uint32_t children = FIELD_NODE_CHILD_COUNT(header);
    // Without this check, children - 1 would wrap to 0xFFFFFFFF items. Neither output has been
    // written at this point.
    if (children == 0) return -1;
    *out_item_count = children - 1;
    // The item count is already stored here, so after a failure it may be set while the attribute
    // is not.
    return result(read_u32(*cursor, *out_attribute));
}

int tree_encode_xds_row(sbuff_t* cursor, uint32_t column_count) {
    // Columns are the only children of a row, so 0xFFF itself is allowed, unlike for a list.
    if (column_count > kMaxChildren) return -1;
    return result(write_prolog(*cursor, FIELD_NODE_HEADER(column_count, TREE_NODE_XDS_ROW)));
}

int tree_decode_xds_row(sbuff_t* cursor, uint32_t* out_column_count) {
    // Only the prolog is consumed. The caller then reads the announced number of columns from the
    // same cursor.
    return result(read_xds_row(*cursor, *out_column_count));
}

int tree_encode_xds_column(sbuff_t* cursor, uint32_t column_id) {
    // Writes the column's prolog and id; the value is a field or node the caller must encode next,
    // as a column is not complete without it.
    return result(write_prolog(*cursor, kColumnHeader) && write_u32(*cursor, column_id));
}

int tree_decode_xds_column(sbuff_t* cursor, uint32_t* out_column_id) {
    // Leaves the cursor at the column's value, whose form the caller has to know or find out from
    // the id.
    return result(read_xds_column(*cursor, *out_column_id));
}

int tree_encode_u32_pair(sbuff_t* cursor, uint32_t first, uint32_t second) {
    // A failed prolog ends the call at once, because values without their header would be read as
    // unrelated fields.
    if (!write_prolog(*cursor, kU32PairHeader)) return -1;
    // Kept in separate variables so that the second write happens even if the first failed;
    // joining the calls with && would skip it.
    const bool ok_first = write_u32(*cursor, first);
    const bool ok_second = write_u32(*cursor, second);
    return result(ok_first && ok_second);
}

int tree_decode_u32_pair(sbuff_t* cursor, uint32_t* out_first, uint32_t* out_second) {
    return result(read_u32_pair(*cursor, *out_first, *out_second));
}

int tree_encode_point2d(sbuff_t* cursor, double x, double y) {
    if (!write_prolog(*cursor, kPoint2dHeader)) return -1;
    // Declared one after the other to fix the wire order: x goes before y.
    const bool ok_x = write_f22x42(*cursor, x);
    const bool ok_y = write_f22x42(*cursor, y);
    return result(ok_x && ok_y);
}

int tree_decode_point2d(sbuff_t* cursor, double* x, double* y) { return result(read_point2d(*cursor, *x, *y)); }

int tree_encode_point3d(sbuff_t* cursor, double x, double y, double z) {
    // Three children, so the reader refuses a node with the same id but four.
    if (!write_prolog(*cursor, kPoint3dHeader)) return -1;
    const bool ok_x = write_f22x42(*cursor, x);
    const bool ok_y = write_f22x42(*cursor, y);
    const bool ok_z = write_f22x42(*cursor, z);
    return result(ok_x && ok_y && ok_z);
}

int tree_decode_point3d(sbuff_t* cursor, double* x, double* y, double* z) {
    return result(read_point3d(*cursor, *x, *y, *z));
}

int tree_encode_point3d_f(sbuff_t* cursor, float x, float y, float z) {
    // Has a header of its own, so the two point3d forms are not interchangeable: what is written
    // here must be read by tree_decode_point3d_f.
    if (!write_prolog(*cursor, kPoint3dFHeader)) return -1;
    const bool ok_x = write_f16x16(*cursor, x);
    const bool ok_y = write_f16x16(*cursor, y);
    const bool ok_z = write_f16x16(*cursor, z);
    return result(ok_x && ok_y && ok_z);
}

int tree_decode_point3d_f(sbuff_t* cursor, float* x, float* y, float* z) {
    return result(read_point3d_f(*cursor, *x, *y, *z));
}

int tree_encode_xds_sttype(sbuff_t* cursor, const tree_xds_sttype_t* r) {
    if (!write_prolog(*cursor, kSttypeHeader)) return -1;
    // Wire order differs from struct order, as info comes last: {1280, 3, "gaze", "data"} is
    // written as 1280, "gaze", "data", 3. The braced list guarantees that order of calls.
    const bool ok[] = {write_u32(*cursor, r->xds_stream_id), write_text(*cursor, r->first_text),
                       write_text(*cursor, r->second_text), write_u32(*cursor, r->info)};
    return result(ok[0] && ok[1] && ok[2] && ok[3]);
}

int tree_decode_xds_sttype(sbuff_t* cursor, tree_xds_sttype_t* r) {
    sbuff_t& s = *cursor;
    // The whole header is compared, so a node with the right id but five children fails here and
    // the record stays unchanged.
    if (!read_exact_prolog(s, kSttypeHeader)) return -1;
    // Must mirror the order in the writer above. The two texts become pointers into the payload,
    // so the record is usable only as long as the payload is.
    const bool ok[] = {read_u32(s, r->xds_stream_id), read_string_field(s, r->first_text),
                       read_string_field(s, r->second_text), read_u32(s, r->info)};
    return result(ok[0] && ok[1] && ok[2] && ok[3]);
}

int tree_encode_xds_stcol(sbuff_t* cursor, const tree_xds_stcol_t* r) {
    if (!write_prolog(*cursor, kStcolHeader)) return -1;
    // Both texts sit between the first number and the other two: {7, 8, 9, "validity", "u32"} is
    // written as 7, "validity", "u32", 8, 9.
    const bool ok[] = {write_u32(*cursor, r->column_id), write_text(*cursor, r->first_text),
                       write_text(*cursor, r->second_text), write_u32(*cursor, r->second_value),
                       write_u32(*cursor, r->third_value)};
    return result(ok[0] && ok[1] && ok[2] && ok[3] && ok[4]);
}

int tree_decode_xds_stcol(sbuff_t* cursor, tree_xds_stcol_t* r) {
    sbuff_t& s = *cursor;
    if (!read_exact_prolog(s, kStcolHeader)) return -1;
    // After a failure some members may hold new values and others old ones, so the record counts
    // only when 0 is returned.
    const bool ok[] = {read_u32(s, r->column_id), read_string_field(s, r->first_text),
                       read_string_field(s, r->second_text), read_u32(s, r->second_value),
                       read_u32(s, r->third_value)};
    return result(ok[0] && ok[1] && ok[2] && ok[3] && ok[4]);
}

int tree_encode_extension(sbuff_t* cursor, const tree_extension_t* r) {
    if (!write_prolog(*cursor, kExtensionHeader)) return -1;
    // The name is the third child, ahead of third_value: {1, 2, 3, "lowblink"} is written as 1, 2,
    // "lowblink", 3.
    const bool ok[] = {write_u32(*cursor, r->first_value), write_u32(*cursor, r->second_value),
                       write_text(*cursor, r->name), write_u32(*cursor, r->third_value)};
    return result(ok[0] && ok[1] && ok[2] && ok[3]);
}

int tree_decode_extension(sbuff_t* cursor, tree_extension_t* r) {
    sbuff_t& s = *cursor;
    if (!read_exact_prolog(s, kExtensionHeader)) return -1;
    // Swapping the last two reads would ask for a u32 where the name lies, although the struct
    // lists third_value first.
    const bool ok[] = {read_u32(s, r->first_value), read_u32(s, r->second_value),
                       read_string_field(s, r->name), read_u32(s, r->third_value)};
    return result(ok[0] && ok[1] && ok[2] && ok[3]);
}

int tree_encode_keyvaluepair(sbuff_t* cursor, const tree_keyvaluepair_t* r) {
    if (!write_prolog(*cursor, kKeyValueHeader)) return -1;
    // Key before value; the value is always text, so even a flag such as "true" travels as a
    // string.
    const bool ok_key = write_u32(*cursor, r->key);
    const bool ok_value = write_text(*cursor, r->value);
    return result(ok_key && ok_value);
}

int tree_decode_keyvaluepair(sbuff_t* cursor, tree_keyvaluepair_t* r) {
    sbuff_t& s = *cursor;
    if (!read_exact_prolog(s, kKeyValueHeader)) return -1;
    const bool ok_key = read_u32(s, r->key);
    // Attempted even after a bad key. The value is not copied: it points into the payload.
    const bool ok_value = read_string_field(s, r->value);
    return result(ok_key && ok_value);
}

#if defined(IRVOS_PLATMOD_BUILD)
int tree_encode_led_conf(sbuff_t* cursor, const tree_led_conf_t* r) {
    if (!write_prolog(*cursor, kLedConfHeader)) return -1;
    // Three u32 and then a 16x16 fixed-point number, the one child with a different field type.
    const bool ok[] = {write_u32(*cursor, r->first), write_u32(*cursor, r->second), write_u32(*cursor, r->third),
                       write_f16x16(*cursor, r->value)};
    return result(ok[0] && ok[1] && ok[2] && ok[3]);
}

int tree_decode_led_conf(sbuff_t* cursor, tree_led_conf_t* r) {
    // The shared reader takes the members one by one in wire order, which here equals the struct
    // order.
    return result(read_led_conf(*cursor, r->first, r->second, r->third, r->value));
}
#endif

}  // extern "C"
