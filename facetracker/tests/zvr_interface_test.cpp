// The ZVR_ functions keep process-wide state; CTest runs every test in its own process. The
// model folder beside this program holds the synthetic model and a Debian frontal-face
// cascade as "face.xml"; the frames are drawn faces that the cascade detects.
#include "facetracker/zvr.h"

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "facetracker/tools/synthetic_face.h"
#include "facetracker/tools/synthetic_model.h"

namespace {

cv::Mat bgr(const cv::Mat& grey) {
    cv::Mat out;
    cv::cvtColor(grey, out, cv::COLOR_GRAY2BGR);
    return out;
}

cv::Mat faceFrame(cv::Point2f centre = {320, 240}, float roll = 0) {
    return bgr(zvr::synthetic::faceFrame(centre, 2.2f, roll));
}

bool init(const std::string& folder = zvr::programModelFolder()) {
    testing::internal::CaptureStderr();
    const bool ok = ZVR_TrackerInit(folder.c_str());
    testing::internal::GetCapturedStderr();
    return ok;
}

// A model folder of its own for the synthetic model turned by `options` (its regressors move
// every face's landmarks to the reference face turned by a known yaw and pitch), with the
// cascade of the program's model folder; removed at the end.
class TurnedModel {
public:
    explicit TurnedModel(const zvr::synthetic::Options& options) {
        std::string pattern = (std::filesystem::temp_directory_path() / "zvr-turned-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        folder_ = pattern;
        std::error_code ec;
        std::filesystem::copy_file(zvr::programModelFolder() + "face.xml", folder_ / "face.xml", ec);
        written_ = !ec && zvr::synthetic::writeModelFolder(folder_.string(), options) == 0;
    }
    ~TurnedModel() {
        std::error_code ec;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }
    TurnedModel(const TurnedModel&) = delete;
    TurnedModel& operator=(const TurnedModel&) = delete;

    bool written() const { return written_; }
    std::string folder() const { return folder_.string() + "/"; }

private:
    std::filesystem::path folder_;
    bool written_ = false;
};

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

    // Tracking goes on; a reset makes the next frame detect again, and until then the
    // results are still the last frame's.
    EXPECT_EQ(ZVR_TrackerProcess(faceFrame({324, 242})), 1);
    const float pitch = ZVR_GetPitchRadians(), yaw = ZVR_GetYawRadians(), roll = ZVR_GetRollRadians();
    ZVR_ResetTracker();
    EXPECT_EQ(ZVR_GetTrackerPointNum(), 66);
    EXPECT_EQ(ZVR_GetPitchRadians(), pitch);
    EXPECT_EQ(ZVR_GetYawRadians(), yaw);
    EXPECT_EQ(ZVR_GetRollRadians(), roll);
    EXPECT_EQ(ZVR_TrackerProcess(bgr(cv::Mat(480, 640, CV_8U, cv::Scalar(90)))), -50);
    EXPECT_EQ(ZVR_GetPitchRadians(), 0.0f);  // no longer tracking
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

// The model folder's classifiers tell a face from what is not one: frames without a face after
// a tracked one lose it within a few frames (so head pose goes invalid), however long it was
// tracked, and nothing is tracked in them after that.
TEST(ZvrInterface, AFaceIsLostInFramesThatShowNone) {
    cv::Mat ramp(480, 640, CV_8U);
    for (int x = 0; x < ramp.cols; ++x) ramp.col(x).setTo(x * 255 / (ramp.cols - 1));
    cv::Mat noise(480, 640, CV_8U);
    cv::RNG(5).fill(noise, cv::RNG::UNIFORM, 0, 256);
    // The simulated tracker's default eye image: 64 x 48 bytes counting up modulo 251.
    cv::Mat emulated(48, 64, CV_8U);
    for (size_t i = 0; i < emulated.total(); ++i) emulated.data[i] = static_cast<uchar>(i % 251);
    const struct {
        const char* name;
        cv::Mat frame;
    } cases[] = {
        {"uniform grey", cv::Mat(480, 640, CV_8U, cv::Scalar(90))},
        {"a ramp", ramp},
        {"noise", noise},
        {"the simulated tracker's default image", emulated},
    };
    constexpr int kFewFrames = 3;
    ASSERT_TRUE(init());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZVR_ResetTracker();
        for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(ZVR_TrackerProcess(faceFrame({310.0f + 4.0f * static_cast<float>(k), 240})), 1) << "face frame " << k;
        }
        const cv::Mat faceless = bgr(c.frame);
        int frame = 0;
        while (frame < kFewFrames && ZVR_TrackerProcess(faceless) == 1) ++frame;
        EXPECT_LT(frame, kFewFrames) << "still tracked";
        for (int k = 0; k < 3; ++k) {
            EXPECT_NE(ZVR_TrackerProcess(faceless), 1);
            EXPECT_EQ(ZVR_GetTrackerPointNum(), 0);
            EXPECT_EQ(ZVR_GetYawRadians(), 0);
        }
    }
}

