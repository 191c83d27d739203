// Spreading the FIFO priority range over the seven priority levels.
#include "modules/sif/internal/priority.h"

#include <cstddef>

namespace irvos::sif {

std::array<int32_t, 7> priority_levels(int32_t minimum, int32_t maximum) {
    const int32_t range = maximum - minimum + 1;
    std::array<int32_t, 7> levels{};
    levels[0] = minimum;
    for (int32_t k = 1; k <= 5; ++k) {
        levels[static_cast<size_t>(k)] = minimum + (range * k) / 6;
    }
    levels[6] = maximum;
    return levels;
}

}  // namespace irvos::sif
