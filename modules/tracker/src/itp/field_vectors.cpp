// Vector fields: numeric vectors (s32, u32, fixed16x16, fixed22x42) and string vectors.
#include <algorithm>
#include <cstring>

#include "modules/tracker/src/itp/field.h"
#include "modules/tracker/src/itp/internal/fields.h"

using namespace irvos::itp;

namespace {

// Element codecs: wire size and conversion to and from the caller's element type.
struct S32Element {
    using T = int32_t;
    // The wire size is kept apart from sizeof(T), because it drives both the length word and the
    // bounds arithmetic in the templates below.
    static constexpr uint32_t kSize = 4;
    static void store(uint8_t* p, T v) { store_be32(p, static_cast<uint32_t>(v)); }
    static T load(const uint8_t* p) { return static_cast<T>(load_be32(p)); }
};
struct U32Element {
    using T = uint32_t;
    static constexpr uint32_t kSize = 4;
    static void store(uint8_t* p, T v) { store_be32(p, v); }
    static T load(const uint8_t* p) { return load_be32(p); }
};
struct F16x16Element {
    using T = float;
    static constexpr uint32_t kSize = 4;
    static void store(uint8_t* p, T v) { store_be32(p, fixed16x16_code(v)); }
    static T load(const uint8_t* p) { return fixed16x16_value(load_be32(p)); }
};
struct F22x42Element {
    using T = double;
    static constexpr uint32_t kSize = 8;
    static void store(uint8_t* p, T v) { store_be64(p, fixed22x42_code(v)); }
    static T load(const uint8_t* p) { return fixed22x42_value(load_be64(p)); }
};

// The length covers the count word and the elements: three s32 values give 4 + 12 = 16, or 21
// bytes with the field header. With count 0, values is never read.
template <typename E>
int encode_vector(sbuff_t* cursor, uint8_t type, const typename E::T* values, uint32_t count) {
    // In 32 bits, 0x40000000 four-byte elements would wrap the product to 0 and pass the test
    // below.
    const uint64_t length = 4 + uint64_t{E::kSize} * count;
    if (length > UINT32_MAX - FIELD_HEADER_SIZE) return -1;
    // The whole field is claimed before any element is stored, so a vector that does not fit
    // writes nothing.
    uint8_t* p = claim_field(*cursor, type, static_cast<uint32_t>(length));
    if (!p) return -1;
    store_be32(p, count);
    p += 4;
    for (uint32_t i = 0; i < count; ++i, p += E::kSize) E::store(p, values[i]);
    return 0;
}

// Delivers min(count, capacity) elements and reads past the others.
template <typename E>
int decode_vector(sbuff_t* cursor, uint8_t type, typename E::T* values, uint32_t* out_count,
                  uint32_t capacity) {
    sbuff_t& s = *cursor;
    uint32_t length, count;
    // The length word is consumed but not compared; the count alone decides how far the reading
    // goes.
    if (!expect_type(s, type) || !get_u32(s, length) || !get_u32(s, count)) return -1;
    // The number is reported before the elements are read, so after a failure it can exceed what
    // was really stored in values.
    const uint32_t delivered = std::min(count, capacity);
    *out_count = delivered;
    // Only whole elements count: 10 bytes left hold two u32 values. Bounding the loop by this
    // number, taken before it starts, means take cannot return null there.
    const uint32_t readable = s.used / E::kSize;
    for (uint32_t i = 0; i < std::min(delivered, readable); ++i) values[i] = E::load(take(s, E::kSize));
    if (delivered > readable) return -1;
    // With count 5 and capacity 3, three elements are delivered and the remaining two, 8 bytes for
    // u32, are passed over below.
    const uint32_t rest = count - delivered;
    const uint32_t rest_readable = s.used / E::kSize;
    // Comparing element counts instead of bytes avoids a wrap: rest * kSize is computed only once
    // rest is known to fit in the bytes left.
    if (rest > rest_readable) {
        // Consumes the whole elements that are there, as reading them one at a time would, and
        // leaves a partial one unread.
        take(s, rest_readable * E::kSize);
        return -1;
    }
    take(s, rest * E::kSize);
    return 0;
}

}  // namespace

