/*
 * Averages landmark groups into eye centres and uses two such centres to fit a reference shape
 * into a box. Both mean functions sum in double precision and give nothing for a shape they cannot
 * index. Their results suit placeByEyes, which derives one scale and one shift from them and
 * returns a new shape, leaving the reference as it was.
 */
#include "facetracker/internal/eye_centres.h"

#include <cmath>
#include <vector>

#include "facetracker/internal/landmark_indices.h"

namespace zvr::internal {

std::optional<cv::Point2f> meanOfIndexed(const cv::Mat& shape, const cv::Mat& indices) {
    std::vector<int> list;
    // The index check runs before the sums, so p[2 * k + 1] stays inside the shape; shape.rows / 2
    // is the landmark count. The empty test comes last because indexList fills the list, and it
    // prevents a division by zero.
    if (!shape.isContinuous() || shape.type() != CV_32FC1 ||
        !indexList(indices, shape.rows / 2, list) || list.empty()) {
        return std::nullopt;
    }
    const auto* p = shape.ptr<float>();
    double x = 0, y = 0;
    for (const int k : list) {
        x += p[2 * k];
        y += p[2 * k + 1];
    }
    return cv::Point2f(static_cast<float>(x / static_cast<double>(list.size())),
                       static_cast<float>(y / static_cast<double>(list.size())));
}

std::optional<cv::Point2f> meanOfSix(const cv::Mat& shape, int first) {
    if (shape.rows != 132 || !shape.isContinuous() || shape.type() != CV_32FC1) {
        return std::nullopt;
    }
    const auto* p = shape.ptr<float>();
    double x = 0, y = 0;
    for (int k = first; k < first + 6; ++k) {
        x += p[2 * k];
        y += p[2 * k + 1];
    }
    return cv::Point2f(static_cast<float>(x * (1.0 / 6)), static_cast<float>(y * (1.0 / 6)));
}

cv::Mat placeByEyes(const cv::Mat& reference, cv::Point2f first, cv::Point2f second, int x, int y,
                    int width, int height) {
    const cv::Point2f targetA(static_cast<float>(x) + 0.3f * static_cast<float>(width),
                              static_cast<float>(y) + 0.2f * static_cast<float>(height));
    const cv::Point2f targetB(static_cast<float>(x) + 0.7f * static_cast<float>(width), targetA.y);
    const double apart = std::hypot(static_cast<double>(second.x - first.x),
                                    static_cast<double>(second.y - first.y));
    // Written as a negation so that a NaN distance is refused along with zero, before it becomes a
    // divisor.
    if (!(apart > 0)) {
        return {};
    }
    const auto k = static_cast<float>(
        std::hypot(static_cast<double>(targetB.x - targetA.x), 0.0) / apart);
    // The midpoint of the eyes lands on the midpoint of the targets. With x = 0, width = 100 and
    // eyes at x = 10 and 30, the targets are 30 and 70, k is 40 / 20 = 2 and tx is 50 - 40 = 10,
    // so 10 maps to 30 and 30 to 70.
    const float tx = (targetA.x + targetB.x) / 2 - k * (first.x + second.x) / 2;
    const float ty = targetA.y - k * (first.y + second.y) / 2;
    cv::Mat shape = reference * k;
    auto* p = shape.ptr<float>();
    for (int i = 0; i < shape.rows / 2; ++i) {
        p[2 * i] += tx;
        p[2 * i + 1] += ty;
    }
    return shape;
}

}  // namespace zvr::internal
