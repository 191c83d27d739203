// Synthetic grey frames with a drawn, textured face that OpenCV's frontal-face cascades
// detect, moved and turned in the image plane to give a known head motion.
#pragma once

#include <opencv2/core.hpp>

namespace zvr::synthetic {

inline constexpr int kFrameWidth = 640;
inline constexpr int kFrameHeight = 480;

// A 640 x 480 8-bit grey frame: the face (about 84 x 110 times `scale` pixels) centred at
// `centre`, turned by `rollDegrees` (counter-clockwise on screen) about its centre.
cv::Mat faceFrame(cv::Point2f centre = {320, 240}, float scale = 2.2f, float rollDegrees = 0);

}  // namespace zvr::synthetic
