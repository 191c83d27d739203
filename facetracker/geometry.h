// 2D landmark geometry: bounding boxes, least-squares similarity alignment and 2 x 3 affine
// transforms applied to shape vectors (one float column x0, y0, x1, y1, ...).
#pragma once

#include <opencv2/core.hpp>

namespace zvr::geo {

// Integer box (truncated toward zero) of the landmarks; x and width are truncated separately.
cv::Rect calcBoundingBox(const cv::Mat& shape);

// The similarity [a -b tx; b a ty] that maps `source` onto `destination` in the least-squares
// sense. Empty when the two differ in size or the landmarks are degenerate.
cv::Mat alignPoints2d(const cv::Mat& source, const cv::Mat& destination);

// Inverse of a 2 x 3 transform; a near-singular one is regularised. Empty unless 2 x 3.
cv::Mat invertTransform2d(const cv::Mat& transform);

// Every landmark mapped by the transform, as a new shape vector. Empty when the transform is
// not 2 x 3 (for example the empty result of a failed alignment).
cv::Mat transform2d(const cv::Mat& shape, const cv::Mat& transform);

// Maps the landmarks in place; leaves them untouched when the transform is not 2 x 3.
void transform2d_inplace(cv::Mat& shape, const cv::Mat& transform);

// True for a float 2 x 3 matrix.
bool isTransform2d(const cv::Mat& transform);

}  // namespace zvr::geo