extern "C" {

int field_encode_s32_vector(sbuff_t* cursor, const int32_t* values, uint32_t count) {
    return encode_vector<S32Element>(cursor, FIELD_TYPE_S32_VECTOR, values, count);
}
// A capacity of 0 stores nothing and passes over the whole field, so values is not touched.
int field_decode_s32_vector(sbuff_t* cursor, int32_t* values, uint32_t* out_count, uint32_t capacity) {
    return decode_vector<S32Element>(cursor, FIELD_TYPE_S32_VECTOR, values, out_count, capacity);
}
int field_encode_u32_vector(sbuff_t* cursor, const uint32_t* values, uint32_t count) {
    return encode_vector<U32Element>(cursor, FIELD_TYPE_U32_VECTOR, values, count);
}
int field_decode_u32_vector(sbuff_t* cursor, uint32_t* values, uint32_t* out_count, uint32_t capacity) {
    return decode_vector<U32Element>(cursor, FIELD_TYPE_U32_VECTOR, values, out_count, capacity);
}
int field_encode_fixed16x16_vector(sbuff_t* cursor, const float* values, uint32_t count) {
    return encode_vector<F16x16Element>(cursor, FIELD_TYPE_FIXED16X16_VECTOR, values, count);
}
int field_decode_fixed16x16_vector(sbuff_t* cursor, float* values, uint32_t* out_count, uint32_t capacity) {
    return decode_vector<F16x16Element>(cursor, FIELD_TYPE_FIXED16X16_VECTOR, values, out_count, capacity);
}
int field_encode_fixed22x42_vector(sbuff_t* cursor, const double* values, uint32_t count) {
    return encode_vector<F22x42Element>(cursor, FIELD_TYPE_FIXED22X42_VECTOR, values, count);
}
int field_decode_fixed22x42_vector(sbuff_t* cursor, double* values, uint32_t* out_count, uint32_t capacity) {
    return decode_vector<F22x42Element>(cursor, FIELD_TYPE_FIXED22X42_VECTOR, values, out_count, capacity);
}

// Works in two passes, first measuring and then writing, so a null text or a lack of room is found
// before the cursor moves. The texts must not change in between, as the claimed size comes from
// the first pass.
int field_encode_string_vector(sbuff_t* cursor, const char* const* texts, uint32_t count) {
    uint64_t length = 4;
    for (uint32_t i = 0; i < count; ++i) {
        if (!texts[i]) return -1;
        // Each text costs its own count word plus its bytes: "ab" and "c" give 4 + 6 + 5 = 15, or
        // 20 bytes with the field header.
        length += 4 + uint64_t{std::strlen(texts[i])};
        // Testing inside the loop keeps the total within 32 bits, which also makes the narrowing
        // of each strlen in the second pass lossless.
        if (length > UINT32_MAX - FIELD_HEADER_SIZE) return -1;
    }
    uint8_t* p = claim_field(*cursor, FIELD_TYPE_STRING_VECTOR, static_cast<uint32_t>(length));
    if (!p) return -1;
    store_be32(p, count);
    p += 4;
    for (uint32_t i = 0; i < count; ++i) {
        const auto n = static_cast<uint32_t>(std::strlen(texts[i]));
        store_be32(p, n);
        std::memcpy(p + 4, texts[i], n);
        p += 4 + n;
    }
    return 0;
}

int field_decode_string_vector(sbuff_t* cursor, const char** texts, uint32_t* out_count, uint32_t capacity) {
    sbuff_t& s = *cursor;
    uint32_t length, count;
    if (!expect_type(s, FIELD_TYPE_STRING_VECTOR) || !get_u32(s, length) || !get_u32(s, count)) return -1;
    *out_count = count;
    // The type, length and count are already consumed here, so the cursor stands on the first text
    // and a retry with a larger array cannot start from it.
    if (count > capacity) return -1;
    for (uint32_t i = 0; i < count; ++i) {
        // Each text shifts over the last byte of its own count, so its NUL never reaches the next
        // text's count. If a later text fails, the entries before it are already set.
        if (!read_counted_text(s, texts[i])) return -1;
    }
    return 0;
}

}  // extern "C"
