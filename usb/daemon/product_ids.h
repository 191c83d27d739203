// The product ids the daemon serves, in the order it asks for them: 0x0103 to 0x03FF
// ascending, then 0x0102 (a tracker in upgrade mode).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace irvos::usbd {

inline constexpr size_t kProductIdCount = 766;

// The list, built once.
const std::array<uint16_t, kProductIdCount>& product_ids();

// True for the ids of the list.
constexpr bool is_served_product(uint16_t product_id) { return product_id >= 0x0102 && product_id <= 0x03FF; }

}  // namespace irvos::usbd
