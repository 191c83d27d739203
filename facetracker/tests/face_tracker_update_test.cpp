/*
 * Exercises the frame update of the face tracker on a drawn face, and the choice of views and the
 * head angles on their own. The fixture gives the classifiers of each view a different constant
 * answer, so the resulting confidence tells which views took part. A test first places the
 * landmarks, by reset or by turning the template, because update returns 0 without a placed face.
 * It then calls update and inspects the state left in the tracker's members.
 */
#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "facetracker/face_tracker.h"
#include "facetracker/internal/head_angles.h"
#include "facetracker/internal/view_choice.h"
#include "facetracker/tools/synthetic_face.h"
#include "facetracker/tools/synthetic_model.h"

namespace zvr {
namespace {

using internal::chooseViews;

// The limit itself still belongs to the frontal view: 10 and -10 give view 0, while 10.01 gives
// view 1 and -10.01 gives view 2.
TEST(ViewChoice, HardSwitchAtTenDegrees) {
    struct Case {
        float yaw;
        int view;
    };
    for (const Case c : {Case{10, 0}, Case{-10, 0}, Case{10.01f, 1}, Case{-10.01f, 2}, Case{0, 0}}) {
        SCOPED_TRACE(c.yaw);
        const auto choice = chooseViews(c.yaw, false);
        EXPECT_EQ(choice.view, c.view);
        EXPECT_EQ(choice.sideWeight, 0);
    }
}

// The side view's weight grows linearly between 5 and 15 degrees, as (|yaw| - 5) / 10: 7.5 gives
// 0.25, 10 gives 0.5 and 15 gives 1. Past 15 degrees the side view becomes the main view and
// nothing is blended in, so side and weight return to 0.
TEST(ViewChoice, BlendedSwitch) {
    struct Case {
        float yaw;
        int view, side;
        float weight;
    };
    for (const Case c : {Case{5, 0, 0, 0}, Case{10, 0, 1, 0.5f}, Case{-15, 0, 2, 1},
                         Case{-15.01f, 2, 0, 0}, Case{15.5f, 1, 0, 0}, Case{-7.5f, 0, 2, 0.25f}}) {
        SCOPED_TRACE(c.yaw);
        const auto choice = chooseViews(c.yaw, true);
        EXPECT_EQ(choice.view, c.view);
        EXPECT_EQ(choice.side, c.side);
        EXPECT_FLOAT_EQ(choice.sideWeight, c.weight);
    }
}

TEST(HeadAngles, FromTheRotationVector) {
    struct Case {
        const char* name;
        cv::Vec3f rvec;
        float pitch, yaw, roll;
    };
    const auto pi = static_cast<float>(CV_PI);
    for (const Case& c : {Case{"none", {0, 0, 0}, 0, 0, 0}, Case{"pitch", {0.2f, 0, 0}, 0.2f, 0, 0},
                          Case{"yaw", {0, -0.3f, 0}, 0, -0.3f, 0}, Case{"roll", {0, 0, 0.4f}, 0, 0, 0.4f},
                          // Half turns: the quaternion's w vanishes there.
                          Case{"half turn about x", {pi, 0, 0}, pi, 0, 0},
                          Case{"half turn about z", {0, 0, pi}, 0, 0, pi}}) {
        SCOPED_TRACE(c.name);
        const internal::HeadAngles a = internal::headAngles(cv::Mat(c.rvec));
        // Pitch and roll are compared by size only, since turns by pi and by -pi are the same
        // rotation and either sign is a correct answer. Yaw keeps its sign because it selects the
        // side view.
        EXPECT_NEAR(std::abs(a.pitch), std::abs(c.pitch), 1e-3);
        EXPECT_NEAR(a.yaw, c.yaw, 1e-3);
        EXPECT_NEAR(std::abs(a.roll), std::abs(c.roll), 1e-3);
    }
    // A half turn about y equals half turns about x and z combined, so the angles are not unique
    // here; the test only demands finite values.
    const internal::HeadAngles half = internal::headAngles(cv::Mat(cv::Vec3f(0, pi, 0)));
    EXPECT_TRUE(std::isfinite(half.pitch) && std::isfinite(half.yaw) && std::isfinite(half.roll));
}

// The synthetic model on a drawn face: its classifiers of view v answer confidence 0.4 + 0.1 v
// whatever the features, so the confidence shows which views fitted.
class Update : public testing::Test {
protected:
    void SetUp() override {
        synthetic::fillModel(ft_, {.stages = 2, .eyeStages = 1, .alwaysTracked = true});
        synthetic::fill3D(ft_);
        for (int v = 0; v < kViews; ++v) {
            ft_.classifiers[v].bias.setTo(cv::Scalar(0.4 + 0.1 * v));
        }
        frame_ = synthetic::faceFrame();
    }

