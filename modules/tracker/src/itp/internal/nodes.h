// Inline node readers for the hot paths (stream rows, responses); tree_decode_ wraps them.
#pragma once

#include "modules/tracker/src/itp/internal/fields.h"

namespace irvos::itp {

// Each reader checks a node's prolog first and then takes the children in wire order from the same
// sbuff_t, so calls have to follow the order of the payload. The point, pair and LED readers
// accept one exact header, child count included, while read_xds_row matches the node id alone and
// passes the child count on. A row is read with read_xds_row, then read_xds_column for a column,
// followed by that column's value, which the caller reads itself. Outputs are meaningful only
// after a true result.
inline constexpr uint32_t kPoint2dHeader = FIELD_NODE_HEADER(2, TREE_NODE_POINT2D);
inline constexpr uint32_t kPoint3dHeader = FIELD_NODE_HEADER(3, TREE_NODE_POINT3D);
inline constexpr uint32_t kPoint3dFHeader = FIELD_NODE_HEADER(3, TREE_NODE_POINT3D_F);
inline constexpr uint32_t kColumnHeader = FIELD_NODE_HEADER(2, TREE_NODE_XDS_COLUMN);
inline constexpr uint32_t kU32PairHeader = FIELD_NODE_HEADER(2, TREE_NODE_U32_PAIR);

// A prolog recognised by node id alone; hands out the whole header.
inline bool read_prolog_with_id(sbuff_t& s, uint32_t node_id, uint32_t& header) {
    // The id is compared only once the field has read, so a header that was never filled in is not
    // examined.
    return read_u32_field(s, FIELD_TYPE_PROLOG, header) && FIELD_NODE_ID(header) == node_id;
}

// Children of a fixed-size node are all read even after one failed.
inline bool read_point2d(sbuff_t& s, double& x, double& y) {
    if (!read_exact_prolog(s, kPoint2dHeader)) return false;
    // Separate results instead of one && chain, which would skip y after a failed x.
    const bool ok_x = read_f22x42_field(s, x);
    const bool ok_y = read_f22x42_field(s, y);
    return ok_x && ok_y;
}

inline bool read_point3d(sbuff_t& s, double& x, double& y, double& z) {
    if (!read_exact_prolog(s, kPoint3dHeader)) return false;
    const bool ok_x = read_f22x42_field(s, x);
    const bool ok_y = read_f22x42_field(s, y);
    const bool ok_z = read_f22x42_field(s, z);
    return ok_x && ok_y && ok_z;
}

inline bool read_point3d_f(sbuff_t& s, float& x, float& y, float& z) {
    if (!read_exact_prolog(s, kPoint3dFHeader)) return false;
    const bool ok_x = read_f16x16_field(s, x);
    const bool ok_y = read_f16x16_field(s, y);
    const bool ok_z = read_f16x16_field(s, z);
    return ok_x && ok_y && ok_z;
}

inline bool read_u32_pair(sbuff_t& s, uint32_t& first, uint32_t& second) {
    if (!read_exact_prolog(s, kU32PairHeader)) return false;
    const bool ok_first = read_u32_field(s, FIELD_TYPE_U32, first);
    const bool ok_second = read_u32_field(s, FIELD_TYPE_U32, second);
    return ok_first && ok_second;
}

#if defined(IRVOS_PLATMOD_BUILD)
inline constexpr uint32_t kLedConfHeader = FIELD_NODE_HEADER(4, TREE_NODE_LED_CONF);
// Child count 4 sits above the low 16 bits, which hold node id 12000 (0x2EE0).
static_assert(kLedConfHeader == 0x42EE0u);

inline bool read_led_conf(sbuff_t& s, uint32_t& first, uint32_t& second, uint32_t& third, float& value) {
    if (!read_exact_prolog(s, kLedConfHeader)) return false;
    const bool ok_first = read_u32_field(s, FIELD_TYPE_U32, first);
    const bool ok_second = read_u32_field(s, FIELD_TYPE_U32, second);
    const bool ok_third = read_u32_field(s, FIELD_TYPE_U32, third);
    const bool ok_value = read_f16x16_field(s, value);
    return ok_first && ok_second && ok_third && ok_value;
}
#endif

inline bool read_xds_row(sbuff_t& s, uint32_t& column_count) {
    uint32_t header;
    if (!read_prolog_with_id(s, TREE_NODE_XDS_ROW, header)) return false;
    // Passed on as the header states it, zero included; limiting it is left to the caller.
    column_count = FIELD_NODE_CHILD_COUNT(header);
    return true;
}

inline bool read_xds_column(sbuff_t& s, uint32_t& column_id) {
    // Takes only the first of the node's two children; the value is still unread afterwards.
    return read_exact_prolog(s, kColumnHeader) && read_u32_field(s, FIELD_TYPE_U32, column_id);
}

}  // namespace irvos::itp
