// Head pose from 2D landmarks by a scaled orthographic (weak-perspective) fit of a 3D face:
// rotation vector, image translation and scale (the 6 x 1 pose vector).
#pragma once

#include <opencv2/core.hpp>

namespace zvr {

class FacePosePredictor {
public:
    cv::Mat shape;          // planar 3n x 1 until init, then centred n x 3
    cv::Mat centroid;       // 1 x 3
    cv::Mat pseudoInverse;  // 3 x n: (P^T P)^-1 P^T
    bool initialised = false;

    // Starts with the built-in 66-point reference face.
    FacePosePredictor();

    // Replaces the reference by an interleaved column (x0, y0, z0, x1, ...); one or two
    // trailing values are ignored. A matrix of more than one column is refused with a message.
    void setShape(const cv::Mat& points3D);

    // Centres the reference and computes its pseudo-inverse. False (still not initialised)
    // when the reference has fewer than three points or they are degenerate.
    bool init();

    // Pose (rotation vector, tx, ty, s) for landmarks of the reference's point count. Empty
    // when the count differs or the fit is degenerate.
    cv::Mat calcPose(const cv::Mat& landmarks);

    // The same for explicit planar 3D points (all x, then all y, then all z) of the
    // landmarks' point count; does not touch the predictor's fields.
    static cv::Mat calcPose(const cv::Mat& landmarks, const cv::Mat& points3D);

    // The built-in reference face: 66 points, 198 floats, planar.
    static cv::Mat referenceFace();
};

}  // namespace zvr
