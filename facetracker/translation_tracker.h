// Frame-to-frame shift of the face by template matching: a small grey template of the square
// around the landmarks is searched, by normalised correlation, in a window twice that size
// around the last position.
#pragma once

#include <opencv2/core.hpp>

namespace zvr {

class TranslationTrackerNCC {
public:
    float searchScale;
    cv::Size templateSize;
    cv::Rect trackRect{-1, -1, 0, 0};
    cv::Mat templ;
    cv::Mat searchImage;
    cv::Mat response;
    float scaleX = 0, scaleY = 0;

    explicit TranslationTrackerNCC(float searchScale = 2.0f, cv::Size templateSize = {48, 48});

    // The square at the top-left corner of the landmarks' bounding box, with the box's
    // shorter side.
    static cv::Rect boundingSquare(const cv::Mat& shape);
    // Takes the template from the square around the landmarks; a square without pixels in
    // the image gives "Failed intialising translation tracker" and trackRect (-1, -1, 0, 0).
    void init(const cv::Mat& image, const cv::Mat& shape);
    // Moves trackRect to the best match; nothing moves when the search window has no pixels
    // or is not larger than the template.
    void track(const cv::Mat& image);
    void updateModel(const cv::Mat& image, const cv::Mat& shape) { init(image, shape); }
};

}  // namespace zvr