    int update(const cv::Mat& frame) { return ft_.update(frame.data, frame.cols, frame.rows); }

    // Places the template turned by `yawDegrees` about the vertical axis into the face.
    void placeTurned(float yawDegrees) {
        // reset comes first to put the tracker into its placed state; the loop then overwrites the
        // landmark coordinates it produced.
        ASSERT_TRUE(ft_.reset(230, 140, 180, 180));
        const cv::Mat face = FacePosePredictor::referenceFace();
        cv::Mat r;
        cv::Rodrigues(cv::Vec3d(0, yawDegrees * CV_PI / 180, 0), r);
        const cv::Matx33d rot(r);
        for (int i = 0; i < 66; ++i) {
            // The template holds all x, then all y, then all z, so landmark 10 is read from
            // entries 10, 76 and 142. The shape instead alternates x and y. The projection drops
            // the depth, scales by 4 and centres the face on (320, 240).
            const cv::Vec3d p = rot * cv::Vec3d(face.at<float>(i), face.at<float>(66 + i), face.at<float>(132 + i));
            ft_.shape.at<float>(2 * i) = static_cast<float>(320 + 4 * p[0]);
            ft_.shape.at<float>(2 * i + 1) = static_cast<float>(240 + 4 * p[1]);
        }
    }

    FaceTracker ft_;
    cv::Mat frame_;
};

TEST_F(Update, WithoutAPlacedFaceNothingHappens) {
    EXPECT_EQ(update(frame_), 0);
    EXPECT_TRUE(ft_.shape.empty());
    EXPECT_TRUE(ft_.pose.empty());
    EXPECT_FALSE(ft_.tracking);
}

TEST_F(Update, ResetPlacesTheEyesInTheBox) {
    // A template whose eye centres lie level and 80 pixels apart: scale 1.
    cv::Mat reference = cv::Mat::zeros(132, 1, CV_32F);
    // The x values run from 10 to 15 and from 90 to 95, which puts the eye centres at 12.5 and
    // 92.5.
    for (int i = 36; i < 42; ++i) {
        reference.at<float>(2 * i) = 10 + static_cast<float>(i - 36);
        reference.at<float>(2 * i + 1) = 5;
        reference.at<float>(2 * (i + 6)) = 90 + static_cast<float>(i - 36);
        reference.at<float>(2 * (i + 6) + 1) = 5;
    }
    ft_.referenceShape = reference;
    ASSERT_TRUE(ft_.reset(100, 50, 200, 200));
    // Landmark 36 lies 2.5 left of its eye's centre, hence the added 2.5. In the 200 pixel box at
    // (100, 50) the centres belong at 30 and 70 percent of the width and 20 percent of the height:
    // x = 160 and 240, y = 90.
    EXPECT_FLOAT_EQ(ft_.shape.at<float>(2 * 36) + 2.5f, 160);
    EXPECT_FLOAT_EQ(ft_.shape.at<float>(2 * 36 + 1), 90);
    EXPECT_FLOAT_EQ(ft_.shape.at<float>(2 * 42) + 2.5f, 240);

    // A refused box also clears the landmarks placed by the earlier call.
    EXPECT_FALSE(ft_.reset(-1, 0, 100, 100));
    EXPECT_TRUE(ft_.shape.empty());
    // Index 200 lies beyond the 66 landmarks of the template, so the eye centre cannot be formed.
    ft_.leftEyeIndices = (cv::Mat_<int>(1, 1) << 200);
    EXPECT_FALSE(ft_.reset(0, 0, 100, 100));
}

TEST_F(Update, FirstFrameBuildsTheTemplateWithoutShifting) {
    ASSERT_TRUE(ft_.reset(220, 130, 200, 200));
    ft_.smoothing = false;
    // A clone is needed because a plain cv::Mat copy shares its data and would follow changes made
    // in place.
    const cv::Mat placed = ft_.shape.clone();
    ASSERT_EQ(update(frame_), 1);
    EXPECT_TRUE(ft_.tracking);
    // Zero regressors: only the shape model's limits move the landmarks, and not far.
    EXPECT_LE(cv::norm(ft_.shape, placed, cv::NORM_INF), 2.0);
    EXPECT_EQ(ft_.confidence.rows, 66);
    EXPECT_FLOAT_EQ(ft_.confidence.at<float>(0), 0.4f);
    EXPECT_EQ(ft_.shape3D.rows, 198);
    ASSERT_EQ(ft_.pupils.size(), 2u);  // from landmarks 36-41 and 42-47
    ASSERT_EQ(ft_.gazes.size(), 2u);
    EXPECT_NEAR(cv::norm(cv::Vec3f(ft_.gazes[0].x, ft_.gazes[0].y, ft_.gazes[0].z)), 1.0, 1e-4);

    // The next frame shifts the landmarks by the tracked square's integer move; with zero
    // regressors and no smoothing nothing else moves them.
    const cv::Mat moved = synthetic::faceFrame({326, 243});
    const cv::Mat before = ft_.shape.clone();
    const cv::Point square = ft_.translationTracker.trackRect.tl();
    ASSERT_EQ(update(moved), 1);
    const cv::Point shift = ft_.translationTracker.trackRect.tl() - square;
    // The tracked square may miss the drawn move by up to 4 pixels, but the landmarks must follow
    // the shift it actually made to within 0.001.
    EXPECT_NEAR(shift.x, 6, 4);
    EXPECT_NEAR(shift.y, 3, 4);
    EXPECT_NEAR(cv::mean(ft_.shape.reshape(2, 66))[0] - cv::mean(before.reshape(2, 66))[0], shift.x, 1e-3);
    EXPECT_NEAR(cv::mean(ft_.shape.reshape(2, 66))[1] - cv::mean(before.reshape(2, 66))[1], shift.y, 1e-3);
}

// At 10 degrees blended, views 0 and 1 count half each: 0.5 * 0.4 + 0.5 * 0.5 = 0.45. In that
// range one degree of yaw changes the confidence by 0.01, so the tolerance of 0.02 allows the
// estimated yaw to be about two degrees off.
TEST_F(Update, ViewsFollowTheYaw) {
    struct Case {
        float yaw;
        bool compare;
        float confidence;  // 0.4 frontal, 0.5 view 1, 0.6 view 2, blends between
    };
    for (const Case c : {Case{8, false, 0.4f}, Case{12, false, 0.5f}, Case{-12, false, 0.6f},
                         Case{10, true, 0.45f}, Case{-20, true, 0.6f}, Case{3, true, 0.4f}}) {
        SCOPED_TRACE(testing::Message() << c.yaw << (c.compare ? " blended" : " hard"));
        ft_.compareViews = c.compare;
        placeTurned(c.yaw);
        ASSERT_EQ(update(frame_), 1);
        EXPECT_NEAR(ft_.confidence.at<float>(0), c.confidence, 0.02);
    }
}

// The face still counts as tracked at 25 degrees; only the pupils and the gazes derived for them
// are left out.
TEST_F(Update, NoPupilsBeyondTwentyDegrees) {
    ft_.compareViews = false;
    placeTurned(25);
    ASSERT_EQ(update(frame_), 1);
    EXPECT_TRUE(ft_.pupils.empty());
    EXPECT_TRUE(ft_.gazes.empty());
}

TEST_F(Update, ConfidenceAtTheThresholdStillTracks) {
    // An inexact value such as 0.4 could round to either side of the threshold and hide whether
    // equality passes.
    ft_.classifiers[0].bias.setTo(cv::Scalar(0.5));  // exactly representable, as is its mean
    ft_.threshold = 0.5f;
    ASSERT_TRUE(ft_.reset(220, 130, 200, 200));
    EXPECT_EQ(update(frame_), 1);

    // With the threshold raised, the same confidence of 0.5 is too low: update returns 0 and
    // clears the landmarks, pose, pupils and yaw.
    ft_.threshold = 0.51f;
    EXPECT_EQ(update(frame_), 0);
    EXPECT_TRUE(ft_.shape.empty());
    EXPECT_TRUE(ft_.pose.empty());
    EXPECT_TRUE(ft_.pupils.empty());
    EXPECT_FALSE(ft_.tracking);
    EXPECT_EQ(ft_.yaw, 0);
    EXPECT_EQ(ft_.shape3D.rows, 198);  // this frame's results stay
}

// A mean of 10 values cannot match the 132 landmark coordinates. The result must be -1, distinct
// from the 0 that reports a lost face.
TEST_F(Update, ModelThatDoesNotFitIsAnError) {
    ft_.shapeModels[0].mean = cv::Mat::zeros(10, 1, CV_32F);
    ASSERT_TRUE(ft_.reset(220, 130, 200, 200));
    EXPECT_EQ(update(frame_), -1);
}

}  // namespace
}  // namespace zvr
