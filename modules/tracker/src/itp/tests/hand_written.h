// Test fixture: itp answers and stream rows written out byte by byte from the protocol's field
// and node tables, never with the codec. The client's reading and the tracker emulator's
// writing are both held against these bytes, so a misreading that the two would share through
// the codec cannot pass.
//
// Field: type byte, big-endian u32 length, value. Node: a prolog field (type 05, length 4)
// whose value is (child count << 16) + node id, then its children. Fixed22x42 values are the
// number times 2^42 truncated to a signed 64-bit integer, written out here as computed by hand.
#pragma once

#include <cstdint>
#include <string_view>

#include "modules/tracker/src/itp/tests/wire.h"

namespace irvos::itp::testing::hand_written {

inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Raw text bytes (no field around them).
inline Bytes ascii(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes be32(uint32_t v) {
    return Bytes{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                 static_cast<uint8_t>(v)};
}

// A packet: the six header words, then (with fields) the two zero bytes and the fields.
inline Bytes framed(char letter, uint32_t transaction_id, uint32_t operation, const Bytes& fields) {
    Bytes out;
    const uint32_t length = fields.empty() ? 0 : static_cast<uint32_t>(fields.size() + 2);
    for (uint32_t word : {static_cast<uint32_t>(letter), transaction_id, 0u, operation, 0u, length}) {
        append(out, be32(word));
    }
    if (!fields.empty()) {
        append(out, {0x00, 0x00});
        append(out, fields);
    }
    return out;
}

// Answer of 1200 listing one stream type: 1284 "presence" "user presence", info 0.
inline Bytes stream_types_fields() {
    Bytes f = hex("05 00000004 00020100");  // list (node 256), 2 children: the attribute and one item
    append(f, hex("02 00000004 00000000"));  // the list's attribute
    append(f, hex("05 00000004 00041389"));  // xds_sttype (node 5001), 4 children
    append(f, hex("02 00000004 00000504"));  // xds stream id 1284
    append(f, hex("14 0000000C 00000008"));  // string of 8 bytes
    append(f, ascii("presence"));
    append(f, hex("14 00000011 0000000D"));  // string of 13 bytes
    append(f, ascii("user presence"));
    append(f, hex("02 00000004 00000000"));  // info
    return f;
}

// Request 1210 for stream 1284 and its answer: the columns 1 "timestamp" "s64" (field type 6)
// and 2 "status" "s32" (field type 1), each with a last u32 of 0.
inline Bytes stream_columns_request_fields() { return hex("02 00000004 00000504"); }
inline Bytes stream_columns_fields() {
    Bytes f = hex("05 00000004 00030100");  // list, 3 children: the attribute and two items
    append(f, hex("02 00000004 00000000"));
    append(f, hex("05 00000004 00051388"));  // xds_stcol (node 5000), 5 children
    append(f, hex("02 00000004 00000001"));  // column id 1
    append(f, hex("14 0000000D 00000009"));
    append(f, ascii("timestamp"));
    append(f, hex("14 00000007 00000003"));
    append(f, ascii("s64"));
    append(f, hex("02 00000004 00000006"));
    append(f, hex("02 00000004 00000000"));
    append(f, hex("05 00000004 00051388"));
    append(f, hex("02 00000004 00000002"));  // column id 2
    append(f, hex("14 0000000A 00000006"));
    append(f, ascii("status"));
    append(f, hex("14 00000007 00000003"));
    append(f, ascii("s32"));
    append(f, hex("02 00000004 00000001"));
    append(f, hex("02 00000004 00000000"));
    return f;
}

// Answer of 1810: extensions {1, 1, "low_blink", 0} and {2, 1, "diagnostics", 0}.
inline Bytes extensions_fields() {
    Bytes f = hex("05 00000004 00030100");  // list, two items
    append(f, hex("02 00000004 00000000"));
    append(f, hex("05 00000004 00042328"));  // extension (node 9000), 4 children
    append(f, hex("02 00000004 00000001"));
    append(f, hex("02 00000004 00000001"));
    append(f, hex("14 0000000D 00000009"));
    append(f, ascii("low_blink"));
    append(f, hex("02 00000004 00000000"));
    append(f, hex("05 00000004 00042328"));
    append(f, hex("02 00000004 00000002"));
    append(f, hex("02 00000004 00000001"));
    append(f, hex("14 0000000F 0000000B"));
    append(f, ascii("diagnostics"));
    append(f, hex("02 00000004 00000000"));
    return f;
}

// Request 1500 dumping images with the numbers 3 and 4, request 1510 for the data of selector 5,
// and the emulator's answer to it: one blob holding the text "diagnostics 5".
inline Bytes dump_images_request_fields() { return hex("02 00000004 00000003 02 00000004 00000004"); }
inline Bytes diagnostics_data_request_fields() { return hex("02 00000004 00000005"); }
inline Bytes diagnostics_data_fields() {
    Bytes f = hex("15 00000011 0000000D");  // blob of 13 bytes
    append(f, ascii("diagnostics 5"));
    return f;
}

// Request 1310 for a key (one string field) and answers of one confkey node with a value.
inline Bytes config_key_request_fields(std::string_view name) {
    Bytes f{0x14};
    append(f, be32(static_cast<uint32_t>(name.size() + 4)));
    append(f, be32(static_cast<uint32_t>(name.size())));
    append(f, ascii(name));
    return f;
}
// "camera_gain" = 1.5, a fixed22x42 value.
inline Bytes config_key_real_fields() {
    Bytes f = hex("05 00000004 00051770");  // confkey (node 6000), 5 children: it has a value
    append(f, hex("14 0000000F 0000000B"));
    append(f, ascii("camera_gain"));
    append(f, hex("02 00000004 00000000 02 00000004 00000000 02 00000004 00000000"));
    append(f, hex("04 00000008 0000060000000000"));  // 1.5 * 2^42
    return f;
}
// "illumination_power" = 100, a u32 value.
inline Bytes config_key_u32_fields() {
    Bytes f = hex("05 00000004 00051770");
    append(f, hex("14 00000016 00000012"));
    append(f, ascii("illumination_power"));
    append(f, hex("02 00000004 00000000 02 00000004 00000000 02 00000004 00000000"));
    append(f, hex("02 00000004 00000064"));
    return f;
}
// "build" = "emulated", a string value.
inline Bytes config_key_string_fields() {
    Bytes f = hex("05 00000004 00051770");
    append(f, hex("14 00000009 00000005"));
    append(f, ascii("build"));
    append(f, hex("02 00000004 00000000 02 00000004 00000000 02 00000004 00000000"));
    append(f, hex("14 0000000C 00000008"));
    append(f, ascii("emulated"));
    return f;
}

// A gaze row ('S' packet of stream 1280) of 15 columns, as a tracker sends it for a left eye
// looking at (0.25, 0.75) of a display area from (0, 100, 0) to (200, 100, 0) and (0, 0, 0), and
// a right eye that is not valid (validity 2, zeros):
//   1 time stamp; 2 left origin (-30, 5, 600) mm; 3 left eye position (0.45, 0.5, 0.5);
//   4 left gaze point (50, 25, 0) mm; 5 left gaze point (0.25, 0.75) on the display; 6 left
//   pupil 3.5; 7 left validity 0; 8 to 13 the right eye's zeros and validity 2; 27 combined
//   validity 1; 28 combined point (0.25, 0.75).
inline Bytes gaze_row_packet(int64_t timestamp_us) {
    const auto column = [](uint32_t id) {
        Bytes c = hex("05 00000004 00020BB9");  // xds_column (node 3001), 2 children
        append(c, hex("02 00000004"));
        append(c, be32(id));
        return c;
    };
    const auto point3d = [](const char* x, const char* y, const char* z) {
        Bytes p = hex("05 00000004 00031F41");  // point3d (node 8001), 3 children
        for (const char* value : {x, y, z}) {
            append(p, hex("04 00000008"));
            append(p, hex(value));
        }
        return p;
    };
    const auto point2d = [](const char* x, const char* y) {
        Bytes p = hex("05 00000004 00021F40");  // point2d (node 8000), 2 children
        for (const char* value : {x, y}) {
            append(p, hex("04 00000008"));
            append(p, hex(value));
        }
        return p;
    };
    constexpr const char* kZero = "0000000000000000";
    Bytes f = hex("05 00000004 000F0BB8");  // xds_row (node 3000), 15 columns
    append(f, column(1));
    append(f, hex("06 00000008"));  // s64
    append(f, be32(static_cast<uint32_t>(static_cast<uint64_t>(timestamp_us) >> 32)));
    append(f, be32(static_cast<uint32_t>(timestamp_us)));
    append(f, column(2));
    append(f, point3d("FFFF880000000000", "0000140000000000", "0009600000000000"));  // -30, 5, 600
    append(f, column(3));
    append(f, point3d("000001CCCCCCCCCC", "0000020000000000", "0000020000000000"));  // 0.45, 0.5, 0.5
    append(f, column(4));
    append(f, point3d("0000C80000000000", "0000640000000000", kZero));  // 50, 25, 0
    append(f, column(5));
    append(f, point2d("0000010000000000", "0000030000000000"));  // 0.25, 0.75
    append(f, column(6));
    append(f, hex("03 00000004 00038000"));  // fixed16x16 3.5
    append(f, column(7));
    append(f, hex("02 00000004 00000000"));
    for (uint32_t id : {8u, 9u, 10u}) {
        append(f, column(id));
        append(f, point3d(kZero, kZero, kZero));
    }
    append(f, column(11));
    append(f, point2d(kZero, kZero));
    append(f, column(12));
    append(f, hex("03 00000004 00000000"));
    append(f, column(13));
    append(f, hex("02 00000004 00000002"));
    append(f, column(27));
    append(f, hex("02 00000004 00000001"));
    append(f, column(28));
    append(f, point2d("0000010000000000", "0000030000000000"));
    return framed('S', 0, 1280, f);
}

}  // namespace irvos::itp::testing::hand_written
