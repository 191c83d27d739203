// The folds that keep enum fields inside their ranges, on the way out (builders) and on the
// way in (parser). Where the two directions differ, both are named.
#pragma once

#include <cstdint>

namespace irvos::vysp {

inline constexpr uint32_t fold_op_error(uint32_t v) { return v >= 8 ? 1 : v; }
inline constexpr uint32_t fold_readiness(uint32_t v) { return v >= 8 ? 7 : v; }
inline constexpr uint32_t fold_tool(uint32_t v) { return v >= 8 ? 3 : v; }
inline constexpr uint32_t fold_presence(uint32_t v) { return v >= 3 ? 0 : v; }
inline constexpr uint32_t fold_stream(uint32_t v) { return v >= 1 && v <= 14 ? v : 0; }
inline constexpr uint32_t fold_validity(uint32_t v) { return v == 1 ? 1 : 0; }
inline constexpr uint32_t fold_display_state(uint32_t v) { return v <= 3 ? v : 0; }
// correction and tracked_eyes: 3 or more is not sent, and reads as 0 in a single profile.
inline constexpr uint32_t fold_profile_value(uint32_t v) { return v >= 3 ? 0 : v; }

inline constexpr uint32_t change_to_wire(uint32_t v) { return v >= 3 ? 1 : v; }
inline constexpr uint32_t change_from_wire(uint32_t v) { return v >= 3 ? 2 : v; }

inline constexpr uint32_t timestamp_hi(int64_t t) {
    return static_cast<uint32_t>(static_cast<uint64_t>(t) >> 32);
}
inline constexpr uint32_t timestamp_lo(int64_t t) {
    return static_cast<uint32_t>(static_cast<uint64_t>(t));
}
inline constexpr int64_t timestamp_join(uint32_t hi, uint32_t lo) {
    return static_cast<int64_t>((static_cast<uint64_t>(hi) << 32) | lo);
}

}  // namespace irvos::vysp
