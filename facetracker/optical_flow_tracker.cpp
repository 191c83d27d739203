/*
 * Steadies landmarks between frames by blending their given positions with positions tracked by
 * pyramidal Lucas-Kanade flow. calcFlow drives it: the current pyramid and points become the
 * previous ones, setupCurrentImage crops the new frame around the given landmarks and builds its
 * pyramid, and the flow then runs from the old crop to the new one. Stored points are relative to
 * their crop, while the caller's are in frame coordinates, with roiOffset linking the two. A first
 * frame, a changed landmark count or a clear change of face size starts the state afresh.
 */
#include "facetracker/optical_flow_tracker.h"

#include <cmath>

#include <opencv2/video/tracking.hpp>

#include "facetracker/internal/truncate.h"

namespace zvr {
namespace {

struct Extent {
    float minX, minY, maxX, maxY;
};

// Needs n of at least 1, because the first landmark seeds all four limits.
Extent extentOf(const float* p, int n) {
    Extent e{p[0], p[1], p[0], p[1]};
    for (int i = 1; i < n; ++i) {
        e.minX = std::min(e.minX, p[2 * i]);
        e.maxX = std::max(e.maxX, p[2 * i]);
        e.minY = std::min(e.minY, p[2 * i + 1]);
        e.maxY = std::max(e.maxY, p[2 * i + 1]);
    }
    return e;
}

// Integer crop corner on one axis, centred on the landmarks and kept inside the frame.
int cropCorner(float lo, float hi, int crop, int frame) {
    // Splits the spare room evenly on both sides. Landmarks from 100 to 180 with a crop of 120
    // leave 40 spare, so the corner is 100 - 20 = 80.
    int x = internal::truncToInt(lo - (static_cast<float>(crop) - (hi - lo)) / 2);
    x = std::max(x, 0);
    if (x + crop >= frame) {
        // Leaves one pixel free at the far edge. A crop as large as the frame gives -1 here, which
        // setupCurrentImage refuses.
        x = frame - crop - 1;
    }
    return x;
}

}  // namespace

bool OpticalFlowTrackerEfficient::hasCurrentFrame() const {
    // Each level stores an image and its derivatives, hence twice the level count. OpenCV builds
    // fewer levels when the image gets too small for the window; such a frame does not count as
    // current, and the next calcFlow starts afresh.
    return !currPoints.empty() && current().size() == static_cast<size_t>(2 * levels);
}

cv::Size OpticalFlowTrackerEfficient::calcSize(const cv::Mat& points, int* winSizeOut,
                                               float* maxDistanceOut) const {
    const int n = points.rows / 2;
    if (n < 1 || !points.isContinuous() || points.type() != CV_32FC1) {
        return {};
    }
    const Extent e = extentOf(points.ptr<float>(), n);
    const int w = internal::truncToInt(e.maxX - e.minX);
    const int h = internal::truncToInt(e.maxY - e.minY);
    const int s = std::max(w, h);
    int window = static_cast<int>(static_cast<float>(s) * windowFactor);
    // An odd window has a centre pixel. Both clamp bounds are odd too, so the result stays odd: 16
    // becomes 17, and 30 becomes 31 and then 21.
    if (window % 2 == 0) {
        ++window;
    }
    window = std::clamp(window, 5, 21);
    if (winSizeOut != nullptr) {
        *winSizeOut = window;
    }
    if (maxDistanceOut != nullptr) {
        *maxDistanceOut = static_cast<float>(s) * distanceFactor;
    }
    const float margin = 2 * marginFactor * static_cast<float>(window);
    // Clearing the lowest bit makes each side even, so 187 becomes 186.
    return {static_cast<int>(static_cast<float>(w) + margin) & ~1,
            static_cast<int>(static_cast<float>(h) + margin) & ~1};
}

int OpticalFlowTrackerEfficient::setupCurrentImage(const cv::Mat& frame, const cv::Mat& points) {
    const int n = points.rows / 2;
    if (n < 1 || frame.empty() || frame.type() != CV_8UC1 || points.type() != CV_32FC1 ||
        !points.isContinuous()) {
        return -1;
    }
    const cv::Size frameSize = frame.size();
    cv::Size crop;
    // While the landmark count holds, the crop keeps the previous size, since Lucas-Kanade needs
    // both pyramids to match level by level. The window and the distance limit stay as they were
    // for the same run of frames.
    if (prevPoints.size() == static_cast<size_t>(n) && !previous().empty()) {
        crop = previous()[0].size();
    } else {
        crop = calcSize(points, &winSize, &maxDistance);
        // If either side does not fit, the whole frame is used on both axes.
        if (crop.width >= frameSize.width || crop.height >= frameSize.height) {
            crop = frameSize;
        }
    }
    const auto* p = points.ptr<float>();
    if (crop == frameSize) {
        roiOffset = {0, 0};
    } else {
        const Extent e = extentOf(p, n);
        const int x = cropCorner(e.minX, e.maxX, crop.width, frameSize.width);
        const int y = cropCorner(e.minY, e.maxY, crop.height, frameSize.height);
        if (x < 0 || y < 0 || x + crop.width >= frameSize.width ||
            y + crop.height >= frameSize.height) {
            return -1;
        }
        roiOffset = {x, y};
    }
    currPoints.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // These crop-relative positions also serve as the starting guess of the flow search in
        // calcFlow.
        currPoints[i] = {p[2 * i] - static_cast<float>(roiOffset.x),
                         p[2 * i + 1] - static_cast<float>(roiOffset.y)};
    }
    // The pyramid is built with derivatives and padded for this window, so calcOpticalFlowPyrLK
    // must be given the same window size. The last argument forbids reusing the input image, so
    // the pyramid does not depend on the caller's frame buffer afterwards.
    cv::buildOpticalFlowPyramid(frame(cv::Rect(roiOffset, crop)), current(),
                                cv::Size(winSize, winSize), levels - 1, true, cv::BORDER_REFLECT_101,
                                cv::BORDER_CONSTANT, false);
    return 0;
}

