// Stream rows: one decoder per stream, each a map from column id to the field or node read
// and the value tag stored. Unlisted columns are passed over and keep the tag NONE.
#include <array>
#include <initializer_list>

#include "modules/tracker/src/itp/internal/nodes.h"
#include "modules/tracker/src/itp/internal/parser.h"

namespace irvos::itp {
namespace {

enum class Read : uint8_t {
    kSkip,      // passed over, tag NONE
    kS64,       // s64 -> S64
    kS32,       // s32 -> S32
    kU32,       // u32 -> U32
    kFloat,     // fixed16x16 -> FLOAT
    kPoint2d,   // point2d -> POINT2D (doubles rounded to float)
    kPoint3d,   // point3d -> POINT3D (doubles rounded to float)
    kPoint3dF,  // point3d_f -> POINT3D
    kBlob,      // blob -> BLOB
    kMarkOne,   // passed over, stored as S32 with value 1
#if defined(IRVOS_PLATMOD_BUILD)
    kLedCount,  // u32 -> U32, above kMaxLedCount the packet is refused as too big
    kLedList,   // list of LED configuration nodes -> LED_CONFIGURATION_LIST
#endif
};

#if defined(IRVOS_PLATMOD_BUILD)
constexpr uint32_t kMaxLedCount = 64;  // the LEDs an eye-tracker image record holds
#endif

constexpr uint32_t kMapSize = 128;  // every listed column id is below this

struct RowDecoder {
    uint32_t xds_id;
    itp_xds_stream_t stream;
    const char* log_name;
    std::array<Read, kMapSize> reads;
};

struct ColumnGroup {
    std::initializer_list<uint32_t> ids;
    Read read;
};

constexpr std::array<Read, kMapSize> columns(std::initializer_list<ColumnGroup> groups) {
    std::array<Read, kMapSize> reads{};
    for (const ColumnGroup& group : groups) {
        for (uint32_t id : group.ids) reads[id] = group.read;
    }
    return reads;
}

constexpr RowDecoder kDecoders[] = {
    {1280, ITP_XDS_STREAM_GAZE, "parse_gazedata",
     columns({{{1}, Read::kS64},
              {{2, 3, 4, 8, 9, 10, 23, 24, 100, 102, 104, 106}, Read::kPoint3d},
              {{5, 11, 28}, Read::kPoint2d},
              {{6, 12}, Read::kFloat},
              {{7, 13, 14, 17, 20, 21, 22, 27, 103, 107}, Read::kU32}})},
    {1281, ITP_XDS_STREAM_IMAGE, "parse_image",
     columns({{{1}, Read::kS64}, {{2, 3, 4}, Read::kU32}, {{5}, Read::kBlob}})},
    {1282, ITP_XDS_STREAM_CLEAN_IR, "parse_clean_ir",
     columns({{{1}, Read::kS64}, {{2, 3, 4}, Read::kU32}, {{5}, Read::kBlob}, {{6}, Read::kMarkOne}})},
    {1284, ITP_XDS_STREAM_PRESENCE, "parse_presence", columns({{{1}, Read::kS64}, {{2}, Read::kS32}})},
#if defined(IRVOS_PLATMOD_BUILD)
    {1285, ITP_XDS_STREAM_WEARABLE, "parse_wearable",
     columns({{{1}, Read::kS64},
              {{2, 4, 8, 10, 18, 20}, Read::kPoint3dF},
              {{3, 5, 9, 11, 14, 15, 19, 21}, Read::kU32},
              {{6, 7, 12, 13}, Read::kFloat},
              {{16, 17}, Read::kPoint2d}})},
#else
    {1285, ITP_XDS_STREAM_WEARABLE, "parse_wearable",
     columns({{{1}, Read::kS64},
              {{2, 4, 8, 10}, Read::kPoint3dF},
              {{3, 5, 9, 11, 14, 15}, Read::kU32},
              {{6, 7, 12, 13}, Read::kFloat},
              {{16, 17}, Read::kPoint2d}})},
#endif
    {1286, ITP_XDS_STREAM_DIAGNOSTICS_IMAGE, "parse_diagnostics_image",
     columns({{{1}, Read::kS64}, {{2, 3, 4, 5, 6}, Read::kU32}, {{7}, Read::kBlob}})},
    {1287, ITP_XDS_STREAM_DIGITAL_SYNCPORT, "parse_digital_syncport_data",
     columns({{{1}, Read::kS64}, {{2, 3}, Read::kU32}})},
    {6000, ITP_XDS_STREAM_CUSTOM, "parse_custom_binary", columns({{{1}, Read::kBlob}})},
#if defined(IRVOS_PLATMOD_BUILD)
    {1288, ITP_XDS_STREAM_ET_IMAGE, "parse_et_image",
     columns({{{1, 24}, Read::kS64},
              {{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 25}, Read::kU32},
              {{20, 21}, Read::kFloat},
              {{22}, Read::kLedCount},
              {{23}, Read::kLedList},
              {{26}, Read::kBlob}})},
#endif
};

bool read_column_value(sbuff_t& s, Read read, itp_value_t& v) {
    auto& d = v.data;
    switch (read) {
#if defined(IRVOS_PLATMOD_BUILD)
        case Read::kLedCount:
        case Read::kLedList: return false;  // read by read_column (they can fail otherwise)
#endif
        case Read::kSkip:
            v.type = ITP_VALUE_TYPE_NONE;
            return skip_field(s, 0);
        case Read::kS64: {
            uint64_t raw;
            if (!read_u64_field(s, FIELD_TYPE_S64, raw)) return false;
            v.type = ITP_VALUE_TYPE_S64;
            d.s64 = static_cast<int64_t>(raw);
            return true;
        }
        case Read::kS32: {
            uint32_t raw;
            if (!read_u32_field(s, FIELD_TYPE_S32, raw)) return false;
            v.type = ITP_VALUE_TYPE_S32;
            d.s32 = static_cast<int32_t>(raw);
            return true;
        }
        case Read::kU32:
            v.type = ITP_VALUE_TYPE_U32;
            return read_u32_field(s, FIELD_TYPE_U32, d.u32);
        case Read::kFloat:
            v.type = ITP_VALUE_TYPE_FLOAT;
            return read_f16x16_field(s, d.f);
        case Read::kPoint2d: {
            double x = 0, y = 0;
            if (!read_point2d(s, x, y)) return false;
            v.type = ITP_VALUE_TYPE_POINT2D;
            d.point2d = {static_cast<float>(x), static_cast<float>(y)};
            return true;
        }
        case Read::kPoint3d: {
            double x = 0, y = 0, z = 0;
            if (!read_point3d(s, x, y, z)) return false;
            v.type = ITP_VALUE_TYPE_POINT3D;
            d.point3d = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
            return true;
        }
        case Read::kPoint3dF:
            v.type = ITP_VALUE_TYPE_POINT3D;
            return read_point3d_f(s, d.point3d.x, d.point3d.y, d.point3d.z);
        case Read::kBlob: {
            uint32_t size = 0;
            if (!read_blob_field(s, d.blob.data, size)) return false;
            v.type = ITP_VALUE_TYPE_BLOB;
            d.blob.size = size;
            return true;
        }
        case Read::kMarkOne:
            if (!skip_field(s, 0)) return false;
            v.type = ITP_VALUE_TYPE_S32;
            d.s32 = 1;
            return true;
    }
    return false;
}

// A column's value: UNKNOWN when it does not read; the revision's LED columns can also be too big
// or not fit the region.
itp_parser_error_t read_column(sbuff_t& s, ValueRegion& region, Read read, itp_value_t& v) {
#if defined(IRVOS_PLATMOD_BUILD)
    if (read == Read::kLedCount) {
        v.type = ITP_VALUE_TYPE_U32;
        if (!read_u32_field(s, FIELD_TYPE_U32, v.data.u32)) return ITP_PARSER_ERROR_UNKNOWN;
        return v.data.u32 > kMaxLedCount ? ITP_PARSER_ERROR_MESSAGE_TOO_BIG : ITP_PARSER_ERROR_NO_ERROR;
    }
    if (read == Read::kLedList) return read_led_configuration_list(s, region, v);
#else
    (void)region;
#endif
    return read_column_value(s, read, v) ? ITP_PARSER_ERROR_NO_ERROR : ITP_PARSER_ERROR_UNKNOWN;
}

itp_parser_error_t decode_row(itp_parser& p, const RowDecoder& decoder, itp_package_t& out) {
    sbuff_t& s = p.queue.payload_cursor;
    uint32_t column_count;
    if (!read_xds_row(s, column_count)) {
        ITP_LOG_ERROR(p, ITP_PARSER_ERROR_UNKNOWN, decoder.log_name);
        return ITP_PARSER_ERROR_UNKNOWN;
    }
    // The row value, then its columns; a row with more columns than the region holds is refused
    // before anything is written.
    ValueRegion region(p.value_region, p.value_region_size);
    itp_value_t* row = region.take<itp_value_t>(1);
    itp_column_value_t* entries = region.take<itp_column_value_t>(column_count);
    if (!row || !entries) {
        ITP_LOG_ERROR(p, ITP_PARSER_ERROR_BUFFER_TOO_SMALL, decoder.log_name);
        return ITP_PARSER_ERROR_BUFFER_TOO_SMALL;
    }
    out.value_count = 1;
    out.values = row;
    row->type = ITP_VALUE_TYPE_ROW;
    row->data.row.count = column_count;
    row->data.row.columns = entries;
    for (uint32_t i = 0; i < column_count; ++i) {
        itp_column_value_t& entry = entries[i];
        entry.value.type = ITP_VALUE_TYPE_NONE;
        if (!read_xds_column(s, entry.column_id)) {
            ITP_LOG_ERROR(p, ITP_PARSER_ERROR_UNKNOWN, decoder.log_name);
            return ITP_PARSER_ERROR_UNKNOWN;
        }
        const Read read = entry.column_id < kMapSize ? decoder.reads[entry.column_id] : Read::kSkip;
        const itp_parser_error_t column = read_column(s, region, read, entry.value);
        if (column != ITP_PARSER_ERROR_NO_ERROR) {
            ITP_LOG_ERROR(p, column, decoder.log_name);
            return column;
        }
    }
    return ITP_PARSER_ERROR_NO_ERROR;
}

}  // namespace

itp_parser_error_t parse_subscription(itp_parser& p, uint32_t xds_id, itp_package_t& out) {
    for (const RowDecoder& decoder : kDecoders) {
        if (decoder.xds_id != xds_id) continue;
        out.stream_type = decoder.stream;
        return decode_row(p, decoder, out);
    }
    // 1283, 1290 and unknown ids have no decoder.
    ITP_LOG_ERROR(p, ITP_PARSER_ERROR_UNKNOWN, "parse_subscription");
    return ITP_PARSER_ERROR_UNKNOWN;
}

}  // namespace irvos::itp
