/*
 * Geometry on landmark sets stored as x, y, x, y in one float column. alignPoints2d fits a 2x3
 * transform between two sets, invertTransform2d reverses it, and the two transform2d functions
 * apply it, which lets a caller move landmarks into another frame of reference and back.
 * Unsuitable input gives an empty result or, in place, leaves the landmarks unchanged, so callers
 * have to check for it.
 */
#include "facetracker/geometry.h"

#include <iostream>

#include "facetracker/internal/truncate.h"

namespace zvr::geo {

cv::Rect calcBoundingBox(const cv::Mat& shape) {
    const int n = static_cast<int>(shape.total() / 2);
    if (n < 1) {
        return {};
    }
    // One row per landmark, so column 0 holds every x and column 1 every y; the clone makes the
    // data continuous for the reshape.
    cv::Mat points = shape.clone().reshape(1, n);
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    cv::minMaxLoc(points.col(0), &minX, &maxX);
    cv::minMaxLoc(points.col(1), &minY, &maxY);
    return {internal::truncToInt(minX), internal::truncToInt(minY), internal::truncToInt(maxX - minX),
            internal::truncToInt(maxY - minY)};
}

// Least-squares similarity (rotation, uniform scale, translation) that carries source onto
// destination. The unknowns are pa, pb, tx and ty in x' = pa * x - pb * y + tx and y' = pb * x +
// pa * y + ty, so each landmark fills two rows of the system.
cv::Mat alignPoints2d(const cv::Mat& source, const cv::Mat& destination) {
    if (source.rows != destination.rows || source.cols != destination.cols) {
        std::cerr << "Incompatible point sets to align\n";
        return {};
    }
    if (source.type() != CV_32FC1 || destination.type() != CV_32FC1 || !source.isContinuous()) {
        return {};
    }
    const int n = source.rows / 2;
    if (n < 1) {
        return {};
    }
    const auto* s = source.ptr<float>();
    cv::Mat_<float> a(2 * n, 4);
    for (int i = 0; i < n; ++i) {
        const float x = s[2 * i];
        const float y = s[2 * i + 1];
        a(2 * i, 0) = x;
        a(2 * i, 1) = -y;
        a(2 * i, 2) = 1;
        a(2 * i, 3) = 0;
        a(2 * i + 1, 0) = y;
        a(2 * i + 1, 1) = x;
        a(2 * i + 1, 2) = 0;
        a(2 * i + 1, 3) = 1;
    }
    cv::Mat dst = destination.reshape(1, 2 * n);
    cv::Mat p;
    // All landmarks weigh the same; a singular system (fewer than two distinct landmarks)
    // has no similarity to offer.
    if (!cv::solve(a.t() * a, a.t() * dst, p, cv::DECOMP_CHOLESKY) || !cv::checkRange(p)) {
        return {};
    }
    const float pa = p.at<float>(0), pb = p.at<float>(1), tx = p.at<float>(2), ty = p.at<float>(3);
    // Having pa and pb appear twice rules out shear. For pa = 0, pb = 1 and no translation, (1, 0)
    // maps to (0, 1), a quarter turn.
    return (cv::Mat_<float>(2, 3) << pa, -pb, tx, pb, pa, ty);
}

cv::Mat invertTransform2d(const cv::Mat& transform) {
    if (transform.rows != 2 || transform.cols != 3) {
        return {};
    }
    cv::Mat_<float> m;
    transform.convertTo(m, CV_32F);
    float a = m(0, 0), b = m(0, 1), c = m(1, 0), d = m(1, 1);
    float det = a * d - b * c;
    if (det < 1e-8f) {
        a += 1e-8f;
        d += 1e-8f;
        det = a * d - b * c;
    }
    const float i00 = d / det, i01 = -b / det, i10 = -c / det, i11 = a / det;
    const float tx = m(0, 2), ty = m(1, 2);
    // The translation is also passed through the inverse: for scale 2 and tx = 10, x = 3 maps to
    // 16, and the inverse 0.5 * 16 - 5 gives 3 again.
    return (cv::Mat_<float>(2, 3) << i00, i01, -(i00 * tx + i01 * ty), i10, i11,
            -(i10 * tx + i11 * ty));
}

// Guards the at<float> reads in mapPoints, which does no checks of its own.
bool isTransform2d(const cv::Mat& transform) {
    return transform.rows == 2 && transform.cols == 3 && transform.type() == CV_32FC1;
}

namespace {

// Maps n landmarks from `in` to `out` (which may be the same buffer).
void mapPoints(const float* in, float* out, int n, const cv::Mat& m) {
    const float m00 = m.at<float>(0, 0), m01 = m.at<float>(0, 1), m02 = m.at<float>(0, 2);
    const float m10 = m.at<float>(1, 0), m11 = m.at<float>(1, 1), m12 = m.at<float>(1, 2);
    for (int i = 0; i < n; ++i) {
        // Both coordinates are read before either is written, which is what permits in and out to
        // be the same buffer.
        const float x = in[2 * i], y = in[2 * i + 1];
        out[2 * i] = m00 * x + m01 * y + m02;
        out[2 * i + 1] = m10 * x + m11 * y + m12;
    }
}

}  // namespace

cv::Mat transform2d(const cv::Mat& shape, const cv::Mat& transform) {
    if (!isTransform2d(transform) || shape.type() != CV_32FC1) {
        return {};
    }
    const int n = static_cast<int>(shape.total() / 2);
    cv::Mat in = shape.isContinuous() ? shape : shape.clone();
    cv::Mat out(2 * n, 1, CV_32F);
    mapPoints(in.ptr<float>(), out.ptr<float>(), n, transform);
    return out;
}

// Non-continuous landmarks are refused here, while transform2d clones them: changes to a clone
// would not reach the caller's matrix.
void transform2d_inplace(cv::Mat& shape, const cv::Mat& transform) {
    if (!isTransform2d(transform) || shape.type() != CV_32FC1 || !shape.isContinuous()) {
        return;
    }
    const int n = static_cast<int>(shape.total() / 2);
    mapPoints(shape.ptr<float>(), shape.ptr<float>(), n, transform);
}

}  // namespace zvr::geo
