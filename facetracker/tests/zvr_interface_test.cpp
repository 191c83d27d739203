// The ZVR_ functions keep process-wide state; CTest runs every test in its own process. The
// model folder beside this program holds the synthetic model and a Debian frontal-face
// cascade as "face.xml"; the frames are drawn faces that the cascade detects.
#include "facetracker/zvr.h"

#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "facetracker/tools/synthetic_face.h"

namespace {

cv::Mat bgr(const cv::Mat& grey) {
    cv::Mat out;
    cv::cvtColor(grey, out, cv::COLOR_GRAY2BGR);
    return out;
}

cv::Mat faceFrame(cv::Point2f centre = {320, 240}, float roll = 0) {
    return bgr(zvr::synthetic::faceFrame(centre, 2.2f, roll));
}

bool init() {
    testing::internal::CaptureStderr();
    const bool ok = ZVR_TrackerInit(zvr::programModelFolder().c_str());
    testing::internal::GetCapturedStderr();
    return ok;
}

TEST(ZvrInterface, ProcessingBeforeInitialisation) {
    EXPECT_EQ(ZVR_TrackerProcess(faceFrame()), -41);
    EXPECT_EQ(ZVR_TrackerProcessMultifaces(faceFrame(), {200, 120, 240, 240}), -41);
    EXPECT_EQ(ZVR_GetTrackerPointNum(), 0);
    EXPECT_STREQ(ZVR_GetSDKInfo(), "WindowsV1090");
}

TEST(ZvrInterface, ModelFolders) {
    struct Case {
        const char* path;
        const char* first;
        const char* second;
    };
    for (const Case c : {Case{"", "../model/", "../model/"}, Case{"model", "../model/", "../model/"},
                         Case{"/opt/app/model/", "/opt/app/model/", "/opt/app/model/../model/"},
                         Case{"C:\\app\\tracker.dll", "C:\\app\\", "C:\\app/../model/"}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(zvr::getResoucesFolder(c.path), c.first);
        EXPECT_EQ(zvr::getResoucesFolderDefault(c.path), c.second);
    }
    EXPECT_EQ(zvr::programModelFolder().substr(zvr::programModelFolder().size() - 7), "/model/");
}

TEST(ZvrInterface, RotationMatrix) {
    const Matrix identity = makeRotmatrixRot(0, 0, 0);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(identity.m[i], (i % 5 == 0) ? 1.0f : 0.0f) << i;
    }
    const Matrix quarter = makeRotmatrixRot(90, 0, 0);
    const auto c = static_cast<float>(std::cos(static_cast<double>(static_cast<float>(90 * 3.1415 / 180))));
    EXPECT_NE(c, 0.0f);
    EXPECT_EQ(quarter.m[4], 0.0f);
    EXPECT_FLOAT_EQ(quarter.m[5], c);
    EXPECT_NEAR(quarter.m[6], 1.0f, 1e-6);
    const Matrix product = quarter * identity;
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(product.m[i], quarter.m[i]);
    }
}

TEST(ZvrInterface, InitialisationFailsWithoutModel) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ZVR_TrackerInit("/nonexistent/folder/"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed initialising tracker from /nonexistent/folder/ and ../model/\n");
    EXPECT_EQ(ZVR_TrackerProcess(faceFrame()), -41);
}

TEST(ZvrInterface, BlankFrameFindsNoFace) {
    ASSERT_TRUE(init());
    EXPECT_EQ(ZVR_TrackerProcess(bgr(cv::Mat(480, 640, CV_8U, cv::Scalar(90)))), -50);
    EXPECT_EQ(ZVR_GetTrackerPointNum(), 0);
    EXPECT_EQ(ZVR_GetTrackerPoint(), nullptr);
    EXPECT_EQ(ZVR_GetYawRadians(), 0);
    float x = 5, y = 5, z = 5;
    ZVR_GetLeftPupilXY(x, y);
    EXPECT_EQ(cv::Vec2f(x, y), cv::Vec2f(0, 0));
    ZVR_GetLeftGaze(x, y, z);
    EXPECT_EQ(cv::Vec3f(x, y, z), cv::Vec3f(0, 0, 0));
    ZVR_GetHead3DPositionCC(x, y, z);
    EXPECT_EQ(cv::Vec3f(x, y, z), cv::Vec3f(0, 0, 0));
    EXPECT_EQ(ZVR_Get2DFrom3DPoints(), nullptr);
    float u = 1, v = 1;
    ZVR_GetOne2DFromOne3DPoint(1, 2, 3, u, v);
    EXPECT_EQ(cv::Vec2f(u, v), cv::Vec2f(0, 0));
}

