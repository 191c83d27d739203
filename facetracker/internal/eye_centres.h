// Eye centres of a shape vector: the mean of an eye's landmarks, named by the model's index
// table or, on a 66-point shape, landmarks 36-41 (first eye) and 42-47 (second eye).
#pragma once

#include <optional>

#include <opencv2/core.hpp>

namespace zvr::internal {

// Mean of the landmarks that the int32 index table names; nothing when an index lies outside
// the shape or the table is empty.
std::optional<cv::Point2f> meanOfIndexed(const cv::Mat& shape, const cv::Mat& indices);

// Mean of the six landmarks first ... first + 5 (sum scaled by 1/6); nothing when the shape
// does not hold 66 points.
std::optional<cv::Point2f> meanOfSix(const cv::Mat& shape, int first);

// The reference shape scaled and moved (never rotated) so that its eye centres land on
// (x + 0.3 w, y + 0.2 h) and (x + 0.7 w, y + 0.2 h); empty when the centres coincide.
cv::Mat placeByEyes(const cv::Mat& reference, cv::Point2f first, cv::Point2f second, int x, int y,
                    int width, int height);

}  // namespace zvr::internal
