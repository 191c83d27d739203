/*
 * Checks the local descriptors on small synthetic grey patches. Each extraction test hands a patch
 * to setup before calling extract, which stacks 256 values per selected landmark in landmark
 * order. The patches are built so that the expected descriptor, or its relation to a second one,
 * follows from their geometry.
 */
#include "facetracker/feature.h"

#include <gtest/gtest.h>

namespace zvr {
namespace {

cv::Mat landmarks(std::initializer_list<float> values) {
    // The true argument copies the values; otherwise the matrix would point into a temporary
    // vector that is gone on return.
    return cv::Mat(std::vector<float>(values), true);
}

// A 128 x 128 patch with random texture.
cv::Mat texture(bool mirrored = false) {
    cv::Mat patch(128, 128, CV_8U);
    // The fixed seed gives the same texture on every run.
    cv::RNG rng(7);
    rng.fill(patch, cv::RNG::UNIFORM, 0, 256);
    if (mirrored) {
        patch = 255 - patch;
    }
    return patch;
}

TEST(Feature, UniformPatchGivesZeros) {
    Feature f;
    ASSERT_EQ(f.setup(cv::Mat(128, 128, CV_8U, cv::Scalar(90))), 0);
    cv::Mat out;
    f.extract(out, landmarks({64, 64, 20.5f, 100.25f}));
    ASSERT_EQ(out.rows, 2 * 256);
    // NaN counts as non-zero, so this also shows that normalising an all-zero descriptor does not
    // divide by zero.
    EXPECT_EQ(cv::countNonZero(out), 0);
}

TEST(Feature, DescriptorIsNormalisedAndOutsideLandmarksAreZero) {
    Feature f;
    ASSERT_EQ(f.setup(texture()), 0);
    cv::Mat out;
    // Column 127 exists in the patch, yet a landmark on it already counts as outside.
    f.extract(out, landmarks({64, 64, 127, 50, 50, -0.5f}));
    ASSERT_EQ(out.rows, 3 * 256);
    EXPECT_NEAR(cv::norm(out.rowRange(0, 256)), 1.0, 1e-4);
    EXPECT_EQ(cv::countNonZero(out.rowRange(256, 768)), 0);  // x = 127 and y < 0 lie outside
}

TEST(Feature, SamplesCellCentresAroundTheLandmark) {
    // A landmark at 64 samples cell centres 52, 60, 68 and 76: one bright column at x = 52
    // shows in the first cell column of every cell row and not in the last two.
    cv::Mat patch(128, 128, CV_8U, cv::Scalar(0));
    patch.col(52).setTo(255);
    Feature f;
    ASSERT_EQ(f.setup(patch), 0);
    cv::Mat out;
    f.extract(out, landmarks({64, 64}));
    for (int cy = 0; cy < 4; ++cy) {
        // Each cell row takes 64 values, 16 for each of its 4 cells. The first 16 belong to the
        // column at x = 52 and the last 32 to those at 68 and 76; the second cell is left
        // unchecked.
        EXPECT_GT(cv::norm(out.rowRange(cy * 64, cy * 64 + 16)), 0.1) << "cell row " << cy;
        EXPECT_EQ(cv::norm(out.rowRange(cy * 64 + 32, cy * 64 + 64)), 0) << "cell row " << cy;
    }
}

TEST(Feature, MaskSelectsLandmarks) {
    Feature f;
    ASSERT_EQ(f.setup(texture()), 0);
    const cv::Mat pts = landmarks({40, 40, 64, 64, 90, 70});
    cv::Mat all, some;
    f.extract(all, pts);
    f.extract(some, pts, (cv::Mat_<uchar>(3, 1) << 1, 0, 1));
    ASSERT_EQ(some.rows, 2 * 256);
    EXPECT_EQ(cv::norm(some.rowRange(0, 256), all.rowRange(0, 256)), 0);
    // The output has no gap for the skipped landmark: the third one's descriptor moves up to rows
    // 256 to 511.
    EXPECT_EQ(cv::norm(some.rowRange(256, 512), all.rowRange(512, 768)), 0);
}

TEST(Feature, UnsignedGradientIgnoresContrastDirection) {
    FeatParameters p;
    p.signedGradient = false;
    Feature a(p), b(p);
    cv::Mat edge(128, 128, CV_8U, cv::Scalar(20));
    edge.colRange(64, 128).setTo(200);
    cv::Mat flipped;
    // Mirroring maps column 63 to 64, so the edge stays in place and only the direction of its
    // contrast is reversed.
    cv::flip(edge, flipped, 1);
    ASSERT_EQ(a.setup(edge), 0);
    ASSERT_EQ(b.setup(flipped), 0);
    cv::Mat da, db;
    a.extract(da, landmarks({64, 60}));
    b.extract(db, landmarks({64, 60}));
    // Without this check two all-zero descriptors would pass the comparison below.
    EXPECT_GT(cv::norm(da), 0.5);
    EXPECT_LE(cv::norm(da, db, cv::NORM_INF), 1e-3);
}

TEST(Feature, RefusesColourImages) {
    Feature f;
    testing::internal::CaptureStderr();
    EXPECT_EQ(f.setup(cv::Mat(32, 32, CV_8UC3, cv::Scalar::all(9))), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "only grayscale currently supported! Aborting\n");
}

}  // namespace
}  // namespace zvr