// A model whose regressors turn every face by a known yaw and pitch: the whole pipeline (the
// regressors' correction, the 3D fit, the head angles in degrees) reports those angles, and a
// roll of 0 for the upright face. The tolerance of 1.5 degrees covers the 3D model's own fit
// and, for a face turned both ways, the slight in-plane turn of its outline that the tracker
// takes from the upright image instead (about 0.7 degrees of roll at yaw 10 and pitch -8).
TEST(ZvrInterface, AnglesOfAKnownTurnOfTheHead) {
    constexpr float kToleranceDegrees = 1.5f;
    struct Case {
        float yaw;
        float pitch;
    };
    for (const Case c : {Case{15, 0}, Case{-15, 0}, Case{0, 12}, Case{0, -12}, Case{10, -8}}) {
        SCOPED_TRACE(testing::Message() << "yaw " << c.yaw << ", pitch " << c.pitch);
        const TurnedModel model({.yawDegrees = c.yaw, .pitchDegrees = c.pitch});
        ASSERT_TRUE(model.written());
        ASSERT_TRUE(init(model.folder()));
        ZVR_ResetTracker();
        for (int frame = 0; frame < 3; ++frame) {
            ASSERT_EQ(ZVR_TrackerProcess(faceFrame()), 1) << "frame " << frame;
            EXPECT_NEAR(ZVR_GetYawRadians(), c.yaw, kToleranceDegrees);
            EXPECT_NEAR(ZVR_GetPitchRadians(), c.pitch, kToleranceDegrees);
            EXPECT_NEAR(ZVR_GetRollRadians(), 0.0f, kToleranceDegrees);
        }
    }
}

// The regressors' correction reaches the landmarks: after the first frame in a given box, the
// landmarks are the reference landmarks plus the model's known correction, placed as the box
// places the reference (its eye centres at 30 % and 70 % of the width, 20 % down).
TEST(ZvrInterface, TrackingAppliesTheModelsCorrection) {
    const zvr::synthetic::Options options{.yawDegrees = 15, .pitchDegrees = -8};
    const TurnedModel model(options);
    ASSERT_TRUE(model.written());
    ASSERT_TRUE(init(model.folder()));
    ZVR_ResetTracker();
    const cv::Rect box(220, 140, 200, 200);
    ASSERT_EQ(ZVR_TrackerProcessMultifaces(faceFrame(), {box.x, box.y, box.width, box.height}), 1);
    ASSERT_EQ(ZVR_GetTrackerPointNum(), 66);
    const float* points = ZVR_GetTrackerPoint();
    ASSERT_NE(points, nullptr);

    const cv::Mat reference = zvr::synthetic::referenceShape2D();
    const cv::Mat correction = zvr::synthetic::turnCorrection(options);
    cv::Point2d left, right;
    for (int i = 0; i < 6; ++i) {
        left += cv::Point2d(reference.at<float>(2 * (36 + i)), reference.at<float>(2 * (36 + i) + 1)) / 6.0;
        right += cv::Point2d(reference.at<float>(2 * (42 + i)), reference.at<float>(2 * (42 + i) + 1)) / 6.0;
    }
    const double k = 0.4 * box.width / cv::norm(right - left);
    const cv::Point2d shift(box.x + 0.5 * box.width - k * (left.x + right.x) / 2,
                            box.y + 0.2 * box.height - k * (left.y + right.y) / 2);
    double largest = 0;
    for (int i = 0; i < 66; ++i) {
        SCOPED_TRACE(i);
        const cv::Point2d moved(k * correction.at<float>(2 * i), k * correction.at<float>(2 * i + 1));
        largest = std::max(largest, cv::norm(moved));
        EXPECT_NEAR(points[2 * i], k * reference.at<float>(2 * i) + shift.x + moved.x, 0.05);
        EXPECT_NEAR(points[2 * i + 1], k * reference.at<float>(2 * i + 1) + shift.y + moved.y, 0.05);
    }
    EXPECT_GT(largest, 3.0);  // a correction that cannot pass unnoticed
}

}  // namespace
