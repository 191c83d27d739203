/*
 * Runs the landmark flow tracker on a synthetic texture and checks how it sizes its crop, when it
 * starts afresh and how it merges flow with the caller's landmarks. The first calcFlow call only
 * stores the frame and points; later calls compare against that state, so the order of calls
 * within a test matters. Passing the same frame twice makes the true flow zero, which leaves the
 * caller's own changes as the only disagreement.
 */
#include "facetracker/optical_flow_tracker.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "facetracker/tools/synthetic_face.h"

namespace zvr {
namespace {

// Landmarks on a grid spanning `w` x `h` pixels from (x, y), 5 x 5 points.
cv::Mat grid(float x, float y, float w, float h) {
    cv::Mat pts(50, 1, CV_32F);
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 5; ++c) {
            // Point 5 * r + c lies at column c and row r, so point 6 is one step in from the
            // corner and point 12 is the centre.
            pts.at<float>(2 * (5 * r + c)) = x + w * static_cast<float>(c) / 4;
            pts.at<float>(2 * (5 * r + c) + 1) = y + h * static_cast<float>(r) / 4;
        }
    }
    return pts;
}

cv::Mat smoothTexture() {
    cv::Mat img(480, 640, CV_8U);
    // The fixed seed makes separate calls return identical frames.
    cv::RNG rng(11);
    rng.fill(img, cv::RNG::UNIFORM, 0, 256);
    // Blurring spreads the noise into gradients several pixels wide that flow can follow; the
    // normalisation then restores the contrast lost to it.
    cv::GaussianBlur(img, img, cv::Size(0, 0), 2.0);
    cv::normalize(img, img, 0, 255, cv::NORM_MINMAX);
    return img;
}

TEST(OpticalFlowTracker, CropSizeFollowsTheLandmarkSpan) {
    struct Case {
        float w, h;
        int window;
        float distance;
        cv::Size crop;
    };
    const OpticalFlowTrackerEfficient flow;
    for (const Case c : {Case{200, 240, 19, 12, {276, 316}}, Case{40, 40, 5, 2, {60, 60}},
                         Case{600, 100, 21, 30, {684, 184}}}) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        int window = 0;
        float distance = 0;
        // The crop is the span plus four windows: 200 + 4 * 19 = 276 and 240 + 76 = 316. It is not
        // limited to a frame here, as the width of 684 shows.
        EXPECT_EQ(flow.calcSize(grid(10, 10, c.w, c.h), &window, &distance), c.crop);
        EXPECT_EQ(window, c.window);
        EXPECT_FLOAT_EQ(distance, c.distance);
    }
}

TEST(OpticalFlowTracker, FirstCallStartsAfreshAndKeepsThePoints) {
    OpticalFlowTrackerEfficient flow;
    cv::Mat pts = grid(200, 120, 200, 240);
    const cv::Mat before = pts.clone();
    EXPECT_EQ(flow.calcFlow(smoothTexture(), pts), 0);
    EXPECT_EQ(cv::norm(pts, before), 0);
    EXPECT_EQ(flow.winSize, 19);
    // The margin is two windows on each side: 200 - 38 = 162 and 120 - 38 = 82.
    EXPECT_EQ(flow.roiOffset, cv::Point(162, 82));
}

TEST(OpticalFlowTracker, CropAsLargeAsTheFrameUsesTheWholeFrame) {
    OpticalFlowTrackerEfficient flow;
    cv::Mat pts = grid(20, 20, 600, 400);
    EXPECT_EQ(flow.calcFlow(smoothTexture(), pts), 0);
    EXPECT_EQ(flow.roiOffset, cv::Point(0, 0));
    std::vector<cv::Mat> pyramid;
    flow.getCurrentPyramid(pyramid);
    ASSERT_EQ(pyramid.size(), 4u);
    EXPECT_EQ(pyramid[0].size(), cv::Size(640, 480));
}

TEST(OpticalFlowTracker, DisagreementBlendsByDistance) {
    // On an unchanged frame the flow of every landmark stays put; a landmark that the caller
    // moved by 6 pixels (maxDistance 12) ends halfway back, one moved by 13 keeps its value.
    const cv::Mat frame = smoothTexture();
    OpticalFlowTrackerEfficient flow;
    cv::Mat pts = grid(200, 120, 200, 240);
    const cv::Mat original = pts.clone();
    ASSERT_EQ(flow.calcFlow(frame, pts), 0);
    ASSERT_FLOAT_EQ(flow.maxDistance, 12);

    pts.at<float>(2 * 6) += 6;    // interior landmarks, so the span stays the same
    pts.at<float>(2 * 12) += 13;
    const int moved = flow.calcFlow(frame, pts);
    // The result counts the landmarks that took part in the blend: 25 less the one that was moved
    // farther than maxDistance.
    EXPECT_EQ(moved, 24);
    EXPECT_NEAR(pts.at<float>(2 * 6), original.at<float>(2 * 6) + 3, 0.3);
    EXPECT_EQ(pts.at<float>(2 * 12), original.at<float>(2 * 12) + 13);
    EXPECT_NEAR(pts.at<float>(2 * 7), original.at<float>(2 * 7), 0.05);
}

TEST(OpticalFlowTracker, GrowingFaceRestartsTheCrop) {
    const cv::Mat frame = smoothTexture();
    OpticalFlowTrackerEfficient flow;
    cv::Mat pts = grid(200, 120, 100, 100);
    ASSERT_EQ(flow.calcFlow(frame, pts), 0);
    std::vector<cv::Mat> before;
    flow.getCurrentPyramid(before);
    cv::Mat bigger = grid(190, 110, 130, 130);
    EXPECT_GE(flow.calcFlow(frame, bigger), 0);
    std::vector<cv::Mat> after;
    flow.getCurrentPyramid(after);
    // The span grew from 100 to 130 pixels, so the old crop had to be replaced by a larger one.
    EXPECT_GT(after[0].cols, before[0].cols);
}

TEST(OpticalFlowTracker, SwitchWithoutFrameAndReset) {
    OpticalFlowTrackerEfficient flow;
    EXPECT_EQ(flow.switchCurrForPrev(), -1);
    cv::Mat pts = grid(200, 120, 100, 100);
    ASSERT_EQ(flow.calcFlow(smoothTexture(), pts), 0);
    // The switch turns the 25 current points into the previous ones. It needs a processed frame,
    // hence the -1 before the first calcFlow and again after reset.
    EXPECT_EQ(flow.switchCurrForPrev(), 0);
    EXPECT_EQ(flow.prevPoints.size(), 25u);
    flow.reset();
    EXPECT_TRUE(flow.currPoints.empty());
    EXPECT_TRUE(flow.pyramidA.empty() && flow.pyramidB.empty());
    EXPECT_EQ(flow.switchCurrForPrev(), -1);
}

}  // namespace
}  // namespace zvr
