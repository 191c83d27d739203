// The extern "C" cursor primitives, over the inline ones of internal/cursor.h.
#include "modules/tracker/src/itp/sbuff.h"

#include <algorithm>
#include <cstring>

#include "modules/tracker/src/itp/internal/cursor.h"

using namespace irvos::itp;

namespace {

// Gives C callers the cursor operations with 0 or -1 as the result, on top of inline functions
// that report a bool or a pointer. Signed integers travel as the unsigned value with the same
// bits, fixed-point numbers as 32-bit or 64-bit codes. All state is in the caller's sbuff_t, so
// one of the two init functions has to run before any read or write.
int result(bool ok) { return ok ? 0 : -1; }

}  // namespace

extern "C" {

int sbuff_init_wr(sbuff_t* cursor, void* buffer, uint32_t capacity) {
    *cursor = sbuff_t{capacity, capacity, 0, 0, 0, static_cast<uint8_t*>(buffer)};
    return 0;
}

// With free at 0, a cursor bound this way has no room for writes.
int sbuff_init_rd(sbuff_t* cursor, void* buffer, uint32_t byte_count) {
    *cursor = sbuff_t{byte_count, 0, byte_count, 0, 0, static_cast<uint8_t*>(buffer)};
    return 0;
}

int sbuff_write_data(sbuff_t* cursor, const void* source, uint32_t n) {
    uint8_t* p = claim(*cursor, n);
    if (!p) return -1;
    // A zero-length write skips memcpy, so source may then be null.
    if (n) std::memcpy(p, source, n);
    return 0;
}

int sbuff_read_data(sbuff_t* cursor, void* destination, uint32_t* out_count, uint32_t maximum) {
    // Limiting n to used means take is never asked for more than is there: with 5 bytes left and a
    // maximum of 8, 5 are copied. An empty cursor gives a count of 0, not an error.
    const uint32_t n = std::min(cursor->used, maximum);
    const uint8_t* p = take(*cursor, n);
    if (n) std::memcpy(destination, p, n);
    *out_count = n;
    return 0;
}

int sbuff_write_u8(sbuff_t* cursor, uint8_t value) { return result(put_u8(*cursor, value)); }
int sbuff_read_u8(sbuff_t* cursor, uint8_t* out) { return result(get_u8(*cursor, *out)); }

int sbuff_write_s32(sbuff_t* cursor, int32_t value) {
    return result(put_u32(*cursor, static_cast<uint32_t>(value)));
}

int sbuff_read_s32(sbuff_t* cursor, int32_t* out) {
    // Reading into a local leaves *out unchanged on failure.
    uint32_t v;
    if (!get_u32(*cursor, v)) return -1;
    *out = static_cast<int32_t>(v);
    return 0;
}

int sbuff_write_u32(sbuff_t* cursor, uint32_t value) { return result(put_u32(*cursor, value)); }
int sbuff_read_u32(sbuff_t* cursor, uint32_t* out) { return result(get_u32(*cursor, *out)); }

int sbuff_write_s64(sbuff_t* cursor, int64_t value) {
    return result(put_u64(*cursor, static_cast<uint64_t>(value)));
}

int sbuff_read_s64(sbuff_t* cursor, int64_t* out) {
    uint64_t v;
    if (!get_u64(*cursor, v)) return -1;
    *out = static_cast<int64_t>(v);
    return 0;
}

int sbuff_write_u64(sbuff_t* cursor, uint64_t value) { return result(put_u64(*cursor, value)); }
int sbuff_read_u64(sbuff_t* cursor, uint64_t* out) { return result(get_u64(*cursor, *out)); }

int sbuff_write_fixed16x16(sbuff_t* cursor, float value) {
    return result(put_u32(*cursor, fixed16x16_code(value)));
}

int sbuff_read_fixed16x16(sbuff_t* cursor, float* out) {
    // The code is turned back into a float only after all four bytes were read; 0x00018000 gives
    // 1.5.
    uint32_t code;
    if (!get_u32(*cursor, code)) return -1;
    *out = fixed16x16_value(code);
    return 0;
}

int sbuff_write_fixed22x42(sbuff_t* cursor, double value) {
    return result(put_u64(*cursor, fixed22x42_code(value)));
}

int sbuff_read_fixed22x42(sbuff_t* cursor, double* out) {
    uint64_t code;
    if (!get_u64(*cursor, code)) return -1;
    *out = fixed22x42_value(code);
    return 0;
}

}  // extern "C"
