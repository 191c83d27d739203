// One stage of a landmark cascade: reads local features at the current landmarks and adds a
// linearly predicted correction to them.
#pragma once

#include <cstdio>
#include <string>

#include <opencv2/core.hpp>

#include "facetracker/feature.h"

namespace zvr {

class LinearShapeRegressor {
public:
    cv::Mat meanShape;   // 2N x 1: the reference landmark set of the stage
    cv::Mat projection;  // 2N x M (global), 2N x (4N + 1) or 2N x 2N (local forms)
    cv::Mat weights;     // M x F (global) or 2N x d (local forms)
    cv::Mat bias;        // M x 1 (global) or 2N x 1 (local forms)
    cv::Mat features;    // working buffer, refilled on every prediction

    // The landmarks s corrected by this stage. Features are taken at s; with align the
    // correction is computed in the frame of meanShape and mapped back. Empty when the
    // matrices do not fit the landmarks (a faulty model).
    cv::Mat predict(const Feature& feature, const cv::Mat& s, bool align);

    // Adds the correction computed from `features` to `shape`. 0, also when the matrices
    // match no known form (shape unchanged); -1 with "Unsupported regression matrix" on
    // standard output when a form's matrices do not fit the landmarks (shape unchanged).
    int computeUpdate(cv::Mat& shape) const;

    int read(std::FILE* file);
    int write(std::FILE* file) const;
    int load(const std::string& path);
    int save(const std::string& path) const;
};

}  // namespace zvr
