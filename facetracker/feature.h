// Local appearance descriptors: per-pixel gradient-orientation histograms of the normalised
// face patch, sampled on a grid of cells around every landmark (a HOG layout).
#pragma once

#include <opencv2/core.hpp>

namespace zvr {

struct FeatParameters {
    int patchWidth = 128;
    int patchHeight = 128;
    int bins = 16;
    int cellSize = 8;
    int windowSize = 32;
    bool signedGradient = true;
    bool gammaCorrection = true;

    bool operator==(const FeatParameters&) const = default;
};

class Feature {
public:
    FeatParameters params;

    cv::Mat image;           // the patch as float, square-rooted when gammaCorrection
    cv::Mat histograms;      // per-pixel orientation votes, `bins` channels
    cv::Mat cellHistograms;  // histograms averaged over a cell; what extract samples
    cv::Mat gradX, gradY;
    cv::Mat magnitude, angle;

    Feature() = default;
    explicit Feature(const FeatParameters& p) : params(p) {}

    // Builds the histogram image of an 8-bit one-channel image. Any other image is refused
    // with a message and -1, and the fields keep the previous image's values.
    int setup(const cv::Mat& grey);

    // One L2-normalised descriptor of (windowSize / cellSize)^2 * bins values per selected
    // landmark, concatenated into a single column. An empty mask selects every landmark; a
    // mask of another length than the landmark count gives an empty output.
    void extract(cv::Mat& out, const cv::Mat& landmarks, const cv::Mat& mask = cv::Mat()) const;

    // Values per landmark.
    int descriptorLength() const;
};

}  // namespace zvr
