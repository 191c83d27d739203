/*
 * Follows a face square from one grey frame to the next. init resamples the square into a template
 * and records the scale per axis; track resamples a window around trackRect at those same scales,
 * finds the best match and converts it back to image pixels. track moves only the position: the
 * square's size and the template stay as they are until init or updateModel runs again. init must
 * succeed before track has an effect.
 */
#include "facetracker/translation_tracker.h"

#include <iostream>

#include <opencv2/imgproc.hpp>

#include "facetracker/internal/truncate.h"

namespace zvr {

TranslationTrackerNCC::TranslationTrackerNCC(float scale, cv::Size size)
    : searchScale(scale), templateSize(size) {}

cv::Rect TranslationTrackerNCC::boundingSquare(const cv::Mat& shape) {
    const int n = shape.rows / 2;
    if (n < 1 || shape.type() != CV_32FC1 || !shape.isContinuous()) {
        // The empty rectangle has no width, so init ends in its failure branch.
        return {};
    }
    const auto* p = shape.ptr<float>();
    float minX = p[0], maxX = p[0], minY = p[1], maxY = p[1];
    for (int i = 1; i < n; ++i) {
        minX = std::min(minX, p[2 * i]);
        maxX = std::max(maxX, p[2 * i]);
        minY = std::min(minY, p[2 * i + 1]);
        maxY = std::max(maxY, p[2 * i + 1]);
    }
    // A box 100 wide and 120 high gives side 100, so its lowest 20 rows stay outside the square.
    const int side = std::min(internal::truncToInt(maxX - minX), internal::truncToInt(maxY - minY));
    return {internal::truncToInt(minX), internal::truncToInt(minY), side, side};
}

void TranslationTrackerNCC::init(const cv::Mat& image, const cv::Mat& shape) {
    const cv::Rect s = boundingSquare(shape);
    // The side is added after clamping, so a square starting at x = -10 with side 50 shifts to
    // 0..50. At the right and bottom it is cut instead: x 600 with side 100 in a 640-wide image
    // ends at 639, leaving width 39.
    const int x0 = std::max(s.x, 0), y0 = std::max(s.y, 0);
    const int right = std::min(x0 + s.width, image.cols - 1);
    const int bottom = std::min(y0 + s.height, image.rows - 1);
    trackRect = {x0, y0, right - x0, bottom - y0};
    cv::Size size;
    if (trackRect.width > 0 && trackRect.height > 0) {
        // The smaller ratio keeps the proportions and fits both sides: a 64 x 96 rectangle with a
        // 48 x 48 limit gives k = 0.5 and a 32 x 48 template.
        const float k = std::min(static_cast<float>(templateSize.width) / static_cast<float>(trackRect.width),
                                 static_cast<float>(templateSize.height) / static_cast<float>(trackRect.height));
        size = {static_cast<int>(static_cast<float>(trackRect.width) * k),
                static_cast<int>(static_cast<float>(trackRect.height) * k)};
    }
    // A square cut down to a sliver at the image border has no template either.
    if (size.width < 1 || size.height < 1 || image.type() != CV_8UC1) {
        std::cerr << "Failed intialising translation tracker\n";
        // The zero size makes track return at its first test, even if templ still holds an earlier
        // template.
        trackRect = {-1, -1, 0, 0};
        return;
    }
    cv::resize(image(trackRect), templ, size, 0, 0, cv::INTER_LINEAR);
    // Taken from the truncated template size rather than from k, so that track scales its window
    // exactly as the template was scaled.
    scaleX = static_cast<float>(templ.cols) / static_cast<float>(trackRect.width);
    scaleY = static_cast<float>(templ.rows) / static_cast<float>(trackRect.height);
}

void TranslationTrackerNCC::track(const cv::Mat& image) {
    const cv::Rect& r = trackRect;
    if (r.width <= 0 || r.height <= 0 || templ.empty() || image.type() != CV_8UC1) {
        return;
    }
    const int sw = static_cast<int>(static_cast<float>(r.width) * searchScale);
    const int sh = static_cast<int>(static_cast<float>(r.height) * searchScale);
    // Centres the window on the square: x 100, width 64 and searchScale 2 give a 128-wide window
    // starting at 68. Clamping at 0 shifts it off centre near the border.
    const int x0 = std::max(r.x + r.width / 2 - sw / 2, 0);
    const int y0 = std::max(r.y + r.height / 2 - sh / 2, 0);
    const int ww = std::min(x0 + sw, image.cols - 1) - x0;
    const int wh = std::min(y0 + sh, image.rows - 1) - y0;
    const cv::Size scaled(static_cast<int>(static_cast<float>(ww) * scaleX),
                          static_cast<int>(static_cast<float>(wh) * scaleY));
    if (ww <= 0 || wh <= 0 || scaled.width < 1 || scaled.height < 1) {
        return;  // the window lies outside the image: nothing to match
    }
    cv::resize(image(cv::Rect(x0, y0, ww, wh)), searchImage, scaled, 0, 0, cv::INTER_LINEAR);
    // The template must be smaller in both directions, or there would be no room to slide it along
    // each axis.
    if (templ.cols >= searchImage.cols || templ.rows >= searchImage.rows) {
        return;
    }
    cv::matchTemplate(searchImage, templ, response, cv::TM_CCOEFF_NORMED);
    cv::Point best;
    cv::minMaxLoc(response, nullptr, nullptr, nullptr, &best);
    // best is the template's top-left corner in the scaled window. With x0 68, ww 128 and 64
    // scaled columns, best.x 16 maps to 68 + 16 * 128 / 64 = 100, the unmoved position.
    trackRect.x = static_cast<int>(static_cast<float>(x0) + static_cast<float>(best.x * ww) /
                                                                static_cast<float>(searchImage.cols));
    trackRect.y = static_cast<int>(static_cast<float>(y0) + static_cast<float>(best.y * wh) /
                                                                static_cast<float>(searchImage.rows));
}

}  // namespace zvr
