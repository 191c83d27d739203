/*
 * Corrects landmarks by a linear prediction whose form is chosen from the matrix sizes alone.
 * predict fills the features buffer, optionally moves the landmarks into the frame of the mean
 * shape, lets computeUpdate add the correction there and maps the result back. computeUpdate reads
 * whatever the buffer holds, so the buffer must have been filled for the same landmarks
 * beforehand.
 */
#include "facetracker/shape_regressor.h"

#include <iostream>

#include "facetracker/geometry.h"
#include "facetracker/internal/eigen_view.h"
#include "facetracker/internal/file_record.h"
#include "facetracker/internal/shape_record.h"
#include "facetracker/matrix_io.h"

namespace zvr {
namespace {

int unsupported() {
    std::cout << "Unsupported regression matrix" << std::endl;
    return -1;
}

}  // namespace

cv::Mat LinearShapeRegressor::predict(const Feature& feature, const cv::Mat& s, bool align) {
    // Features are read at s, before any alignment, because the aligned landmarks no longer lie at
    // their places in the image.
    feature.extract(features, s);
    cv::Mat r;
    cv::Mat inverse;
    if (align) {
        const cv::Mat t = geo::alignPoints2d(s, meanShape);
        if (t.empty()) {
            return {};
        }
        r = geo::transform2d(s, t);
        inverse = geo::invertTransform2d(t);
    } else {
        r = s.clone();
    }
    // A 0 also covers matrices of no known form; predict then returns the landmarks without a
    // correction.
    if (computeUpdate(r) != 0) {
        return {};
    }
    if (align) {
        geo::transform2d_inplace(r, inverse);
    }
    return r;
}

int LinearShapeRegressor::computeUpdate(cv::Mat& shape) const {
    using internal::isFloat;
    const int rows = shape.rows;
    const int n = rows / 2;
    const int f = features.rows;
    if (n == 0 || !isFloat(shape) || shape.cols != 1 || !isFloat(features)) {
        return 0;
    }
    const int d = f / n;
    // r is a view of the landmarks, so each += below changes shape itself; the size checks
    // therefore come before the first one.
    auto r = internal::vector(shape);
    // The global form is tested first: with 66 landmarks of 256 values, its weights have 16896
    // columns.
    if (weights.cols == f && f > 0) {
        // Global form: r += projection (bias + weights features).
        if (!isFloat(weights) || !isFloat(projection) || !isFloat(bias) ||
            projection.rows != rows || projection.cols != weights.rows ||
            bias.total() != static_cast<size_t>(weights.rows)) {
            return unsupported();
        }
        const Eigen::VectorXf inner =
            internal::vector(bias) + internal::view(weights) * internal::vector(features);
        r += internal::view(projection) * inner;
        return 0;
    }
    // The column count separates the local forms: for 66 landmarks, 265 columns mean the residual
    // form and 132 the plain one.
    const bool residual = projection.cols == 4 * n + 1;
    if (!residual && projection.cols != 2 * n) {
        return 0;  // no form matches: the landmarks stay as they are
    }
    if (!isFloat(weights) || !isFloat(projection) || !isFloat(bias) || weights.rows != 2 * n ||
        weights.cols < d || d < 1 || projection.rows != rows ||
        bias.total() != static_cast<size_t>(rows) ||
        (residual && (!isFloat(meanShape) || meanShape.total() != static_cast<size_t>(rows)))) {
        return unsupported();
    }
    const Eigen::VectorXf local = internal::localResponses(weights, features, n, d, 2);
    if (residual) {
        // Local form with residual: v = (local + bias, r - meanShape, 1).
        Eigen::VectorXf v(4 * n + 1);
        v.head(rows) = local + internal::vector(bias);
        // The offset from the mean shape is stored in v before r changes, so it describes the
        // landmarks as they came in.
        v.segment(rows, rows) = r - internal::vector(meanShape);
        v[4 * n] = 1.0f;
        r += internal::view(projection) * v;
    } else {
        // Here the bias is added after the projection, whereas the residual form adds it to the
        // responses before projecting.
        r += internal::view(projection) * local + internal::vector(bias);
    }
    return 0;
}

int LinearShapeRegressor::read(std::FILE* file) {
    if (internal::readShapeRecord(file, {meanShape, projection, weights, bias}) != 0) {
        return -1;
    }
    int marker = 0;
    const int got = io::readOptionalInt(file, marker);
    if (got < 0) {
        return -1;
    }
    // A positive marker makes the record unreadable for this class; the zero that write appends is
    // accepted.
    return got == 1 && marker > 0 ? -1 : 0;
}

int LinearShapeRegressor::write(std::FILE* file) const {
    if (internal::writeShapeRecord(file, meanShape, projection, weights, bias) != 0) {
        return -1;
    }
    return io::writeInt(file, 0) ? 0 : -1;
}

int LinearShapeRegressor::load(const std::string& path) {
    return internal::readFile(path, [this](std::FILE* f) { return read(f); });
}

int LinearShapeRegressor::save(const std::string& path) const {
    return internal::writeFile(path, [this](std::FILE* f) { return write(f); });
}

}  // namespace zvr
