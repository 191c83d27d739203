// Configuration keys: a name, three u32, then nothing, one value, or nested keys.
#include "modules/tracker/src/itp/internal/nodes.h"
#include "modules/tracker/src/itp/tree.h"

using namespace irvos::itp;

namespace {

// These are included in the header's child count, so extra children start at index 4.
constexpr uint32_t kFixedChildren = 4;  // name and three u32

// Reads the prolog, the name and the three u32; hands out the child count. All four fields
// are read even after one failed.
bool read_key_head(sbuff_t& s, tree_confkey_t& key, uint32_t& children) {
    uint32_t header;
    if (!read_prolog_with_id(s, TREE_NODE_CONFKEY, header)) return false;
    children = FIELD_NODE_CHILD_COUNT(header);
    // A braced list is evaluated left to right, which keeps the reads in wire order; chaining them
    // with && would stop at the first failure.
    const bool ok[] = {read_string_field(s, key.name), read_u32_field(s, FIELD_TYPE_U32, key.second_value),
                       read_u32_field(s, FIELD_TYPE_U32, key.third_value),
                       read_u32_field(s, FIELD_TYPE_U32, key.fourth_value)};
    return ok[0] && ok[1] && ok[2] && ok[3];
}

// Keys nest one level per nested key; the depth is capped so that a hostile payload cannot
// exhaust the stack.
bool consume_key(sbuff_t& s, uint32_t depth) {
    // Checked before any byte is read. A key at exactly TREE_MAX_DEPTH is still accepted.
    if (depth > TREE_MAX_DEPTH) return false;
    // Scratch record: its contents are dropped when the call returns.
    tree_confkey_t key{};
    uint32_t children;
    if (!read_key_head(s, key, children)) return false;
    // With six children this runs for i = 4 and 5; with four or fewer it does not run.
    for (uint32_t i = kFixedChildren; i < children; ++i) {
        field_peek_t next;
        if (field_peek_next(&s, &next) != 0) return false;
        const bool nested = next.type == FIELD_TYPE_PROLOG && next.node_id == TREE_NODE_CONFKEY;
        // Only nested keys recurse here with a deeper level. Other fields, including nodes such as
        // a point, are skipped whole.
        if (!(nested ? consume_key(s, depth + 1) : skip_field(s, depth))) return false;
    }
    return true;
}

}  // namespace

extern "C" {

int tree_encode_confkey(sbuff_t* cursor, const tree_confkey_t* r) {
    sbuff_t& s = *cursor;
    // An unknown type also counts as having a value, so its header announces five children before
    // the switch rejects it.
    const bool has_value = r->value_type != TREE_CONFKEY_NONE;
    if (!write_u32_field(s, FIELD_TYPE_PROLOG, FIELD_NODE_HEADER(has_value ? 5 : 4, TREE_NODE_CONFKEY))) return -1;
    const bool ok[] = {field_encode_string(&s, r->name) == 0, write_u32_field(s, FIELD_TYPE_U32, r->second_value),
                       write_u32_field(s, FIELD_TYPE_U32, r->third_value),
                       write_u32_field(s, FIELD_TYPE_U32, r->fourth_value)};
    bool ok_value = true;
    // Reached even when a fixed field failed; the return value combines all five outcomes.
    switch (r->value_type) {
        case TREE_CONFKEY_NONE: break;
        case TREE_CONFKEY_U32: ok_value = field_encode_u32(&s, r->value.u32) == 0; break;
        case TREE_CONFKEY_S32: ok_value = field_encode_s32(&s, r->value.s32) == 0; break;
        case TREE_CONFKEY_REAL: ok_value = field_encode_fixed22x42(&s, r->value.real) == 0; break;
        case TREE_CONFKEY_STRING: ok_value = field_encode_string(&s, r->value.string) == 0; break;
        // No fifth field is written, so the output then ends in an incomplete key.
        default: ok_value = false; break;
    }
    return ok[0] && ok[1] && ok[2] && ok[3] && ok_value ? 0 : -1;
}

int tree_decode_confkey(sbuff_t* cursor, tree_confkey_t* r) {
    sbuff_t& s = *cursor;
    // Set first, so that a key without a value, a nested one or an early failure reports no value.
    // The union must not be read in those cases.
    r->value_type = TREE_CONFKEY_NONE;
    uint32_t children;
    if (!read_key_head(s, *r, children)) return -1;
    if (children <= kFixedChildren) return 0;
    field_peek_t next;
    if (field_peek_next(&s, &next) != 0) return -1;
    // The wire holds no separate value type: the type of the fifth field decides it. value_type is
    // set before the value is decoded, so the value counts only if 0 is returned.
    switch (next.type) {
        case FIELD_TYPE_S32:
            r->value_type = TREE_CONFKEY_S32;
            return field_decode_s32(&s, &r->value.s32);
        case FIELD_TYPE_U32:
            r->value_type = TREE_CONFKEY_U32;
            return field_decode_u32(&s, &r->value.u32);
        case FIELD_TYPE_FIXED22X42:
            r->value_type = TREE_CONFKEY_REAL;
            return field_decode_fixed22x42(&s, &r->value.real);
        case FIELD_TYPE_STRING:
            r->value_type = TREE_CONFKEY_STRING;
            return field_decode_string(&s, &r->value.string);
        case FIELD_TYPE_PROLOG:
            // Directly under the outer key a node must be another key; a point, for example, is
            // accepted only inside a nested key.
            if (next.node_id != TREE_NODE_CONFKEY) return -1;
            for (uint32_t i = kFixedChildren; i < children; ++i) {
                // Starts at 1 because the outer key is level 0. consume_key also checks the node
                // id, so every further child must be a key as well.
                if (!consume_key(s, 1)) return -1;
            }
            return 0;
        default:
            return -1;
    }
}

// The key itself is level 0, which gives the same nesting limit as tree_decode_confkey.
int consume_config_key(sbuff_t* cursor) { return consume_key(*cursor, 0) ? 0 : -1; }

}  // extern "C"
