// Test fixture: builds itp payloads with the codec's own encoders and frames them as packets,
// so that tests, the benchmark and the fuzz corpus speak exactly what a tracker sends.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modules/tracker/src/itp/eqp.h"
#include "modules/tracker/src/itp/field.h"
#include "modules/tracker/src/itp/tree.h"

namespace irvos::itp::testing {

using Bytes = std::vector<uint8_t>;

// "02 00 00 00 04" -> bytes.
inline Bytes hex(const char* text) {
    Bytes out;
    for (const char* p = text; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        char pair[3] = {p[0], p[1], 0};
        out.push_back(static_cast<uint8_t>(std::strtoul(pair, nullptr, 16)));
        p += 2;
    }
    return out;
}

inline std::string to_hex(const uint8_t* data, size_t n) {
    std::string out;
    char byte[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X", data[i]);
        out += byte;
    }
    return out;
}

inline std::string to_hex(const Bytes& bytes) { return to_hex(bytes.data(), bytes.size()); }

// A growing field writer: call the codec's encoders on `cursor`, then take the bytes.
class Fields {
public:
    explicit Fields(size_t capacity = 1 << 20) : buffer_(capacity) {
        sbuff_init_wr(&cursor, buffer_.data(), static_cast<uint32_t>(capacity));
    }
    Bytes bytes() const { return Bytes(buffer_.begin(), buffer_.begin() + cursor.write_pos); }

    // The usual column forms of a stream row.
    void column_u32(uint32_t id, uint32_t v) {
        tree_encode_xds_column(&cursor, id);
        field_encode_u32(&cursor, v);
    }
    void column_s32(uint32_t id, int32_t v) {
        tree_encode_xds_column(&cursor, id);
        field_encode_s32(&cursor, v);
    }
    void column_s64(uint32_t id, int64_t v) {
        tree_encode_xds_column(&cursor, id);
        field_encode_s64(&cursor, v);
    }
    void column_float(uint32_t id, float v) {
        tree_encode_xds_column(&cursor, id);
        field_encode_fixed16x16(&cursor, v);
    }
    void column_point2d(uint32_t id, double x, double y) {
        tree_encode_xds_column(&cursor, id);
        tree_encode_point2d(&cursor, x, y);
    }
    void column_point3d(uint32_t id, double x, double y, double z) {
        tree_encode_xds_column(&cursor, id);
        tree_encode_point3d(&cursor, x, y, z);
    }
    void column_blob(uint32_t id, const void* data, uint32_t n) {
        tree_encode_xds_column(&cursor, id);
        field_encode_blob(&cursor, data, n);
    }

    sbuff_t cursor;

private:
    std::vector<uint8_t> buffer_;
};

// A packet: the 24-byte header, then (for non-empty fields) two zero bytes and the fields.
inline Bytes packet(uint32_t letter, uint32_t transaction_id, uint32_t operation_id, const Bytes& fields,
                    uint32_t status = 0) {
    const uint32_t length = fields.empty() ? 0 : static_cast<uint32_t>(fields.size() + 2);
    const uint32_t words[6] = {letter, transaction_id, 0, operation_id, status, length};
    Bytes out;
    for (uint32_t w : words) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(w >> shift));
    }
    if (length) {
        out.push_back(0);
        out.push_back(0);
        out.insert(out.end(), fields.begin(), fields.end());
    }
    return out;
}

inline Bytes response(uint32_t transaction_id, uint32_t operation_id, const Bytes& fields, uint32_t status = 0) {
    return packet(EQP_TYPE_RESPONSE, transaction_id, operation_id, fields, status);
}

inline Bytes stream_packet(uint32_t xds_id, const Bytes& fields) { return packet(EQP_TYPE_STREAM, 0, xds_id, fields); }

// A full gaze row: every column the gaze decoder reads, with plausible values.
inline Bytes gaze_row(int64_t timestamp_us) {
    Fields f(4096);
    tree_encode_xds_row(&f.cursor, 28);
    f.column_s64(1, timestamp_us);
    for (uint32_t id : {2u, 3u, 4u}) f.column_point3d(id, 31.5, -12.25, 612.0);
    f.column_point2d(5, 0.45, 0.52);
    f.column_float(6, 3.1f);
    f.column_u32(7, 1);
    for (uint32_t id : {8u, 9u, 10u}) f.column_point3d(id, -29.5, -11.75, 609.5);
    f.column_point2d(11, 0.47, 0.51);
    f.column_float(12, 3.2f);
    for (uint32_t id : {13u, 14u, 17u, 20u, 21u, 22u}) f.column_u32(id, 1);
    for (uint32_t id : {23u, 24u}) f.column_point3d(id, 0.5, 0.5, 0.5);
    f.column_u32(27, 0);
    f.column_point2d(28, 0.46, 0.515);
    for (uint32_t id : {100u, 102u, 104u, 106u}) f.column_point3d(id, 1.0, 2.0, 3.0);
    for (uint32_t id : {103u, 107u}) f.column_u32(id, 1);
    return f.bytes();
}

}  // namespace irvos::itp::testing
