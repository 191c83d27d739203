// Which view models fit a frame, by the yaw angle (degrees) of the predicted pose: a hard
// switch at +-10 degrees, or the blended switch that mixes the frontal and a side view
// between 5 and 15 degrees.
#pragma once

#include <cmath>

namespace zvr::internal {

struct ViewChoice {
    int view = 0;           // the view fitted on its own patch
    int side = 0;           // with blending: the side view refined on the frontal patch
    float sideWeight = 0;   // its weight; 0 means the view alone
};

inline ViewChoice chooseViews(float yaw, bool compareViews) {
    const float limit = compareViews ? 15.0f : 10.0f;
    if (yaw < -limit) {
        return {2, 0, 0};
    }
    if (yaw > limit) {
        return {1, 0, 0};
    }
    if (!compareViews || std::abs(yaw) <= 5) {
        return {0, 0, 0};
    }
    return {0, yaw < 0 ? 2 : 1, (std::abs(yaw) - 5) / 10};
}

}  // namespace zvr::internal
