// Pitch, yaw and roll (radians) of a pose's rotation vector, by way of its quaternion.
#pragma once

#include <opencv2/core.hpp>

namespace zvr::internal {

struct HeadAngles {
    float pitch = 0, yaw = 0, roll = 0;
};

HeadAngles headAngles(const cv::Mat& rotationVector);

}  // namespace zvr::internal
