// The protocol's tables: what each operation's answer carries, how notifications are
// numbered, and the stream numbering against the tracker's xds stream ids.
#include <array>

#include "modules/tracker/src/itp/internal/parser.h"

namespace irvos::itp {
namespace {

// Constant tables tie the tracker's numbers to the parser's: the ordered values in an operation's
// answer, the number of a notification and whether its payload is decoded, and the xds id of each
// stream. A notification marked as decoded is looked up among the definitions by its own operation
// id, so changing a shared row such as 1640 affects both the response and the notification.
// Lookups that find nothing return null, number 0, id 0 or the NONE stream rather than an error.
constexpr itp_value_type_t U32 = ITP_VALUE_TYPE_U32;
constexpr itp_value_type_t FLOAT = ITP_VALUE_TYPE_FLOAT;
constexpr itp_value_type_t FLOAT_ARRAY = ITP_VALUE_TYPE_FLOAT_ARRAY;
constexpr itp_value_type_t STRING = ITP_VALUE_TYPE_STRING;
constexpr itp_value_type_t STRING_ARRAY = ITP_VALUE_TYPE_STRING_ARRAY;
constexpr itp_value_type_t POINT3D = ITP_VALUE_TYPE_POINT3D;
constexpr itp_value_type_t BLOB = ITP_VALUE_TYPE_BLOB;
constexpr itp_value_type_t STREAM_TYPE_LIST = ITP_VALUE_TYPE_STREAM_TYPE_LIST;
constexpr itp_value_type_t STREAM_COLUMN_LIST = ITP_VALUE_TYPE_STREAM_COLUMN_LIST;
constexpr itp_value_type_t CONFIG_KEY = ITP_VALUE_TYPE_CONFIG_KEY;
constexpr itp_value_type_t EXTENSION_LIST = ITP_VALUE_TYPE_EXTENSION_LIST;
constexpr itp_value_type_t KEY_VALUE_PAIRS = ITP_VALUE_TYPE_KEY_VALUE_PAIRS;
constexpr itp_value_type_t KEY_VALUE_LIST = ITP_VALUE_TYPE_KEY_VALUE_LIST;
constexpr itp_value_type_t U32_PAIR = ITP_VALUE_TYPE_U32_PAIR;
constexpr itp_value_type_t U32_PAIR_LIST = ITP_VALUE_TYPE_U32_PAIR_LIST;

// One argument of answer(), which splits the pair into the parallel id and type arrays of
// itp_response_definition_t.
struct Value {
    uint32_t id;
    itp_value_type_t type;
};

// Search key and record together; lookups hand out only the inner record.
struct Definition {
    uint32_t operation_id;
    itp_response_definition_t definition;
};

// Builds a table row from the values in payload order. For example, answer(1480, Value{19,
// POINT3D}, Value{20, POINT3D}) gives count 2, ids 19 and 20 and two POINT3D types, with the six
// remaining slots zero.
template <typename... V>
constexpr Definition answer(uint32_t operation_id, V... values) {
    // Operation 1400 already uses all eight slots; a ninth value would not compile.
    static_assert(sizeof...(V) <= ITP_RESPONSE_MAX_VALUES);
    Definition d{operation_id, {static_cast<uint32_t>(sizeof...(V)), {}, {}}};
    // Needs at least one value, since C++ has no zero-length arrays. An operation without values
    // is left out of the table instead.
    const Value list[] = {values...};
    for (uint32_t i = 0; i < sizeof...(V); ++i) {
        d.definition.value_ids[i] = list[i].id;
        d.definition.value_types[i] = list[i].type;
    }
    return d;
}

// Operations not listed carry no values. Several ids serve a response and a notification.
constexpr std::array kDefinitions = {
    answer(1000, Value{0, U32}),
    answer(1032, Value{52, U32}),
    answer(1071, Value{52, U32}),
    answer(1100, Value{2, BLOB}),
    answer(1200, Value{3, STREAM_TYPE_LIST}),
    answer(1210, Value{4, STREAM_COLUMN_LIST}),
    answer(1310, Value{32, CONFIG_KEY}),
    answer(1330, Value{45, KEY_VALUE_PAIRS}),
    answer(1350, Value{51, KEY_VALUE_LIST}),
    answer(1400, Value{6, POINT3D}, Value{6, POINT3D}, Value{6, POINT3D}, Value{6, POINT3D}, Value{6, POINT3D},
           Value{6, POINT3D}, Value{6, POINT3D}, Value{6, POINT3D}),
    answer(1420, Value{7, STRING}, Value{8, STRING}, Value{9, STRING}, Value{10, STRING}),
    answer(1430, Value{14, POINT3D}, Value{15, POINT3D}, Value{16, POINT3D}),
    answer(1450, Value{14, POINT3D}, Value{15, POINT3D}, Value{16, POINT3D}),
    answer(1460, Value{17, U32}),
    answer(1480, Value{19, POINT3D}, Value{20, POINT3D}),
    answer(1485, Value{21, U32}),
    answer(1490, Value{46, KEY_VALUE_PAIRS}),
    answer(1510, Value{41, BLOB}),
    answer(1610, Value{23, FLOAT}),
    answer(1640, Value{23, FLOAT}),
    answer(1630, Value{24, FLOAT_ARRAY}),
    answer(1650, Value{47, U32_PAIR}),
    answer(1680, Value{47, U32_PAIR}),
    answer(1670, Value{48, U32_PAIR_LIST}),
    answer(1700, Value{25, STRING}),
    answer(1810, Value{26, EXTENSION_LIST}),
    answer(1820, Value{27, EXTENSION_LIST}),
    answer(1920, Value{40, U32}),
    answer(2010, Value{34, STRING}),
    answer(2030, Value{33, STRING_ARRAY}),
    answer(2110, Value{35, U32}, Value{36, FLOAT}, Value{37, FLOAT}, Value{38, POINT3D}, Value{39, POINT3D}),
    answer(3060, Value{42, STRING_ARRAY}),
    answer(3080, Value{43, STRING}, Value{44, BLOB}),
    answer(3110, Value{31, U32}),
    answer(3170, Value{50, U32}),
    answer(3180, Value{50, U32}),
    answer(3200, Value{53, STRING}),
    answer(3210, Value{54, STRING}),
    answer(3220, Value{49, U32}),
    answer(5000, Value{22, BLOB}),
#if defined(IRVOS_RESEARCH_BUILD)
    // The face type: its name (3300, and the notification 3330) and the names a tracker offers.
    answer(3300, Value{55, STRING}),
    answer(3320, Value{56, STRING_ARRAY}),
    answer(3330, Value{55, STRING}),
#endif
};

// Number 3 is never produced.
constexpr NotificationEntry kNotifications[] = {
    {1040, 1, false}, {1050, 2, false}, {1240, 4, true},  {1250, 5, true},  {1260, 6, true},
    {1270, 7, true},  {1271, 8, false}, {1272, 9, false}, {1410, 10, false}, {1450, 11, true},
    {1640, 12, true}, {3020, 13, false}, {3030, 14, false}, {3110, 15, true}, {1680, 16, true},
    {3220, 17, true}, {3180, 18, true}, {3200, 19, true}, {3210, 20, true},
#if defined(IRVOS_RESEARCH_BUILD)
    {3330, 21, true},
#endif
};

// xds stream id by itp_xds_stream_t value.
#if defined(IRVOS_PLATMOD_BUILD)
constexpr uint32_t kXdsIds[] = {0, 1280, 1281, 1282, 1283, 1284, 1285, 1290, 6000, 1286, 1287, 1288};
#else
// The position is the enum value, so the order follows itp_xds_stream_t and not the ids: 1290 and
// 6000 stand at 7 and 8, ahead of 1286 and 1287 at 9 and 10. A new stream has to take the same
// position here as in the enum.
constexpr uint32_t kXdsIds[] = {0, 1280, 1281, 1282, 1283, 1284, 1285, 1290, 6000, 1286, 1287};
#endif

}  // namespace

// Returns a copy. 1450 gives number 11, decoded; an unlisted id comes back with number 0.
NotificationEntry find_notification(uint32_t operation_id) {
    for (const NotificationEntry& entry : kNotifications) {
        if (entry.operation_id == operation_id) return entry;
    }
    return NotificationEntry{operation_id, 0, false};
}

// The pointer leads into the constant table, so it stays valid for the whole run and is not to be
// freed.
const itp_response_definition_t* find_response_definition(uint32_t operation_id) {
    for (const Definition& entry : kDefinitions) {
        if (entry.operation_id == operation_id) return &entry.definition;
    }
    return nullptr;
}

uint32_t xds_id_from_stream(uint32_t stream) {
    // Stream 8 gives 6000. A value past the end gives 0, the same as NONE, so callers cannot tell
    // the two apart.
    return stream < std::size(kXdsIds) ? kXdsIds[stream] : 0;
}

itp_xds_stream_t stream_from_xds_id(uint32_t xds_id) {
    // Starts after the NONE slot; xds id 0 matches nothing and still ends as NONE.
    for (uint32_t stream = 1; stream < std::size(kXdsIds); ++stream) {
        if (kXdsIds[stream] == xds_id) return static_cast<itp_xds_stream_t>(stream);
    }
    return ITP_XDS_STREAM_NONE;
}

}  // namespace irvos::itp

// Gives callers their own copy. An unknown id overwrites the whole record with zeros, so nothing
// from an earlier use remains, and a null out is ignored.
extern "C" void itp_response_definition(uint32_t operation_id, itp_response_definition_t* out) {
    if (!out) return;
    const itp_response_definition_t* found = irvos::itp::find_response_definition(operation_id);
    *out = found ? *found : itp_response_definition_t{};
}
