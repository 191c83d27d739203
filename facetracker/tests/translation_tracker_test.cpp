/*
 * Checks TranslationTrackerNCC on a random but repeatable texture, where the right answer is known
 * in advance. init() derives a square and a scaled template from the landmarks, and track() then
 * moves the square to where the template matches in the next image. The remaining cases cover
 * squares that are cut at the border, leave no room to search or lie outside the image.
 */
#include "facetracker/translation_tracker.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace zvr {
namespace {

cv::Mat landmarks(std::initializer_list<float> values) {
    // The vector is a temporary, so the matrix must copy its values; without true it would point
    // to freed memory.
    return cv::Mat(std::vector<float>(values), true);
}

cv::Mat texture() {
    cv::Mat img(480, 640, CV_8U);
    // The fixed seed gives the same image on every call.
    cv::RNG rng(5);
    rng.fill(img, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(img, img, cv::Size(0, 0), 1.5);
    return img;
}

cv::Mat shifted(const cv::Mat& img, int dx, int dy) {
    // Content moves by (dx, dy): what was at x = 200 appears at 207 for dx = 7.
    const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
    cv::Mat out;
    cv::warpAffine(img, out, m, img.size(), cv::INTER_NEAREST, cv::BORDER_REFLECT);
    return out;
}

TEST(TranslationTracker, SquareAndTemplateFromTheLandmarks) {
    TranslationTrackerNCC t;
    t.init(texture(), landmarks({50, 40, 150, 100, 90, 70}));
    // The landmarks span 100 x 60 from (50, 40). The side is the shorter span, 60, and the
    // template's 48 pixels give a scale of 48 / 60 = 0.8.
    EXPECT_EQ(t.trackRect, cv::Rect(50, 40, 60, 60));
    EXPECT_EQ(t.templ.size(), cv::Size(48, 48));
    EXPECT_FLOAT_EQ(t.scaleX, 0.8f);
    EXPECT_FLOAT_EQ(t.scaleY, 0.8f);
}

TEST(TranslationTracker, SquareAtTheBorderIsCut) {
    TranslationTrackerNCC t;
    t.init(texture(), landmarks({600, 100, 700, 200}));
    // The full square would reach x = 700; in a 640-pixel-wide image its width is cut to 639 - 600
    // = 39.
    EXPECT_EQ(t.trackRect, cv::Rect(600, 100, 39, 100));
}

TEST(TranslationTracker, FollowsAShiftedImage) {
    const cv::Mat image = texture();
    TranslationTrackerNCC t;
    t.init(image, landmarks({200, 150, 300, 250}));
    t.track(image);
    EXPECT_EQ(t.trackRect, cv::Rect(200, 150, 100, 100));
    t.track(shifted(image, 7, 3));
    EXPECT_NEAR(t.trackRect.x, 207, 1);
    EXPECT_NEAR(t.trackRect.y, 153, 1);
    EXPECT_EQ(t.trackRect.size(), cv::Size(100, 100));
}

TEST(TranslationTracker, NoMatchWithoutARoomyWindow) {
    const cv::Mat image = texture();
    struct Case {
        const char* name;
        cv::Mat shape;
    };
    for (const Case& c : {Case{"square as wide as the image", landmarks({0, 0, 639, 479})},
                          Case{"square outside the image", landmarks({700, 500, 800, 600})}}) {
        SCOPED_TRACE(c.name);
        TranslationTrackerNCC t;
        testing::internal::CaptureStderr();
        t.init(image, c.shape);
        testing::internal::GetCapturedStderr();
        const cv::Rect before = t.trackRect;
        t.track(shifted(image, 5, 5));
        EXPECT_EQ(t.trackRect, before);
    }
}

TEST(TranslationTracker, FailedInitialisation) {
    TranslationTrackerNCC t;
    testing::internal::CaptureStderr();
    t.init(texture(), landmarks({700, 500, 800, 600}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed intialising translation tracker\n");
    EXPECT_EQ(t.trackRect, cv::Rect(-1, -1, 0, 0));
}

}  // namespace
}  // namespace zvr
