/*
 * Checks the alignment, application and inversion of 2D transforms and the bounding box of
 * landmarks. Landmarks are one column of alternating x and y; a transform is a 2 x 3 matrix with
 * the shift in its last column. Functions that return a matrix report unusable input by an empty
 * one.
 */
#include "facetracker/geometry.h"

#include <gtest/gtest.h>

namespace zvr::geo {
namespace {

cv::Mat shapeOf(std::initializer_list<float> values) {
    return cv::Mat(std::vector<float>(values), true);
}

void expectNear(const cv::Mat& actual, const cv::Mat& expected, float tolerance) {
    // The sizes must agree first, as cv::norm throws on matrices of different size.
    ASSERT_EQ(actual.size(), expected.size());
    EXPECT_LE(cv::norm(actual, expected, cv::NORM_INF), tolerance) << actual << "\n" << expected;
}

const cv::Mat kShape = shapeOf({10, 20, 30, 25, 22, 40, 5, 33});

TEST(Geometry, AlignOntoItselfIsIdentity) {
    expectNear(alignPoints2d(kShape, kShape), (cv::Mat_<float>(2, 3) << 1, 0, 0, 0, 1, 0), 1e-4f);
}

TEST(Geometry, AlignOntoScaledAndShiftedCopy) {
    cv::Mat dst = kShape * 2;
    for (int i = 0; i < dst.rows; i += 2) {
        dst.at<float>(i) += 5;
        dst.at<float>(i + 1) -= 3;
    }
    // The copy follows x' = 2x + 5 and y' = 2y - 3, so (10, 20) becomes (25, 37).
    expectNear(alignPoints2d(kShape, dst), (cv::Mat_<float>(2, 3) << 2, 0, 5, 0, 2, -3), 1e-3f);
}

TEST(Geometry, AlignRefusesMismatchedAndDegenerateSets) {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(alignPoints2d(kShape, shapeOf({1, 2, 3, 4})).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Incompatible point sets to align\n");
    const cv::Mat same = shapeOf({3, 3, 3, 3, 3, 3});
    // All source landmarks coincide, so no scale or rotation can be derived from them.
    EXPECT_TRUE(alignPoints2d(cv::Mat::zeros(6, 1, CV_32F), same).empty());
}

TEST(Geometry, InvertTransform) {
    // Solving x' = 2x + 4 gives x = 0.5x' - 2, and y' = 2y + 6 gives y = 0.5y' - 3.
    expectNear(invertTransform2d((cv::Mat_<float>(2, 3) << 2, 0, 4, 0, 2, 6)),
               (cv::Mat_<float>(2, 3) << 0.5f, 0, -2, 0, 0.5f, -3), 1e-6f);
    EXPECT_TRUE(invertTransform2d(cv::Mat::eye(2, 2, CV_32F)).empty());
    // A transform of zeros is not refused: its inverse stays finite, with 1e8 on the diagonal.
    const cv::Mat regularised = invertTransform2d(cv::Mat::zeros(2, 3, CV_32F));
    EXPECT_NEAR(regularised.at<float>(0, 0), 1e8f, 1e3f);
    EXPECT_NEAR(regularised.at<float>(1, 1), 1e8f, 1e3f);
    EXPECT_EQ(regularised.at<float>(0, 1), 0.0f);
    EXPECT_EQ(regularised.at<float>(0, 2), 0.0f);
}

TEST(Geometry, InverseBringsLandmarksBack) {
    // Since 0.8 squared plus 0.6 squared is 1, this is a pure rotation with a shift.
    const cv::Mat t = (cv::Mat_<float>(2, 3) << 0.8f, -0.6f, 12, 0.6f, 0.8f, -7);
    cv::Mat moved = transform2d(kShape, t);
    // Makes sure the landmarks really moved, so that the way back is not trivially exact.
    EXPECT_GT(cv::norm(moved, kShape, cv::NORM_INF), 1.0);
    transform2d_inplace(moved, invertTransform2d(t));
    expectNear(moved, kShape, 1e-4f);
}

TEST(Geometry, TransformWithoutTransformLeavesLandmarks) {
    EXPECT_TRUE(transform2d(kShape, cv::Mat()).empty());
    cv::Mat s = kShape.clone();
    transform2d_inplace(s, cv::Mat());
    // The in-place form ignores a matrix of the wrong size just as it ignores an empty one.
    transform2d_inplace(s, cv::Mat::eye(2, 2, CV_32F));
    expectNear(s, kShape, 0);
}

TEST(Geometry, BoundingBoxTruncatesEachValue) {
    // Truncation goes towards zero, so -3.7 becomes -3. The width comes from the untruncated
    // difference, 10.9 + 3.7 = 14.6, hence 14 and not 10 + 3 = 13.
    EXPECT_EQ(calcBoundingBox(shapeOf({-3.7f, 1.2f, 10.9f, 5.9f})), cv::Rect(-3, 1, 14, 4));
    EXPECT_EQ(calcBoundingBox(shapeOf({4.5f, 6.5f})), cv::Rect(4, 6, 0, 0));
}

}  // namespace
}  // namespace zvr::geo
