/*
 * Projects a known 3D face with a chosen rotation, scale and shift, and checks that the pose
 * predictor recovers those numbers from the 2D landmarks alone. A pose is a 6 x 1 column: rotation
 * vector, x and y translation, then scale. Reference shapes are planar, with x, y and z in
 * separate blocks, while landmarks and the input of setShape are interleaved. setShape only stores
 * a new reference; the next successful calcPose prepares it and sets initialised.
 */
#include "facetracker/face_pose_predictor.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

namespace zvr {
namespace {

constexpr int kPoints = 66;

// Landmarks s * R01 * p + t of the reference face's points p.
cv::Mat project(const cv::Mat& planar, const cv::Vec3f& rvec, float s, cv::Point2f t) {
    cv::Mat r;
    cv::Rodrigues(cv::Mat(rvec), r);
    const int n = planar.rows / 3;
    cv::Mat out(2 * n, 1, CV_32F);
    for (int i = 0; i < n; ++i) {
        // The three coordinates of a point lie n rows apart in the planar input, but the output
        // puts x and y side by side.
        const cv::Vec3f p(planar.at<float>(i), planar.at<float>(n + i), planar.at<float>(2 * n + i));
        const cv::Vec3f q = cv::Matx33f(r) * p;
        out.at<float>(2 * i) = s * q[0] + t.x;
        out.at<float>(2 * i + 1) = s * q[1] + t.y;
    }
    return out;
}

void expectPose(const cv::Mat& pose, const cv::Vec3f& rvec, float s, cv::Point2f t, float tol) {
    ASSERT_EQ(pose.rows, 6);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(pose.at<float>(i), rvec[i], tol) << "rotation " << i;
    }
    // The tolerance follows the unit: a tol of 1e-3 allows 0.001 radians of rotation, 0.1 pixels
    // of shift and 0.01 of scale.
    EXPECT_NEAR(pose.at<float>(3), t.x, tol * 100);
    EXPECT_NEAR(pose.at<float>(4), t.y, tol * 100);
    EXPECT_NEAR(pose.at<float>(5), s, tol * 10);
}

TEST(FacePosePredictor, ReferenceFaceFacts) {
    const cv::Mat face = FacePosePredictor::referenceFace();
    ASSERT_EQ(face.rows, 198);
    auto point = [&](int i) {
        return cv::Vec3f(face.at<float>(i), face.at<float>(kPoints + i), face.at<float>(2 * kPoints + i));
    };
    // Points 36 and 39 are the corners of one eye; 45 is the outer corner of the other.
    EXPECT_NEAR(cv::norm(point(36) - point(39)), 6.2, 0.05);
    EXPECT_NEAR(cv::norm(point(36) - point(45)), 23.6, 0.05);
    EXPECT_EQ(point(30)[2], -13.4075f);
    for (int axis = 0; axis < 3; ++axis) {
        // The face is centred on each axis, so the translation of a pose is the image position of
        // its centroid.
        EXPECT_NEAR(cv::mean(face.rowRange(axis * kPoints, (axis + 1) * kPoints))[0], 0, 0.003);
    }
    double minZ = 0;
    cv::Point minAt;
    // The search covers the z block alone, so the row it reports is the landmark number itself.
    cv::minMaxLoc(face.rowRange(2 * kPoints, 3 * kPoints), &minZ, nullptr, &minAt);
    EXPECT_EQ(minAt.y, 30);  // the nose tip is nearest the camera
}

TEST(FacePosePredictor, ReferenceLandmarksGiveTheNeutralPose) {
    FacePosePredictor predictor;
    const cv::Mat face = FacePosePredictor::referenceFace();
    expectPose(predictor.calcPose(project(face, {0, 0, 0}, 1, {0, 0})), {0, 0, 0}, 1, {0, 0}, 1e-4f);
}

TEST(FacePosePredictor, RecoversRotationScaleAndTranslation) {
    FacePosePredictor predictor;
    const cv::Mat face = FacePosePredictor::referenceFace();
    const cv::Vec3f rvec(0.15f, -0.3f, 0.08f);
    const cv::Mat landmarks = project(face, rvec, 4.5f, {320, 250});
    const cv::Mat pose = predictor.calcPose(landmarks);
    expectPose(pose, rvec, 4.5f, {320, 250}, 1e-3f);

    // Scaling the landmarks about a fixed image point scales s only.
    cv::Mat scaled = landmarks.clone();
    for (int i = 0; i < scaled.rows; i += 2) {
        // Scaling about (100, 40) takes the scale from 4.5 to 6.75 and also moves the translation,
        // for x from 320 to 100 + 1.5 * 220 = 430. The rotation must not change.
        scaled.at<float>(i) = 100 + 1.5f * (scaled.at<float>(i) - 100);
        scaled.at<float>(i + 1) = 40 + 1.5f * (scaled.at<float>(i + 1) - 40);
    }
    const cv::Mat scaledPose = predictor.calcPose(scaled);
    EXPECT_NEAR(scaledPose.at<float>(5), 1.5f * pose.at<float>(5), 1e-3);
    EXPECT_LE(cv::norm(scaledPose.rowRange(0, 3), pose.rowRange(0, 3)), 1e-4);
}

TEST(FacePosePredictor, SetShape) {
    FacePosePredictor predictor;
    const cv::Mat face = FacePosePredictor::referenceFace();
    const cv::Mat landmarks = project(face, {0, 0.2f, 0}, 2, {10, 20});
    const cv::Mat before = predictor.calcPose(landmarks);

    testing::internal::CaptureStderr();
    // Two columns are not a shape vector. The call must leave the prepared reference in use, so
    // the pose afterwards is identical.
    predictor.setShape(cv::Mat::ones(198, 2, CV_32F));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unsupported shape vector in setShape\n");
    EXPECT_TRUE(predictor.initialised);
    EXPECT_EQ(cv::norm(predictor.calcPose(landmarks), before), 0);

    // An interleaved copy of the face stretched in x, with two trailing values to ignore.
    cv::Mat interleaved = face.reshape(1, 3).t();
    interleaved = interleaved.clone();
    interleaved.col(0) *= 2;
    // Reading the 66 x 3 matrix row by row gives x0, y0, z0, x1 and so on, the order setShape
    // takes.
    cv::Mat column = interleaved.reshape(1, 198);
    column.push_back(cv::Mat::ones(2, 1, CV_32F));
    predictor.setShape(column);
    EXPECT_FALSE(predictor.initialised);
    EXPECT_EQ(predictor.shape.rows, 198);

    // The explicit variant neither uses nor initialises the new reference.
    cv::Mat planar = face.clone();
    EXPECT_EQ(cv::norm(FacePosePredictor::calcPose(landmarks, planar), before), 0);
    EXPECT_FALSE(predictor.initialised);
    const cv::Mat stretched = predictor.calcPose(landmarks);
    EXPECT_TRUE(predictor.initialised);
    // The first calcPose on a new reference rearranges it from 198 x 1 into one column per axis.
    EXPECT_EQ(predictor.shape.cols, 3);
    // A reference twice as wide must give another pose for the same landmarks, which proves that
    // the stored shape was used.
    EXPECT_GT(cv::norm(stretched, before), 0.01);
}

TEST(FacePosePredictor, MismatchedOrDegeneratePointsGiveNoPose) {
    FacePosePredictor predictor;
    // 136 rows are 68 landmarks, which cannot be paired with the 66 reference points.
    EXPECT_TRUE(predictor.calcPose(cv::Mat::ones(136, 1, CV_32F)).empty());
    EXPECT_TRUE(predictor.calcPose(cv::Mat::ones(132, 1, CV_32F)).empty());  // all on one point

    cv::Mat line(198, 1, CV_32F);
    for (int i = 0; i < 66; ++i) {
        line.at<float>(i) = static_cast<float>(i);
        // The points lie on the line y = 2x in the plane z = 0, so a turn about that line would go
        // unseen and no rotation can be determined.
        line.at<float>(66 + i) = static_cast<float>(2 * i);
        line.at<float>(132 + i) = 0;
    }
    cv::Mat interleaved = line.reshape(1, 3).t();
    predictor.setShape(interleaved.clone().reshape(1, 198));
    EXPECT_TRUE(predictor.calcPose(project(FacePosePredictor::referenceFace(), {0, 0, 0}, 1, {0, 0})).empty());
    // A failed preparation must not mark the reference as ready.
    EXPECT_FALSE(predictor.initialised);
}

}  // namespace
}  // namespace zvr
