// Scalar, string and blob fields.
#include <cstdio>
#include <cstring>

#include "modules/tracker/src/itp/field.h"
#include "modules/tracker/src/itp/internal/fields.h"

namespace irvos::itp {

// Both bytes are promoted to int when passed to printf, which is what %d expects.
void report_type_mismatch(uint8_t expected, uint8_t found) {
    std::printf("E: Expected field type %d, but got %d\n", expected, found);
}

}  // namespace irvos::itp

using namespace irvos::itp;

namespace {

int result(bool ok) { return ok ? 0 : -1; }

// Serves signed and unsigned callers alike: the cast keeps the bit pattern, so 0xFFFFFFFF becomes
// -1 for an int32_t. *out is written only on success.
template <typename T>
int decode_u32_as(sbuff_t* cursor, uint8_t type, T* out) {
    uint32_t v;
    // The length word must be exactly 4; any other length fails even when the type matches.
    if (!read_u32_field(*cursor, type, v)) return -1;
    *out = static_cast<T>(v);
    return 0;
}

template <typename T>
int decode_u64_as(sbuff_t* cursor, uint8_t type, T* out) {
    uint64_t v;
    if (!read_u64_field(*cursor, type, v)) return -1;
    *out = static_cast<T>(v);
    return 0;
}

}  // namespace

extern "C" {

// The value travels as two's complement, so -1 is sent as four 0xFF bytes behind the type byte and
// a length of 4.
int field_encode_s32(sbuff_t* cursor, int32_t value) {
    return result(write_u32_field(*cursor, FIELD_TYPE_S32, static_cast<uint32_t>(value)));
}
int field_decode_s32(sbuff_t* cursor, int32_t* out) { return decode_u32_as(cursor, FIELD_TYPE_S32, out); }

int field_encode_u32(sbuff_t* cursor, uint32_t value) {
    return result(write_u32_field(*cursor, FIELD_TYPE_U32, value));
}
int field_decode_u32(sbuff_t* cursor, uint32_t* out) { return decode_u32_as(cursor, FIELD_TYPE_U32, out); }

int field_encode_s64(sbuff_t* cursor, int64_t value) {
    return result(write_u64_field(*cursor, FIELD_TYPE_S64, static_cast<uint64_t>(value)));
}
int field_decode_s64(sbuff_t* cursor, int64_t* out) { return decode_u64_as(cursor, FIELD_TYPE_S64, out); }

int field_encode_u64(sbuff_t* cursor, uint64_t value) {
    return result(write_u64_field(*cursor, FIELD_TYPE_U64, value));
}
int field_decode_u64(sbuff_t* cursor, uint64_t* out) { return decode_u64_as(cursor, FIELD_TYPE_U64, out); }

// 1.5 is scaled by 65536 to 98304, code 0x00018000, and further fraction bits are cut toward zero.
// NaN and values outside -32768 up to but excluding 32768 still encode successfully, as
// 0x80000000, which reads back as -32768.
int field_encode_fixed16x16(sbuff_t* cursor, float value) {
    return result(write_u32_field(*cursor, FIELD_TYPE_FIXED16X16, fixed16x16_code(value)));
}
int field_decode_fixed16x16(sbuff_t* cursor, float* out) { return result(read_f16x16_field(*cursor, *out)); }

// The same scheme with 42 fraction bits: the range is -2097152 up to but excluding 2097152, and
// anything else takes the code that reads back as -2097152.
int field_encode_fixed22x42(sbuff_t* cursor, double value) {
    return result(write_u64_field(*cursor, FIELD_TYPE_FIXED22X42, fixed22x42_code(value)));
}
int field_decode_fixed22x42(sbuff_t* cursor, double* out) { return result(read_f22x42_field(*cursor, *out)); }

// Writes only the node header. The caller must then encode exactly as many children as the header
// counts, since skipping relies on that count and not on the length word.
int field_encode_prolog(sbuff_t* cursor, uint32_t node_header) {
    return result(write_u32_field(*cursor, FIELD_TYPE_PROLOG, node_header));
}
int field_decode_prolog(sbuff_t* cursor, uint32_t* out_node_header) {
    return decode_u32_as(cursor, FIELD_TYPE_PROLOG, out_node_header);
}

int field_encode_string(sbuff_t* cursor, const char* text) {
    if (!text) return -1;
    const size_t n = std::strlen(text);
    // Keeps count + 4 from wrapping in 32 bits; claim_field makes the stricter test that includes
    // the field header.
    if (n > UINT32_MAX - 4) return -1;
    const auto count = static_cast<uint32_t>(n);
    // The length covers the count word and the text: "abc" has count 3 and length 7, and takes 12
    // bytes in all. Claiming them together means a text that does not fit leaves the cursor
    // untouched.
    uint8_t* p = claim_field(*cursor, FIELD_TYPE_STRING, count + 4);
    if (!p) return -1;
    store_be32(p, count);
    std::memcpy(p + 4, text, count);
    return 0;
}

int field_decode_string(sbuff_t* cursor, const char** out) { return result(read_string_field(*cursor, *out)); }

int field_encode_blob(sbuff_t* cursor, const void* data, uint32_t size) {
    if (size > UINT32_MAX - 4) return -1;
    // Without data only the header goes in; the caller appends the bytes.
    const uint32_t present = data ? size : 0;
    // The sum is made in 64 bits because 9 + present could wrap in 32. Once it passes, neither
    // claim below can return null.
    if (cursor->free < uint64_t{FIELD_MIN_SIZE} + present) return -1;
    // The length word counts the bytes that follow, appended here or by the caller.
    uint8_t* p = claim(*cursor, FIELD_MIN_SIZE);
    p[0] = FIELD_TYPE_BLOB;
    store_be32(p + 1, size + 4);
    store_be32(p + 5, size);
    if (present) std::memcpy(claim(*cursor, present), data, present);
    return 0;
}

// *out_data points into the payload buffer and is set only on success, whereas *out_size may
// already hold the count read when the bytes behind it are too few.
int field_decode_blob(sbuff_t* cursor, const uint8_t** out_data, uint32_t* out_size) {
    return result(read_blob_field(*cursor, *out_data, *out_size));
}

}  // extern "C"
