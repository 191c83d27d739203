// Peeking at and skipping fields and whole nodes.
#include "modules/tracker/src/itp/field.h"
#include "modules/tracker/src/itp/internal/fields.h"

namespace irvos::itp {

// Skipping descends one level per nested prolog; the format sets no limit, so a payload of
// thousands of nested prologs would otherwise exhaust the stack.
bool skip_children(sbuff_t& s, uint32_t header, uint32_t depth) {
    if (depth > TREE_MAX_DEPTH) return false;
    const uint32_t children = FIELD_NODE_CHILD_COUNT(header);
    for (uint32_t i = 0; i < children; ++i) {
        if (!skip_field(s, depth)) return false;
    }
    return true;
}

// For a prolog the length word is read, but the header's child count decides how far to go.
bool skip_field(sbuff_t& s, uint32_t depth) {
    uint8_t type;
    uint32_t length;
    if (!get_u8(s, type) || !get_u32(s, length)) return false;
    if (type == FIELD_TYPE_PROLOG) {
        uint32_t header;
        return get_u32(s, header) && skip_children(s, header, depth + 1);
    }
    return take(s, length) != nullptr;
}

}  // namespace irvos::itp

using namespace irvos::itp;

extern "C" {

int field_peek_next(sbuff_t* cursor, field_peek_t* out) {
    *out = field_peek_t{};
    if (cursor->used < FIELD_MIN_SIZE) return -1;
    sbuff_t copy = *cursor;
    uint8_t type = 0;
    uint32_t length = 0, header = 0;
    get_u8(copy, type);
    get_u32(copy, length);
    out->type = type;
    if (type == FIELD_TYPE_PROLOG) {
        get_u32(copy, header);
        out->node_id = FIELD_NODE_ID(header);
        out->child_count = FIELD_NODE_CHILD_COUNT(header);
    }
    return 0;
}

int tree_skip_next(sbuff_t* cursor) { return skip_field(*cursor, 0) ? 0 : -1; }

int tree_node_skip_next(sbuff_t* cursor, uint32_t node_header) {
    return skip_children(*cursor, node_header, 1) ? 0 : -1;
}

}  // extern "C"
