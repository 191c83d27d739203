// Inline big-endian primitives over sbuff_t, shared by every file of the codec so that the
// hot paths (stream rows) compile to straight loads instead of calls. The sbuff_ functions
// are thin wrappers over these.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "modules/tracker/src/itp/sbuff.h"

namespace irvos::itp {

// Reserves n bytes for writing; null when fewer than n are free.
inline uint8_t* claim(sbuff_t& s, uint32_t n) {
    if (s.free < n) return nullptr;
    uint8_t* p = s.data + s.write_pos;
    s.write_pos += n;
    s.used += n;
    s.free -= n;
    return p;
}

// Consumes n bytes for reading; null when fewer than n are there.
inline uint8_t* take(sbuff_t& s, uint32_t n) {
    if (s.used < n) return nullptr;
    uint8_t* p = s.data + s.read_pos;
    s.read_pos += n;
    s.used -= n;
    return p;
}

inline void store_be32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline void store_be64(uint8_t* p, uint64_t v) {
    store_be32(p, static_cast<uint32_t>(v >> 32));
    store_be32(p + 4, static_cast<uint32_t>(v));
}

inline uint32_t load_be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline uint64_t load_be64(const uint8_t* p) {
    return (uint64_t{load_be32(p)} << 32) | load_be32(p + 4);
}

inline bool put_u8(sbuff_t& s, uint8_t v) {
    uint8_t* p = claim(s, 1);
    if (!p) return false;
    *p = v;
    return true;
}

inline bool put_u32(sbuff_t& s, uint32_t v) {
    uint8_t* p = claim(s, 4);
    if (!p) return false;
    store_be32(p, v);
    return true;
}

inline bool put_u64(sbuff_t& s, uint64_t v) {
    uint8_t* p = claim(s, 8);
    if (!p) return false;
    store_be64(p, v);
    return true;
}

inline bool get_u8(sbuff_t& s, uint8_t& out) {
    const uint8_t* p = take(s, 1);
    if (!p) return false;
    out = *p;
    return true;
}

inline bool get_u32(sbuff_t& s, uint32_t& out) {
    const uint8_t* p = take(s, 4);
    if (!p) return false;
    out = load_be32(p);
    return true;
}

inline bool get_u64(sbuff_t& s, uint64_t& out) {
    const uint8_t* p = take(s, 8);
    if (!p) return false;
    out = load_be64(p);
    return true;
}

// Fixed-point codes. The range test comes before the conversion: a float-to-integer
// conversion of a value the integer cannot hold is undefined behaviour.
inline constexpr uint32_t kFixed16x16OutOfRange = 0x80000000u;
inline constexpr uint64_t kFixed22x42OutOfRange = 0x8000000000000000u;

inline uint32_t fixed16x16_code(float value) {
    const float scaled = value * 65536.0f;  // exact: a power of two
    if (!(scaled >= -2147483648.0f && scaled < 2147483648.0f)) return kFixed16x16OutOfRange;
    return static_cast<uint32_t>(static_cast<int32_t>(scaled));
}

inline float fixed16x16_value(uint32_t code) {
    return static_cast<float>(static_cast<int32_t>(code)) * (1.0f / 65536.0f);
}

inline uint64_t fixed22x42_code(double value) {
    const double scaled = value * 4398046511104.0;  // 2^42, exact
    if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0)) {
        return kFixed22x42OutOfRange;
    }
    return static_cast<uint64_t>(static_cast<int64_t>(scaled));
}

inline double fixed22x42_value(uint64_t code) {
    return static_cast<double>(static_cast<int64_t>(code)) * (1.0 / 4398046511104.0);
}

}  // namespace irvos::itp