int OpticalFlowTrackerEfficient::calcFlow(const cv::Mat& frame, cv::Mat& points) {
    const int n = points.rows / 2;
    if (!hasCurrentFrame() || currPoints.size() != static_cast<size_t>(n)) {
        // First frame, or the number of landmarks changed: start afresh on this frame.
        reset();
        return setupCurrentImage(frame, points);
    }
    // Must come before the setup, which overwrites the current points and pyramid. It also fills
    // prevPoints, which makes the setup keep the crop size.
    switchCurrForPrev();
    if (setupCurrentImage(frame, points) != 0) {
        return -1;
    }
    std::vector<uchar> status;
    std::vector<float> error;
    cv::calcOpticalFlowPyrLK(
        previous(), current(), prevPoints, currPoints, status, error, cv::Size(winSize, winSize),
        levels - 1,
        cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, maxIterations, epsilon),
        cv::OPTFLOW_USE_INITIAL_FLOW, 1e-4);

    auto* p = points.ptr<float>();
    const cv::Point2f offset(static_cast<float>(roiOffset.x), static_cast<float>(roiOffset.y));
    int moved = 0;
    for (int i = 0; i < n; ++i) {
        const cv::Point2f m = cv::Point2f(p[2 * i], p[2 * i + 1]) - offset;
        const cv::Point2f f = currPoints[i];
        // The negated comparison also rejects a NaN error. A rejected landmark keeps the position
        // the caller gave, and that position is where the next frame tracks from.
        if (status[i] == 0 || !(error[i] < maxError)) {
            currPoints[i] = m;
            continue;
        }
        const double d = std::hypot(static_cast<double>(m.x - f.x), static_cast<double>(m.y - f.y));
        // The weight of the flow falls linearly with its distance from the given landmark. With
        // maxDistance = 20, a landmark at x = 100 and flow at 105 on the same row, a is 0.75 and
        // the result is 103.75; from a distance of 20 on, the landmark stays put.
        const auto a = static_cast<float>(1.0 - d / maxDistance);
        if (a > 0) {
            currPoints[i] = a * f + (1 - a) * m;
            p[2 * i] = currPoints[i].x + offset.x;
            p[2 * i + 1] = currPoints[i].y + offset.y;
            ++moved;
        } else {
            currPoints[i] = m;
        }
    }
    // A face whose size changed by more than 10 % gets a fresh crop on this frame.
    const cv::Size fresh = calcSize(points);
    const cv::Size used = current()[0].size();
    // The change is measured against the fresh size: from 200 to 180 is 20 / 180 = 0.11 and
    // rebuilds, from 200 to 190 is 0.05 and does not.
    if (fresh.width > 0 && fresh.height > 0 &&
        (std::abs(fresh.width - used.width) / static_cast<double>(fresh.width) > 0.1 ||
         std::abs(fresh.height - used.height) / static_cast<double>(fresh.height) > 0.1)) {
        // Clearing prevPoints is what makes the setup compute a new crop size, window and distance
        // limit instead of reusing the old ones.
        reset();
        if (setupCurrentImage(frame, points) != 0) {
            return -1;
        }
    }
    return moved;
}

void OpticalFlowTrackerEfficient::getCurrentPyramid(std::vector<cv::Mat>& out) const {
    // Copying a Mat copies its header only, so the pixels are shared with the tracker and a later
    // frame may overwrite them. Clone the levels to keep them.
    out = current();
}

void OpticalFlowTrackerEfficient::getPreviousPyramid(std::vector<cv::Mat>& out) const {
    out = previous();
}

void OpticalFlowTrackerEfficient::getPyramids(std::vector<cv::Mat>& prev,
                                              std::vector<cv::Mat>& curr) const {
    getPreviousPyramid(prev);
    getCurrentPyramid(curr);
}

int OpticalFlowTrackerEfficient::switchCurrForPrev() {
    if (!hasCurrentFrame()) {
        return -1;
    }
    // Flipping the flag swaps the roles of the two pyramids without copying images. The points are
    // copied, as the setup refills currPoints.
    currentIsB = !currentIsB;
    prevPoints = currPoints;
    return 0;
}

void OpticalFlowTrackerEfficient::reset() {
    prevPoints.clear();
    currPoints.clear();
    pyramidA.clear();
    pyramidB.clear();
    roiOffset = {0, 0};
    currentIsB = false;
}

}  // namespace zvr
