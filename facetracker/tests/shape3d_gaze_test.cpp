/*
 * Tests the lifting of 2D landmarks to a 3D face and the gaze directions computed from such a
 * face. Landmarks are made by projecting a known interleaved shape under a known pose, so the
 * tracker's answer can be projected back or compared directly. calcShape3D takes the pose from
 * calcPose as its starting point and may change it, so later projections must use the updated
 * pose. Both functions must leave their outputs untouched when the input cannot be used.
 */
#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "facetracker/face_tracker.h"
#include "facetracker/tools/synthetic_model.h"

namespace zvr {
namespace {

constexpr int kPoints = 66;

cv::Mat interleavedReference() {
    cv::Mat planar = FacePosePredictor::referenceFace();
    // The planar 198 x 1 face becomes 3 x 66, is transposed to one row per point and is then read
    // row by row. The clone gives the caller a matrix of its own.
    cv::Mat t = planar.reshape(1, 3).t();
    return t.clone().reshape(1, 3 * kPoints);
}

cv::Mat poseOf(const cv::Vec3f& rvec, float tx, float ty, float s) {
    return (cv::Mat_<float>(6, 1) << rvec[0], rvec[1], rvec[2], tx, ty, s);
}

// The image position of 3D point k of an interleaved shape under a pose.
cv::Point2f projectPoint(const cv::Mat& shape3D, int k, const cv::Mat& pose) {
    cv::Mat r;
    cv::Rodrigues(pose.rowRange(0, 3), r);
    const cv::Vec3f p(shape3D.at<float>(3 * k), shape3D.at<float>(3 * k + 1), shape3D.at<float>(3 * k + 2));
    const cv::Vec3f q = cv::Matx33f(r) * p;
    const float s = pose.at<float>(5);
    // The rotated depth is dropped: in this camera model, distance affects only the common scale.
    return {s * q[0] + pose.at<float>(3), s * q[1] + pose.at<float>(4)};
}

cv::Mat landmarksOf(const cv::Mat& shape3D, const cv::Mat& pose) {
    cv::Mat out(2 * kPoints, 1, CV_32F);
    for (int k = 0; k < kPoints; ++k) {
        const cv::Point2f p = projectPoint(shape3D, k, pose);
        out.at<float>(2 * k) = p.x;
        out.at<float>(2 * k + 1) = p.y;
    }
    return out;
}

class Shape3D : public testing::Test {
protected:
    void SetUp() override { synthetic::fill3D(tracker_); }
    FaceTracker tracker_;
};

TEST_F(Shape3D, EveryLandmarkProjectsBackOntoItsTwoDPosition) {
    // A face whose mouth is a little open, turned and moved.
    cv::Mat face = interleavedReference();
    // Adding to y moves these points down, since y grows downwards as in the image.
    for (int k : {56, 57, 58, 64}) {
        face.at<float>(3 * k + 1) += 1.2f;
    }
    const cv::Mat truePose = poseOf({0.1f, 0.25f, -0.05f}, 300, 210, 5);
    cv::Mat landmarks = landmarksOf(face, truePose);
    // Jitter the jaw so that it does not fit the rigid face.
    landmarks.at<float>(0) += 3;
    // Landmarks 0 and 8 are outside the fitted range 17 to 65, so the shifts test the lifting of
    // points that the model does not cover.
    landmarks.at<float>(2 * 8 + 1) -= 2;

    cv::Mat pose = tracker_.posePredictor.calcPose(landmarks);
    cv::Mat shape3D;
    tracker_.calcShape3D(landmarks, shape3D, pose);
    ASSERT_EQ(shape3D.rows, 3 * kPoints);
    for (int k = 0; k < kPoints; ++k) {
        // The pose here is the one calcShape3D left behind; the shape was computed to match it.
        const cv::Point2f p = projectPoint(shape3D, k, pose);
        EXPECT_NEAR(p.x, landmarks.at<float>(2 * k), 1e-2) << k;
        EXPECT_NEAR(p.y, landmarks.at<float>(2 * k + 1), 1e-2) << k;
    }
    // The open mouth and the shifted jaw disturb the first pose estimate, so the pose is only
    // expected to come near the true one, unlike the projections.
    EXPECT_NEAR(pose.at<float>(1), 0.25f, 0.05f);
    EXPECT_NEAR(pose.at<float>(5), 5.0f, 0.2f);
}

TEST_F(Shape3D, IndexedLandmarksAreFittedTheOthersLifted) {
    tracker_.shape3DIndices = cv::Mat_<int>(49, 1);
    for (int j = 0; j < 49; ++j) {
        tracker_.shape3DIndices.at<int>(j) = 65 - j;  // the same points in reverse order
    }
    tracker_.shape3DModel.mean = interleavedReference().rowRange(0, 0).clone();
    cv::Mat reversed;
    const cv::Mat ref = interleavedReference();
    for (int j = 0; j < 49; ++j) {
        // Model point j has to describe landmark 65 - j, so the 3-row blocks are appended in the
        // same reversed order as the index list.
        reversed.push_back(ref.rowRange(3 * (65 - j), 3 * (65 - j) + 3));
    }
    tracker_.shape3DModel.mean = reversed;
    // 147 rows are 3 * 49. The one mode moves the x of the first model point, and its right weight
    // is zero because the landmarks come from the mean itself.
    tracker_.shape3DModel.basis = cv::Mat::zeros(147, 1, CV_32F);
    tracker_.shape3DModel.basis.at<float>(0) = 1;
    tracker_.shape3DModel.stdDevs = cv::Mat::ones(1, 1, CV_32F);

    const cv::Mat truePose = poseOf({0, -0.2f, 0.1f}, 100, 100, 3);
    const cv::Mat landmarks = landmarksOf(ref, truePose);
    cv::Mat pose = tracker_.posePredictor.calcPose(landmarks);
    cv::Mat shape3D;
    tracker_.calcShape3D(landmarks, shape3D, pose);
    ASSERT_EQ(shape3D.rows, 198);
    EXPECT_LE(cv::norm(pose, truePose, cv::NORM_INF), 1e-3);
    // An index list read in the wrong order would pair landmarks with other points' coordinates
    // and miss this bound by far.
    EXPECT_LE(cv::norm(shape3D, ref, cv::NORM_INF), 1e-2);
}

TEST_F(Shape3D, LandmarksItCannotFitLeaveTheOutputsAlone) {
    const cv::Mat before3D = cv::Mat::ones(3, 1, CV_32F);
    const cv::Mat beforePose = poseOf({0, 0, 0}, 1, 2, 3);
    struct Case {
        const char* name;
        cv::Mat landmarks;
        cv::Mat indices;
        cv::Mat pose;
    };
    // These landmarks suit the model, so in the cases that use them the one altered item alone
    // causes the refusal.
    const cv::Mat good = landmarksOf(interleavedReference(), beforePose);
    for (const Case& c : {Case{"68 landmarks", cv::Mat::ones(136, 1, CV_32F), {}, beforePose},
                          Case{"index beyond the landmarks", good, cv::Mat_<int>(49, 1, 70), beforePose},
                          Case{"scale 0", good, {}, poseOf({0, 0, 0}, 1, 2, 0)},
                          Case{"no pose", good, {}, cv::Mat()}}) {
        SCOPED_TRACE(c.name);
        tracker_.shape3DIndices = c.indices;
        cv::Mat shape3D = before3D.clone();
        // Copying a Mat shares its data. Without the clone, a wrong write would also change the
        // expected values and go unnoticed.
        cv::Mat pose = c.pose.clone();
        tracker_.calcShape3D(c.landmarks, shape3D, pose);
        EXPECT_EQ(cv::norm(shape3D, before3D), 0);
        // The case without a pose has no values to compare.
        if (!c.pose.empty()) {
            EXPECT_EQ(cv::norm(pose, c.pose), 0);
        }
    }
}

class Gaze : public testing::Test {
protected:
    // Identity rotation, s = 1, t = 0: the front point of each eye is the midpoint of its
    // corners and r is half their distance.
    const cv::Mat shape3D_ = interleavedReference();
    const cv::Mat pose_ = poseOf({0, 0, 0}, 0, 0, 1);
    FaceTracker tracker_;

