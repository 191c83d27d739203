// The seven real-time priority levels, spread over the FIFO policy's priority range.
#pragma once

#include <array>
#include <cstdint>

namespace irvos::sif {

// Level 0 is `minimum`, level 6 is `maximum`, and level k (1..5) is
// minimum + (range * k) / 6 with range = maximum - minimum + 1, in truncating 32-bit arithmetic.
std::array<int32_t, 7> priority_levels(int32_t minimum, int32_t maximum);

}  // namespace irvos::sif