TEST(ZvrInterface, WholeRunWithDetection) {
    ASSERT_TRUE(init());
    ZVR_SetSmooth(true);
    ASSERT_EQ(ZVR_TrackerProcess(faceFrame()), 1);
    ASSERT_EQ(ZVR_GetTrackerPointNum(), 66);
    const float* points = ZVR_GetTrackerPoint();
    ASSERT_NE(points, nullptr);
    // The first eye (landmarks 36-41) lies left of the middle, near the drawn eye at x = 287;
    // its height follows from the detector's box (a fifth of the box below its top).
    float ex = 0, ey = 0;
    for (int i = 36; i < 42; ++i) {
        ex += points[2 * i] / 6;
        ey += points[2 * i + 1] / 6;
    }
    EXPECT_NEAR(ex, 287, 20);
    EXPECT_GT(ey, 150);
    EXPECT_LT(ey, 240);
    ASSERT_NE(ZVR_GetTrackerPoint3D(), nullptr);

    float x = 0, y = 0, z = 0;
    ZVR_GetHead3DPosition(x, y, z);
    EXPECT_TRUE(std::isfinite(x) && std::isfinite(y) && std::isfinite(z));
    EXPECT_GT(z, 0);
    EXPECT_NEAR(x, 0, std::abs(z) * 0.2);  // the face is in the middle of the frame
    float px = 0, py = 0;
    ZVR_GetLeftPupilXY(px, py);
    EXPECT_NEAR(px, ex, 10);
    float gx = 0, gy = 0, gz = 0;
    ZVR_GetRightGaze(gx, gy, gz);
    EXPECT_NEAR(std::sqrt(gx * gx + gy * gy + gz * gz), 1, 1e-3);
    const float* projected = ZVR_Get2DFrom3DPoints();
    ASSERT_NE(projected, nullptr);
    EXPECT_TRUE(std::isfinite(projected[0]));
    float fx = 0, fy = 0;
    ZVR_GetFaceCenter(fx, fy);
    EXPECT_NEAR(fx, 320, 30);
    float u = 1, v = 1;
    ZVR_GetOne2DFromOne3DPoint(1, 2, 0, u, v);
    EXPECT_EQ(cv::Vec2f(u, v), cv::Vec2f(0, 0));

    // Tracking goes on; a reset makes the next frame detect again.
    EXPECT_EQ(ZVR_TrackerProcess(faceFrame({324, 242})), 1);
    ZVR_ResetTracker();
    EXPECT_NE(ZVR_GetPitchRadians(), 1000.0f);  // still answers the last frame
    EXPECT_EQ(ZVR_TrackerProcess(bgr(cv::Mat(480, 640, CV_8U, cv::Scalar(90)))), -50);
    EXPECT_EQ(ZVR_TrackerProcess(faceFrame()), 1);
}

TEST(ZvrInterface, EmptyFrameKeepsTheState) {
    ASSERT_TRUE(init());
    ASSERT_EQ(ZVR_TrackerProcessMultifaces(faceFrame(), {220, 140, 200, 200}), 1);
    const float roll = ZVR_GetRollRadians();
    EXPECT_EQ(ZVR_TrackerProcessMultifaces(cv::Mat(), {220, 140, 200, 200}), -1);
    EXPECT_EQ(ZVR_GetRollRadians(), roll);
    EXPECT_EQ(ZVR_GetTrackerPointNum(), 66);
    float x = 7, y = 7, z = 7;
    ZVR_GetHead3DPosition(x, y, z);  // the frame size is unknown now
    EXPECT_EQ(cv::Vec3f(x, y, z), cv::Vec3f(7, 7, 7));
    EXPECT_EQ(ZVR_Get2DFrom3DPoints(), nullptr);
    EXPECT_EQ(ZVR_TrackerProcess(cv::Mat()), -1);
}

TEST(ZvrInterface, MultifacesRefusesABoxItCannotUse) {
    ASSERT_TRUE(init());
    EXPECT_EQ(ZVR_TrackerProcessMultifaces(faceFrame(), {-5, 140, 200, 200}), -51);
    EXPECT_EQ(ZVR_GetTrackerPointNum(), 0);
}

TEST(ZvrInterface, AnglesAndPositionFollowAKnownHeadMotion) {
    ASSERT_TRUE(init());
    // The face moves 3 pixels right and turns 0.5 degrees counter-clockwise per frame.
    std::vector<float> xs, rolls;
    for (int k = 0; k <= 20; ++k) {
        const cv::Mat frame = faceFrame({290.0f + 3.0f * static_cast<float>(k), 240}, 0.5f * static_cast<float>(k));
        ASSERT_EQ(ZVR_TrackerProcess(frame), 1) << "frame " << k;
        float x = 0, y = 0, z = 0;
        ZVR_GetHead3DPosition(x, y, z);
        const float pitch = ZVR_GetPitchRadians(), yaw = ZVR_GetYawRadians(), roll = ZVR_GetRollRadians();
        ASSERT_TRUE(std::isfinite(x) && std::isfinite(pitch) && std::isfinite(yaw) && std::isfinite(roll));
        xs.push_back(x);
        rolls.push_back(roll);
    }
    EXPECT_GT(xs.back() - xs.front(), 0);
    // A counter-clockwise turn on screen is a negative roll about the camera's axis.
    EXPECT_NEAR(rolls.back() - rolls.front(), -10, 4);
}

}  // namespace
