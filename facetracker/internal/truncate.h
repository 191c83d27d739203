// Float-to-int truncation toward zero for pixel coordinates. Landmarks come from model files
// and may lie anywhere, so the value saturates at +-2^29 (room for sums of a few) and NaN gives
// 0, where a plain cast would be undefined.
#pragma once

#include <cmath>

namespace zvr::internal {

inline int truncToInt(double v) {
    constexpr double kLimit = 1 << 29;
    if (std::isnan(v)) {
        return 0;
    }
    return static_cast<int>(std::trunc(std::fmax(-kLimit, std::fmin(kLimit, v))));
}

}  // namespace zvr::internal
