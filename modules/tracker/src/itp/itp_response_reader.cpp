// Reads a response payload (or a decoded notification's) by the operation's definition: the
// values first in the value region, then the records that arrays and lists point to.
#include <algorithm>
#include <cstring>

#include "modules/tracker/src/itp/internal/nodes.h"
#include "modules/tracker/src/itp/internal/parser.h"
#include "modules/tracker/src/itp/internal/text.h"

namespace irvos::itp {
namespace {

constexpr const char* kFunction = "parse_response";

// The outcome of reading one value: UNKNOWN for a payload that does not match, BUFFER_TOO_SMALL
// for records that would pass the end of the value region.
using Status = itp_parser_error_t;
constexpr Status kOk = ITP_PARSER_ERROR_NO_ERROR;
constexpr Status kBadPayload = ITP_PARSER_ERROR_UNKNOWN;
constexpr Status kNoRoom = ITP_PARSER_ERROR_BUFFER_TOO_SMALL;

Status check(bool ok) { return ok ? kOk : kBadPayload; }

void to_record(const tree_xds_sttype_t& node, itp_stream_type_desc_t& r) {
    r.stream = stream_from_xds_id(node.xds_stream_id);
    r.info = node.info;
    copy_text(r.first_text, node.first_text);
    copy_text(r.second_text, node.second_text);
}

void to_record(const tree_xds_stcol_t& node, itp_stream_column_desc_t& r) {
    r.column_id = node.column_id;
    r.second_value = node.second_value;
    r.third_value = node.third_value;
    copy_text(r.first_text, node.first_text);
    copy_text(r.second_text, node.second_text);
}

void to_record(const tree_extension_t& node, itp_extension_desc_t& r) {
    r.first_value = node.first_value;
    r.second_value = node.second_value;
    copy_text(r.name, node.name);
    r.third_value = node.third_value;
}

void to_record(const tree_keyvaluepair_t& node, itp_key_value_t& r) {
    r.key = node.key;
    copy_text(r.value, node.value);
}

int decode_node(sbuff_t& s, tree_xds_sttype_t& n) { return tree_decode_xds_sttype(&s, &n); }
int decode_node(sbuff_t& s, tree_xds_stcol_t& n) { return tree_decode_xds_stcol(&s, &n); }
int decode_node(sbuff_t& s, tree_extension_t& n) { return tree_decode_extension(&s, &n); }
int decode_node(sbuff_t& s, tree_keyvaluepair_t& n) { return tree_decode_keyvaluepair(&s, &n); }

// A list node whose items are `Node` nodes, stored as `Record`s; hands out count and records.
template <typename Node, typename Record>
Status read_list(sbuff_t& s, ValueRegion& region, uint32_t& count, const Record*& items) {
    uint32_t attribute;
    if (tree_decode_list(&s, &count, &attribute) != 0) return kBadPayload;
    Record* records = region.take<Record>(count);
    if (!records) return kNoRoom;
    items = records;
    for (uint32_t i = 0; i < count; ++i) {
        Node node{};
        if (decode_node(s, node) != 0) return kBadPayload;
        records[i] = Record{};
        to_record(node, records[i]);
    }
    return kOk;
}

Status read_u32_pair_list(sbuff_t& s, ValueRegion& region, itp_value_t& v) {
    uint32_t attribute, count;
    if (tree_decode_list(&s, &count, &attribute) != 0) return kBadPayload;
    v.data.u32_pairs.count = count;
    itp_u32_pair_t* pairs = region.take<itp_u32_pair_t>(count);
    if (!pairs) return kNoRoom;
    v.data.u32_pairs.items = pairs;
    for (uint32_t i = 0; i < count; ++i) {
        if (!read_u32_pair(s, pairs[i].first, pairs[i].second)) return kBadPayload;
    }
    return kOk;
}

// Key/value pairs without a list node: read until the payload ends or a node does not read.
// Room for one more record must remain before the first and after each one stored.
Status read_key_value_pairs(sbuff_t& s, ValueRegion& region, itp_value_t& v) {
    v.data.key_values.count = 0;
    v.data.key_values.items = nullptr;
    if (!region.has_room<itp_key_value_t>(1)) return kNoRoom;
    while (s.used > 0) {
        tree_keyvaluepair_t node{};
        if (tree_decode_keyvaluepair(&s, &node) != 0) break;
        itp_key_value_t* record = region.take<itp_key_value_t>(1);
        *record = itp_key_value_t{};
        to_record(node, *record);
        if (v.data.key_values.count++ == 0) v.data.key_values.items = record;
        if (!region.has_room<itp_key_value_t>(1)) return kNoRoom;
    }
    return kOk;
}

#if defined(IRVOS_RESEARCH_BUILD)
// The value area comes from the region, so that a key's text of up to 511 characters fits without
// making every value that large.
Status read_config_key(sbuff_t& s, ValueRegion& region, itp_value_t& v) {
    v.data.config_key = nullptr;
    tree_confkey_t key{};
    if (tree_decode_confkey(&s, &key) != 0) return kBadPayload;
    uint8_t* area = region.take<uint8_t>(ITP_CONFIG_KEY_AREA_SIZE);
    if (!area) return kNoRoom;
    std::memset(area, 0, ITP_CONFIG_KEY_AREA_SIZE);
    switch (key.value_type) {
        case TREE_CONFKEY_U32: std::memcpy(area, &key.value.u32, sizeof key.value.u32); break;
        case TREE_CONFKEY_S32: std::memcpy(area, &key.value.s32, sizeof key.value.s32); break;
        case TREE_CONFKEY_REAL: std::memcpy(area, &key.value.real, sizeof key.value.real); break;
        case TREE_CONFKEY_STRING: {
            // At most 511 characters; the zeroed area terminates them.
            const size_t n = strnlen(key.value.string, ITP_CONFIG_KEY_AREA_SIZE - 1);
            std::memcpy(area, key.value.string, n);
            break;
        }
        default: return kBadPayload;  // a key without a value
    }
    v.data.config_key = area;
    return kOk;
}
#else
Status read_config_key(sbuff_t& s, ValueRegion& /*region*/, itp_value_t& v) {
    tree_confkey_t key{};
    if (tree_decode_confkey(&s, &key) != 0) return kBadPayload;
    std::memset(v.data.bytes, 0, sizeof v.data.bytes);
    switch (key.value_type) {
        case TREE_CONFKEY_U32: v.data.config_key.u32 = key.value.u32; return kOk;
        case TREE_CONFKEY_S32: v.data.config_key.s32 = key.value.s32; return kOk;
        case TREE_CONFKEY_REAL: v.data.config_key.real = key.value.real; return kOk;
        case TREE_CONFKEY_STRING: copy_text(v.data.config_key.text, key.value.string); return kOk;
        default: return kBadPayload;  // a key without a value
    }
}
#endif

template <typename T, typename Decode>
Status read_array(sbuff_t& s, ValueRegion& region, uint32_t& count, const T*& items, Decode decode) {
    T decoded[ITP_PARSER_MAX_ARRAY];
    if (decode(&s, decoded, &count, ITP_PARSER_MAX_ARRAY) != 0) return kBadPayload;
    T* stored = region.take<T>(count);
    if (!stored) return kNoRoom;
    std::copy_n(decoded, count, stored);
    items = stored;
    return kOk;
}

}  // namespace

#if defined(IRVOS_PLATMOD_BUILD)
itp_parser_error_t read_led_configuration_list(sbuff_t& s, ValueRegion& region, itp_value_t& v) {
    v.type = ITP_VALUE_TYPE_LED_CONFIGURATION_LIST;
    auto& list = v.data.led_configurations;
    list.count = 0;
    list.items = nullptr;
    uint32_t attribute, count;
    if (tree_decode_list(&s, &count, &attribute) != 0) return kBadPayload;
    itp_led_configuration_t* items = region.take<itp_led_configuration_t>(count);
    if (!items) return kNoRoom;
    for (uint32_t i = 0; i < count; ++i) {
        itp_led_configuration_t& led = items[i];
        if (!read_led_conf(s, led.first, led.second, led.third, led.value)) return kBadPayload;
    }
    list.count = count;
    list.items = items;
    return kOk;
}
#endif

namespace {

Status read_value(sbuff_t& s, ValueRegion& region, itp_value_t& v) {
    auto& d = v.data;
    switch (v.type) {
        case ITP_VALUE_TYPE_U32: return check(field_decode_u32(&s, &d.u32) == 0);
        case ITP_VALUE_TYPE_S32: return check(field_decode_s32(&s, &d.s32) == 0);
        case ITP_VALUE_TYPE_U64: return check(field_decode_u64(&s, &d.u64) == 0);
        case ITP_VALUE_TYPE_S64: return check(field_decode_s64(&s, &d.s64) == 0);
        case ITP_VALUE_TYPE_FLOAT: return check(read_f16x16_field(s, d.f));
        case ITP_VALUE_TYPE_FLOAT_ARRAY:
            return read_array<float>(s, region, d.float_array.count, d.float_array.values,
                                     field_decode_fixed16x16_vector);
        case ITP_VALUE_TYPE_STRING_ARRAY:
            return read_array<const char*>(s, region, d.string_array.count, d.string_array.values,
                                           field_decode_string_vector);
        case ITP_VALUE_TYPE_STRING: return check(read_string_field(s, d.string));
        case ITP_VALUE_TYPE_BLOB: {
            uint32_t size = 0;
            const bool ok = read_blob_field(s, d.blob.data, size);
            d.blob.size = size;
            return check(ok);
        }
        case ITP_VALUE_TYPE_POINT3D: {
            double x = 0, y = 0, z = 0;
            if (!read_point3d(s, x, y, z)) return kBadPayload;
            d.point3d = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
            return kOk;
        }
        case ITP_VALUE_TYPE_U32_PAIR: return check(read_u32_pair(s, d.u32_pair.first, d.u32_pair.second));
        case ITP_VALUE_TYPE_CONFIG_KEY: return read_config_key(s, region, v);
        case ITP_VALUE_TYPE_STREAM_TYPE_LIST:
            return read_list<tree_xds_sttype_t>(s, region, d.stream_types.count, d.stream_types.items);
        case ITP_VALUE_TYPE_STREAM_COLUMN_LIST:
            return read_list<tree_xds_stcol_t>(s, region, d.stream_columns.count, d.stream_columns.items);
        case ITP_VALUE_TYPE_EXTENSION_LIST:
            return read_list<tree_extension_t>(s, region, d.extensions.count, d.extensions.items);
        case ITP_VALUE_TYPE_KEY_VALUE_LIST:
            return read_list<tree_keyvaluepair_t>(s, region, d.key_values.count, d.key_values.items);
        case ITP_VALUE_TYPE_U32_PAIR_LIST: return read_u32_pair_list(s, region, v);
        case ITP_VALUE_TYPE_KEY_VALUE_PAIRS: return read_key_value_pairs(s, region, v);
#if defined(IRVOS_PLATMOD_BUILD)
        case ITP_VALUE_TYPE_LED_CONFIGURATION_LIST: return read_led_configuration_list(s, region, v);
#endif
        default: return kBadPayload;
    }
}

}  // namespace

itp_parser_error_t parse_response(itp_parser& p, uint32_t operation_id, itp_package_t& out) {
    ValueRegion region(p.value_region, p.value_region_size);
    const itp_response_definition_t* definition = find_response_definition(operation_id);
    const uint32_t count = definition ? definition->value_count : 0;
    out.value_count = 0;
    out.values = reinterpret_cast<itp_value_t*>(p.value_region);
    if (count == 0) return ITP_PARSER_ERROR_NO_ERROR;
    // The count is published only once the values have their room: a package whose values do not
    // fit carries none, so that no caller (a notification's reader included) reads past the region.
    itp_value_t* values = region.take<itp_value_t>(count);
    if (!values) {
        ITP_LOG_ERROR(p, kNoRoom, kFunction);
        return kNoRoom;
    }
    out.value_count = count;
    // A notification is handed on even when its payload does not read: values that were not read
    // must then be empty, not an earlier packet's pointers.
    std::fill_n(values, count, itp_value_t{});
    sbuff_t& s = p.queue.payload_cursor;
    for (uint32_t i = 0; i < count; ++i) {
        values[i].type = definition->value_types[i];
        const Status status = read_value(s, region, values[i]);
        if (status != kOk) {
            ITP_LOG_ERROR(p, status, kFunction);
            return status;
        }
    }
    // Values beyond the operation's answer make it one the caller cannot check. (Key/value pairs
    // are read up to the first bytes that are no pair, so those bytes may follow them.)
    if (s.used > 0 && definition->value_types[count - 1] != ITP_VALUE_TYPE_KEY_VALUE_PAIRS) {
        ITP_LOG_ERROR(p, kBadPayload, kFunction);
        return kBadPayload;
    }
    return ITP_PARSER_ERROR_NO_ERROR;
}

}  // namespace irvos::itp
