// A linear (principal-component) shape model: projects a shape onto its modes, limits the
// mode weights and reconstructs the shape.
#pragma once

#include <cstdio>
#include <string>

#include <opencv2/core.hpp>

namespace zvr {

class LinearModel {
public:
    cv::Mat mean;     // D x 1
    cv::Mat basis;    // D x K, one mode per column
    cv::Mat stdDevs;  // K x 1

    // basis^T (x - mean), K x 1; empty when x does not have D elements.
    cv::Mat project(const cv::Mat& x) const;
    // mean + basis p, D x 1; empty when p does not have K elements.
    cv::Mat reconstruct(const cv::Mat& p) const;
    // Limits weight i to +-c * stdDevs[i]; -1 (p untouched) when p does not have K elements.
    int clamp(cv::Mat& p, float c) const;

    int dimension() const { return mean.rows; }
    int modes() const { return basis.cols; }

    int read(std::FILE* file);
    int write(std::FILE* file) const;
    int load(const std::string& path);
    int save(const std::string& path) const;
};

}  // namespace zvr
