// Turns local features at the landmarks into one confidence value per landmark.
#pragma once

#include <cstdio>
#include <string>

#include <opencv2/core.hpp>

#include "facetracker/feature.h"

namespace zvr {

class LinearShapeClassifier {
public:
    cv::Mat meanShape;   // n x 1, carried by the record but not used by the prediction
    cv::Mat projection;  // N x N
    cv::Mat weights;     // N x d
    cv::Mat bias;        // N x 1
    cv::Mat features;    // working buffer

    // Confidences (N x 1, not limited) for the landmarks s. Empty when the matrices do not
    // fit the landmarks; a global-form classifier is refused with "global not supported yet!
    // - Aborting" on standard error.
    cv::Mat predict(const Feature& feature, const cv::Mat& s);
    cv::Mat predict(const cv::Mat& features, const cv::Mat& s) const;

    int read(std::FILE* file);
    int write(std::FILE* file) const;
    int load(const std::string& path);
    int save(const std::string& path) const;
};

}  // namespace zvr
