// Inline field readers and writers shared by the codec's files. The public field_ functions
// wrap these; the stream-row and response readers call them directly.
#pragma once

#include <cstdint>
#include <cstring>

#include "modules/tracker/src/itp/field.h"
#include "modules/tracker/src/itp/internal/cursor.h"

namespace irvos::itp {

// Prints the decoders' one message to standard output.
void report_type_mismatch(uint8_t expected, uint8_t found);

// Reads a type byte that must be `expected`.
inline bool expect_type(sbuff_t& s, uint8_t expected) {
    uint8_t found;
    if (!get_u8(s, found)) return false;
    if (found != expected) {
        report_type_mismatch(expected, found);
        return false;
    }
    return true;
}

// Reads the type byte and a length word that must be exactly `length`; returns the value's
// bytes, consumed, or null.
inline const uint8_t* read_scalar(sbuff_t& s, uint8_t type, uint32_t length) {
    if (s.used >= FIELD_HEADER_SIZE + length) {  // the whole field is there: one test
        const uint8_t* p = s.data + s.read_pos;
        if (p[0] == type && load_be32(p + 1) == length) {
            s.read_pos += FIELD_HEADER_SIZE + length;
            s.used -= FIELD_HEADER_SIZE + length;
            return p + FIELD_HEADER_SIZE;
        }
    }
    // Field by field, so that a failure consumes what a step-by-step read would.
    uint32_t found_length;
    if (!expect_type(s, type) || !get_u32(s, found_length) || found_length != length) return nullptr;
    return take(s, length);
}

// Writes type byte, length and value as one unit: nothing is written unless all fits.
inline uint8_t* claim_field(sbuff_t& s, uint8_t type, uint32_t length) {
    if (length > UINT32_MAX - FIELD_HEADER_SIZE) return nullptr;
    uint8_t* p = claim(s, FIELD_HEADER_SIZE + length);
    if (!p) return nullptr;
    p[0] = type;
    store_be32(p + 1, length);
    return p + FIELD_HEADER_SIZE;
}

inline bool write_u32_field(sbuff_t& s, uint8_t type, uint32_t value) {
    uint8_t* p = claim_field(s, type, 4);
    if (!p) return false;
    store_be32(p, value);
    return true;
}

inline bool write_u64_field(sbuff_t& s, uint8_t type, uint64_t value) {
    uint8_t* p = claim_field(s, type, 8);
    if (!p) return false;
    store_be64(p, value);
    return true;
}

inline bool read_u32_field(sbuff_t& s, uint8_t type, uint32_t& out) {
    const uint8_t* p = read_scalar(s, type, 4);
    if (!p) return false;
    out = load_be32(p);
    return true;
}

inline bool read_u64_field(sbuff_t& s, uint8_t type, uint64_t& out) {
    const uint8_t* p = read_scalar(s, type, 8);
    if (!p) return false;
    out = load_be64(p);
    return true;
}

inline bool read_f16x16_field(sbuff_t& s, float& out) {
    uint32_t code;
    if (!read_u32_field(s, FIELD_TYPE_FIXED16X16, code)) return false;
    out = fixed16x16_value(code);
    return true;
}

inline bool read_f22x42_field(sbuff_t& s, double& out) {
    uint64_t code;
    if (!read_u64_field(s, FIELD_TYPE_FIXED22X42, code)) return false;
    out = fixed22x42_value(code);
    return true;
}

// A prolog whose whole header must equal `header`.
inline bool read_exact_prolog(sbuff_t& s, uint32_t header) {
    uint32_t found;
    return read_u32_field(s, FIELD_TYPE_PROLOG, found) && found == header;
}

// Decodes a counted text in place: the bytes move one position toward the front, over the
// last byte of the count, and a NUL goes where the last byte stood. Expects the cursor on the
// count word.
inline bool read_counted_text(sbuff_t& s, const char*& out) {
    uint32_t n;
    if (!get_u32(s, n) || n > s.used) return false;
    uint8_t* text = s.data + s.read_pos - 1;
    std::memmove(text, text + 1, n);
    text[n] = 0;
    take(s, n);
    out = reinterpret_cast<const char*>(text);
    return true;
}

inline bool read_string_field(sbuff_t& s, const char*& out) {
    uint32_t length;  // not compared: the count decides
    return expect_type(s, FIELD_TYPE_STRING) && get_u32(s, length) && read_counted_text(s, out);
}

inline bool read_blob_field(sbuff_t& s, const uint8_t*& data, uint32_t& size) {
    uint32_t length;  // not compared: the count decides
    if (!expect_type(s, FIELD_TYPE_BLOB) || !get_u32(s, length) || !get_u32(s, size)) return false;
    const uint8_t* p = take(s, size);
    if (!p) return false;
    data = p;
    return true;
}

bool skip_field(sbuff_t& s, uint32_t depth);
bool skip_children(sbuff_t& s, uint32_t header, uint32_t depth);

}  // namespace irvos::itp
