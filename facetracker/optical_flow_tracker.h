// Landmark stabilisation by pyramidal Lucas-Kanade flow on a face-centred crop: each new
// landmark moves towards its flow result the more, the closer the two agree, so jitter is
// damped while real movement passes.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace zvr {

class OpticalFlowTrackerEfficient {
public:
    int maxIterations = 5;
    float epsilon = 0.01f;
    float maxError = 10.0f;        // a flow result counts only when its error is below this
    float marginFactor = 2.0f;     // crop margin, in flow windows per side
    float windowFactor = 0.075f;   // flow window side relative to the landmarks' extent
    float distanceFactor = 0.05f;  // blending distance relative to the landmarks' extent
    int winSize = 5;               // odd, 5 ... 21; set when a crop size is computed
    float maxDistance = 0;         // set with winSize
    int levels = 2;
    cv::Point roiOffset{0, 0};
    std::vector<cv::Point2f> prevPoints;  // previous frame, in its crop's coordinates
    std::vector<cv::Point2f> currPoints;  // current frame, in its crop's coordinates
    std::vector<cv::Mat> pyramidA, pyramidB;
    bool currentIsB = false;

    // Blends the landmarks (shape vector, in place) with their flow from the previous frame.
    // The number of landmarks moved; 0 when the tracker started afresh on this frame; -1
    // when no crop fits in the frame (landmarks unchanged).
    int calcFlow(const cv::Mat& frame, cv::Mat& points);
    // Chooses the crop, sets currPoints and builds the current pyramid; 0 or -1.
    int setupCurrentImage(const cv::Mat& frame, const cv::Mat& points);
    // Crop size for the landmarks; optionally the flow window and the blending distance.
    cv::Size calcSize(const cv::Mat& points, int* winSizeOut = nullptr,
                      float* maxDistanceOut = nullptr) const;

    void getCurrentPyramid(std::vector<cv::Mat>& out) const;
    void getPreviousPyramid(std::vector<cv::Mat>& out) const;
    void getPyramids(std::vector<cv::Mat>& previous, std::vector<cv::Mat>& current) const;
    // Makes the current frame the previous one; -1 when there is no built current frame.
    int switchCurrForPrev();
    void reset();

private:
    std::vector<cv::Mat>& current() { return currentIsB ? pyramidB : pyramidA; }
    const std::vector<cv::Mat>& current() const { return currentIsB ? pyramidB : pyramidA; }
    const std::vector<cv::Mat>& previous() const { return currentIsB ? pyramidA : pyramidB; }
    bool hasCurrentFrame() const;
};

}  // namespace zvr