    // Under this fixture's pose, projecting a point just drops its z, so the midpoint of the
    // corners' x and y is already an image position.
    cv::Point2f front(int a, int b) const {
        return {(shape3D_.at<float>(3 * a) + shape3D_.at<float>(3 * b)) / 2,
                (shape3D_.at<float>(3 * a + 1) + shape3D_.at<float>(3 * b + 1)) / 2};
    }
    float radius(int a, int b) const {
        // The distance is taken in 3D, depth included, because the corners of an eye need not be
        // equally far from the camera.
        return static_cast<float>(cv::norm(shape3D_.rowRange(3 * a, 3 * a + 3),
                                           shape3D_.rowRange(3 * b, 3 * b + 3)) /
                                  2);
    }
};

void expectVector(const cv::Point3f& v, const cv::Point3f& expected) {
    EXPECT_NEAR(v.x, expected.x, 1e-4);
    EXPECT_NEAR(v.y, expected.y, 1e-4);
    EXPECT_NEAR(v.z, expected.z, 1e-4);
}

TEST_F(Gaze, PupilsAtTheEyeFrontsLookIntoTheCamera) {
    cv::Point3f left, right;
    tracker_.calcGaze(shape3D_, pose_, front(36, 39), front(42, 45), left, right);
    // Negative z points towards the camera, so a pupil exactly on the front point gives (0, 0,
    // -1).
    expectVector(left, {0, 0, -1});
    expectVector(right, {0, 0, -1});
}

TEST_F(Gaze, PupilOffsetByTheRadiusTurnsFortyFiveDegrees) {
    cv::Point3f left, right;
    const cv::Point2f offset(radius(36, 39), 0);
    tracker_.calcGaze(shape3D_, pose_, front(36, 39) + offset, front(42, 45), left, right);
    // The pupil is r to the side and the front point is r ahead of the eye's centre, so the
    // direction is (r, 0, -r), which normalises to 0.7071.
    expectVector(left, {0.7071f, 0, -0.7071f});
    expectVector(right, {0, 0, -1});

    // Doubling the scale and the offset from the projected front point changes nothing.
    const cv::Mat doubled = poseOf({0, 0, 0}, 0, 0, 2);
    // Offsets are divided by the scale: 2r pixels at scale 2 are again r in face units.
    tracker_.calcGaze(shape3D_, doubled, front(36, 39) * 2 + offset * 2, front(42, 45) * 2, left, right);
    expectVector(left, {0.7071f, 0, -0.7071f});
}

TEST_F(Gaze, SingleEntryEyeListHasNoRadius) {
    tracker_.leftEyeIndices = (cv::Mat_<int>(1, 1) << 36);
    cv::Point3f left, right;
    const cv::Point2f p36(shape3D_.at<float>(3 * 36), shape3D_.at<float>(3 * 36 + 1));
    tracker_.calcGaze(shape3D_, pose_, p36 + cv::Point2f(0, 2), front(42, 45), left, right);
    // With a single index the front point is point 36 itself and the radius is 0. The forward part
    // vanishes, leaving (0, 2, 0), which normalises to (0, 1, 0).
    expectVector(left, {0, 1, 0});
}

TEST_F(Gaze, UnusableInputsLeaveBothOutputsAlone) {
    const cv::Point3f untouched(7, 8, 9);
    struct Case {
        const char* name;
        cv::Mat shape3D;
        cv::Mat pose;
        cv::Mat leftIndices;
    };
    // 132 rows make 44 points, too few for the default corner 45, and index 66 is one past the
    // last of 66 points.
    for (const Case& c : {Case{"132 rows without lists", cv::Mat::ones(132, 1, CV_32F), pose_, {}},
                          Case{"scale 0", shape3D_, poseOf({0, 0, 0}, 0, 0, 0), {}},
                          Case{"index beyond the points", shape3D_, pose_, cv::Mat_<int>(2, 1, 66)},
                          Case{"no pose", shape3D_, cv::Mat(), {}}}) {
        SCOPED_TRACE(c.name);
        tracker_.leftEyeIndices = c.leftIndices;
        cv::Point3f left = untouched, right = untouched;
        tracker_.calcGaze(c.shape3D, c.pose, {0, 0}, {0, 0}, left, right);
        EXPECT_EQ(left, untouched);
        // Only the left list is bad in the index case, yet the right eye must stay untouched too,
        // so both eyes have to be checked before either output is written.
        EXPECT_EQ(right, untouched);
    }
}

}  // namespace
}  // namespace zvr
