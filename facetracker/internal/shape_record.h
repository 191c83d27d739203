// The record shared by regressors and classifiers: int32 n, n float32 (the reference landmark
// set), then the matrix records of projection, weights and bias.
#pragma once

#include <cstdio>

#include <opencv2/core.hpp>

namespace zvr::internal {

struct ShapeRecord {
    cv::Mat& meanShape;
    cv::Mat& projection;
    cv::Mat& weights;
    cv::Mat& bias;
};

int readShapeRecord(std::FILE* file, const ShapeRecord& record);
int writeShapeRecord(std::FILE* file, const cv::Mat& meanShape, const cv::Mat& projection,
                     const cv::Mat& weights, const cv::Mat& bias);

}  // namespace zvr::internal
