/*
 * Turns a rotation vector into three angles in two steps: Rodrigues gives the matrix, quaternionOf
 * its quaternion, and headAngles reads the angles from that. The angles are those of the product
 * Rx(pitch) * Ry(yaw) * Rz(roll), so a change of order would need other formulas.
 */
#include "facetracker/internal/head_angles.h"

#include <algorithm>
#include <cmath>

#include <opencv2/calib3d.hpp>

namespace zvr::internal {
namespace {

struct Quaternion {
    double w, x, y, z;
};

// The rotation's quaternion. Near 180 degrees (1 + trace vanishes) w is 0 and the usual
// formula divides by it, so the largest diagonal element leads there instead.
Quaternion quaternionOf(const cv::Matx33f& r) {
    const float sum = 1 + r(0, 0) + r(1, 1) + r(2, 2);
    if (sum > 1e-6f) {
        const double w = 0.5 * std::sqrt(static_cast<double>(sum));
        return {w, (r(2, 1) - r(1, 2)) / (4 * w), (r(0, 2) - r(2, 0)) / (4 * w),
                (r(1, 0) - r(0, 1)) / (4 * w)};
    }
    const double r00 = r(0, 0), r11 = r(1, 1), r22 = r(2, 2);
    if (r00 >= r11 && r00 >= r22) {
        // Here s is four times the largest component, so 0.25 * s is that component and the others
        // divide by s. A half turn about x has the diagonal 1, -1, -1: s = 2 * sqrt(4) = 4 and x =
        // 1. The lower bound keeps rounding from giving a negative root or a zero divisor.
        const double s = 2 * std::sqrt(std::max(1 + r00 - r11 - r22, 1e-12));
        return {(r(2, 1) - r(1, 2)) / s, 0.25 * s, (r(0, 1) + r(1, 0)) / s, (r(0, 2) + r(2, 0)) / s};
    }
    if (r11 >= r22) {
        const double s = 2 * std::sqrt(std::max(1 + r11 - r00 - r22, 1e-12));
        return {(r(0, 2) - r(2, 0)) / s, (r(0, 1) + r(1, 0)) / s, 0.25 * s, (r(1, 2) + r(2, 1)) / s};
    }
    const double s = 2 * std::sqrt(std::max(1 + r22 - r00 - r11, 1e-12));
    return {(r(1, 0) - r(0, 1)) / s, (r(0, 2) + r(2, 0)) / s, (r(1, 2) + r(2, 1)) / s, 0.25 * s};
}

}  // namespace

HeadAngles headAngles(const cv::Mat& rotationVector) {
    cv::Mat rm;
    cv::Rodrigues(rotationVector, rm);
    const Quaternion q = quaternionOf(cv::Matx33f(rm));
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    // Rounding can push the sine slightly past 1, where asin would return NaN, hence the clamp.
    // Yaw therefore stays within +-90 degrees, while pitch and roll cover the full circle.
    return {static_cast<float>(std::atan2(2 * (w * x - y * z), w * w - x * x - y * y + z * z)),
            static_cast<float>(std::asin(std::clamp(2 * (x * z + w * y), -1.0, 1.0))),
            static_cast<float>(std::atan2(2 * (z * w - x * y), w * w + x * x - y * y - z * z))};
}

}  // namespace zvr::internal
