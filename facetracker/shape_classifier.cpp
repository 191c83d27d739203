/*
 * Scores landmarks by a linear map over local feature responses. The first predict refills the
 * shared features buffer at the given landmarks and hands it to the const overload, which checks
 * the matrix sizes before forming a product and answers a mismatch with an empty matrix. Reading
 * and writing must name the four matrices in the same order.
 */
#include "facetracker/shape_classifier.h"

#include <iostream>

#include "facetracker/internal/eigen_view.h"
#include "facetracker/internal/file_record.h"
#include "facetracker/internal/shape_record.h"

namespace zvr {

cv::Mat LinearShapeClassifier::predict(const Feature& feature, const cv::Mat& s) {
    feature.extract(features, s);
    return predict(features, s);
}

cv::Mat LinearShapeClassifier::predict(const cv::Mat& f, const cv::Mat& s) const {
    using internal::isFloat;
    const int n = s.rows / 2;
    if (n == 0 || !isFloat(f) || !isFloat(weights)) {
        return {};
    }
    // Feature values per landmark: 512 feature rows for 2 landmarks give d = 256.
    const int d = f.rows / n;
    // Weights as wide as the whole feature vector mark the global form. With a single landmark, d
    // equals f.rows, so weights of exactly d columns are refused here too.
    if (weights.cols == f.rows) {
        std::cerr << "global not supported yet! - Aborting" << std::endl;
        return {};
    }
    if (d < 1 || weights.rows != n || weights.cols < d || !isFloat(projection) ||
        projection.rows != n || projection.cols != n || !isFloat(bias) ||
        bias.total() != static_cast<size_t>(n)) {
        return {};
    }
    const Eigen::VectorXf t = internal::localResponses(weights, f, n, d, 1);
    cv::Mat out(n, 1, CV_32F);
    internal::vector(out) = internal::view(projection) * t + internal::vector(bias);
    return out;
}

int LinearShapeClassifier::read(std::FILE* file) {
    return internal::readShapeRecord(file, {meanShape, projection, weights, bias});
}

int LinearShapeClassifier::write(std::FILE* file) const {
    return internal::writeShapeRecord(file, meanShape, projection, weights, bias);
}

int LinearShapeClassifier::load(const std::string& path) {
    return internal::readFile(path, [this](std::FILE* f) { return read(f); });
}

int LinearShapeClassifier::save(const std::string& path) const {
    return internal::writeFile(path, [this](std::FILE* f) { return write(f); });
}

}  // namespace zvr
