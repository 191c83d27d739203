/*
 * Runs Tracker on a drawn face with a model built in memory, so the expected numbers follow from
 * known geometry. Several cases call trackFace(), where reset() places the landmarks in a box and
 * update() follows them in one frame, and then read the getters. Others check the values reported
 * without a model or after a refused reset. The flag reuse_last_frame lives outside the Tracker
 * object: getTransform() sets it and reset() clears it.
 */
#include "facetracker/tracker.h"

#include <gtest/gtest.h>

#include "facetracker/tools/synthetic_face.h"
#include "facetracker/tools/synthetic_model.h"

namespace zvr {
namespace {

// A tracker holding the synthetic model, filled in memory.
class Facade : public testing::Test {
protected:
    void SetUp() override {
        // faceTracker() is null on a new Tracker, so this load has to come before the two fills,
        // which dereference it.
        ASSERT_EQ(tracker_.load("/nonexistent/tracker.model"), -1);  // creates an empty model
        synthetic::fillModel(*tracker_.faceTracker(), {1, 1});
        synthetic::fill3D(*tracker_.faceTracker());
    }

    bool trackFace() {
        const cv::Mat frame = synthetic::faceFrame();
        // The box is centred on x = 320, like the drawn face. If reset refuses it, update is not
        // run and the helper returns false.
        return tracker_.reset(220, 130, 200, 200) &&
               tracker_.update(frame.data, frame.cols, frame.rows) == 1;
    }

    Tracker tracker_;
};

TEST(FacadeWithoutModel, UpdateAndResetRefuse) {
    Tracker t;
    // The capture spans both refused calls, and each writes the message once, hence the doubled
    // line.
    testing::internal::CaptureStderr();
    EXPECT_EQ(t.update(nullptr, 0, 0), -1);
    EXPECT_FALSE(t.reset(0, 0, 100, 100));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Tracker has not been initialised!\nTracker has not been initialised!\n");
    EXPECT_EQ(t.getPoints(), nullptr);
    EXPECT_EQ(t.nPoints(), 0);
}

TEST_F(Facade, ResetPutsTheEyesAtFixedPlaces) {
    // Make the template's eyes level: landmarks 36-41 at y = 50, 42-47 at y = 50.
    cv::Mat& reference = tracker_.faceTracker()->referenceShape;
    for (int i = 36; i < 48; ++i) {
        reference.at<float>(2 * i + 1) = 50;
    }
    ASSERT_TRUE(tracker_.reset(0, 0, 100, 100));
    const float* p = tracker_.getPoints();
    float ax = 0, ay = 0, bx = 0, by = 0;
    for (int i = 0; i < 6; ++i) {
        ax += p[2 * (36 + i)] / 6;
        ay += p[2 * (36 + i) + 1] / 6;
        bx += p[2 * (42 + i)] / 6;
        by += p[2 * (42 + i) + 1] / 6;
    }
    // In a 100 x 100 box at the origin, the eye centres land at 30 % and 70 % of the width and 20
    // % of the height. Both y values can be 20 only because the template's eyes were levelled
    // first.
    EXPECT_NEAR(ax, 30, 1e-3);
    EXPECT_NEAR(ay, 20, 1e-3);
    EXPECT_NEAR(bx, 70, 1e-3);
    EXPECT_NEAR(by, 20, 1e-3);
}

TEST_F(Facade, FailedResetHasAlreadyClearedTheFace) {
    ASSERT_TRUE(trackFace());
    EXPECT_FALSE(tracker_.reset(-1, 0, 100, 100));
    // A face was tracked before the refused reset, so these values show that its results were
    // dropped and not kept.
    EXPECT_EQ(tracker_.getPoints(), nullptr);
    EXPECT_EQ(tracker_.getPitchRadians(), 0);
    EXPECT_EQ(tracker_.getLeftPupilX(), -1);
    float x = 0, y = 0, z = 0;
    tracker_.getTranslation(x, y, z, 1000, 320, 240);
    EXPECT_EQ(cv::Vec3f(x, y, z), cv::Vec3f(-1, -1, -1));
}

TEST_F(Facade, TranslationNeedsThreeDLandmarksOfTheCurrentFace) {
    ASSERT_TRUE(trackFace());
    float x = 0, y = 0, z = 0;
    tracker_.getTranslation(x, y, z, 1000, 320, 240);
    EXPECT_TRUE(std::isfinite(z));
    EXPECT_GT(z, 0);
    // After a reset the landmarks are placed but their 3D landmarks belong to another face.
    tracker_.faceTracker()->shape3D = cv::Mat::ones(30, 1, CV_32F);
    ASSERT_TRUE(tracker_.reset(100, 100, 150, 150));
    tracker_.getTranslation(x, y, z, 1000, 320, 240);
    EXPECT_EQ(cv::Vec3f(x, y, z), cv::Vec3f(-1, -1, -1));
}

TEST_F(Facade, ThresholdIsLimited) {
    tracker_.setThreshold(1.5f);
    EXPECT_EQ(tracker_.faceTracker()->threshold, 1.0f);
    tracker_.setThreshold(-0.2f);
    EXPECT_EQ(tracker_.faceTracker()->threshold, 0.0f);
}

TEST_F(Facade, TransformSolvesOnceThenRefines) {
    ASSERT_TRUE(trackFace());
    const float k[9] = {1000, 0, 320, 0, 1000, 240, 0, 0, 1};
    float first[16] = {}, second[16] = {};
    first[3] = second[3] = 42;
    // trackFace() has just called reset, so the flag is clear here whatever ran earlier in the
    // process.
    EXPECT_FALSE(reuse_last_frame);
    tracker_.getTransform(first, k, nullptr);
    EXPECT_TRUE(reuse_last_frame);
    tracker_.getTransform(second, k, nullptr);
    EXPECT_EQ(first[3], 42);  // not written
    EXPECT_EQ(first[15], 1);
    // The second call starts from the first solution, so its result may differ slightly: by 5 % of
    // first[14] plus 0.001, which is 25.001 if first[14] is 500.
    for (int i = 12; i < 15; ++i) {
        EXPECT_NEAR(second[i], first[i], std::abs(first[14]) * 0.05 + 1e-3) << i;
    }
    ASSERT_TRUE(tracker_.reset(220, 130, 200, 200));
    EXPECT_FALSE(reuse_last_frame);
}

TEST_F(Facade, GettersOfATrackedFace) {
    ASSERT_TRUE(trackFace());
    EXPECT_EQ(tracker_.nPoints(), 66);
    EXPECT_NE(tracker_.getConfidence(), nullptr);
    EXPECT_NE(tracker_.getPoints3D(), nullptr);
    EXPECT_GT(tracker_.getScaleInImage(), 0);
    float cx = 0, cy = 0;
    tracker_.getTranslationInImage(cx, cy);
    EXPECT_NEAR(cx, 320, 30);
    EXPECT_NEAR(cy, 240, 30);
    // Starting at 9, gz can pass the check below only if getLeftGaze writes it.
    float gx = 9, gy = 9, gz = 9;
    EXPECT_TRUE(tracker_.getLeftGaze(gx, gy, gz));
    EXPECT_LT(gz, 0);
}

TEST(FacadeLifecycle, CreateAndDestroy) {
    Tracker* t = createzvrTracker();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->faceTracker(), nullptr);
    destroyzvrTracker(t);
    destroyzvrTracker(nullptr);
}

}  // namespace
}  // namespace zvr
