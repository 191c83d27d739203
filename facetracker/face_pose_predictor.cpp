/*
 * Fits a 3D face to 2D landmarks under weak perspective, giving a rotation vector, an image
 * translation and one scale. The model points are centred and their pseudo-inverse is computed
 * once, so each fit is a small least-squares solve followed by making the result a rotation. The
 * predictor keeps this preparation until setShape discards it, and the next calcPose then rebuilds
 * it. The static calcPose runs the same steps on points given by the caller and keeps nothing.
 */
#include "facetracker/face_pose_predictor.h"

#include <iostream>

#include <opencv2/calib3d.hpp>

#include "facetracker/internal/reference_face.h"

namespace zvr {
namespace {

// Centred n x 3 points, their centroid and pseudo-inverse from a planar 3n column. False for
// fewer than three points or points whose scatter matrix is singular.
bool prepare(const cv::Mat& planar, cv::Mat& centred, cv::Mat& centroid, cv::Mat& pinv) {
    const int n = static_cast<int>(planar.total() / 3);
    if (n < 3 || planar.type() != CV_32FC1) {
        return false;
    }
    // Three rows of x, y and z become n rows of one point each. The transpose has its own buffer,
    // so the centring below leaves the caller's data alone.
    cv::Mat p = (planar.isContinuous() ? planar : planar.clone()).reshape(1, 3).t();
    p = p.clone();
    cv::reduce(p, centroid, 0, cv::REDUCE_AVG);
    for (int c = 0; c < 3; ++c) {
        p.col(c) -= centroid.at<float>(c);
    }
    cv::Mat ptp = p.t() * p;
    cv::Mat inverse;
    // Points in one plane give a scatter matrix of rank two, which has no inverse; the range check
    // also refuses NaN and infinite entries.
    if (cv::invert(ptp, inverse, cv::DECOMP_CHOLESKY) == 0 || !cv::checkRange(inverse)) {
        return false;
    }
    pinv = inverse * p.t();
    centred = p;
    return true;
}

// Steps shared by both variants: fit the weak-perspective pose of centred model points P
// (given by their pseudo-inverse and centroid) to the landmarks.
cv::Mat fit(const cv::Mat& landmarks, const cv::Mat& pinv, const cv::Mat& centroid) {
    const int n = landmarks.rows / 2;
    if (n != pinv.cols || landmarks.type() != CV_32FC1 || landmarks.total() < 2u * n) {
        return {};
    }
    // Landmarks are interleaved (x0, y0, x1, ...), unlike the planar model, so 132 values become
    // 66 rows of x and y.
    cv::Mat q = (landmarks.isContinuous() ? landmarks : landmarks.clone())
                    .reshape(1, static_cast<int>(landmarks.total()))
                    .rowRange(0, 2 * n)
                    .reshape(1, n)
                    .clone();
    cv::Mat c2;
    cv::reduce(q, c2, 0, cv::REDUCE_AVG);
    q.col(0) -= c2.at<float>(0);
    q.col(1) -= c2.at<float>(1);

    const cv::Mat a = pinv * q;  // 3 x 2
    cv::Mat c = a.t() * a;       // 2 x 2
    cv::SVD svd(c);
    cv::Mat_<float> w = svd.w;
    for (int i = 0; i < w.rows; ++i) {
        // Written as a negated comparison so that NaN is refused as well as zero.
        if (!(w(i) > 0)) {
            return {};  // landmarks without extent in one direction
        }
        w(i) = 1.0f / std::sqrt(w(i));
    }
    // k is the inverse square root of c, which makes the two rows of k * a^T orthonormal.
    const cv::Mat k = svd.u * cv::Mat::diag(w) * svd.vt;
    cv::Mat_<float> r(3, 3);
    cv::Mat top = k * a.t();
    top.copyTo(r.rowRange(0, 2));
    // The third row is the cross product of the first two, so r is a proper rotation and never a
    // reflection.
    r(2, 0) = r(0, 1) * r(1, 2) - r(0, 2) * r(1, 1);
    r(2, 1) = r(0, 2) * r(1, 0) - r(0, 0) * r(1, 2);
    r(2, 2) = r(0, 0) * r(1, 1) - r(0, 1) * r(1, 0);
    cv::Mat rvec;
    // Must come before r is multiplied by the scale, since Rodrigues expects a pure rotation.
    cv::Rodrigues(r, rvec);

    const cv::Mat at = a.t();
    double sum = 0;
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 3; ++j) {
            sum += static_cast<double>(r(i, j)) * at.at<float>(i, j);
        }
    }
    // The mean stretch of the two image axes: if a^T has rows (2, 0, 0) and (0, 4, 0), the sum is
    // 6 and s is 3.
    const auto s = static_cast<float>(sum * 0.5);
    r *= s;
    const float cx = centroid.at<float>(0), cy = centroid.at<float>(1), cz = centroid.at<float>(2);
    // Moves the fit back from centred to original model points: the scaled, rotated model centroid
    // must land on the landmark centroid.
    const float tx = c2.at<float>(0) - (r(0, 0) * cx + r(0, 1) * cy + r(0, 2) * cz);
    const float ty = c2.at<float>(1) - (r(1, 0) * cx + r(1, 1) * cy + r(1, 2) * cz);

    cv::Mat pose(6, 1, CV_32F);
    rvec.convertTo(pose.rowRange(0, 3), CV_32F);
    pose.at<float>(3) = tx;
    pose.at<float>(4) = ty;
    pose.at<float>(5) = s;
    if (!cv::checkRange(pose)) {
        return {};
    }
    return pose;
}

}  // namespace

cv::Mat FacePosePredictor::referenceFace() {
    return cv::Mat(198, 1, CV_32F, const_cast<float*>(internal::kReferenceFace.data())).clone();
}

FacePosePredictor::FacePosePredictor() : shape(referenceFace()) {}

void FacePosePredictor::setShape(const cv::Mat& points3D) {
    if (points3D.cols > 1 || points3D.type() != CV_32FC1) {
        std::cerr << "Unsupported shape vector in setShape\n";
        return;
    }
    // Integer division drops trailing values: 200 rows give n = 66 and the last two are ignored.
    const int n = points3D.rows / 3;
    const cv::Mat in = points3D.isContinuous() ? points3D : points3D.clone();
    if (shape.rows != 3 * n || shape.cols != 1 || shape.type() != CV_32FC1) {
        shape.create(3 * n, 1, CV_32F);
    }
    const auto* src = in.ptr<float>();
    auto* dst = shape.ptr<float>();
    for (int i = 0; i < n; ++i) {
        dst[i] = src[3 * i];
        dst[n + i] = src[3 * i + 1];
        dst[2 * n + i] = src[3 * i + 2];
    }
    centroid.release();
    pseudoInverse.release();
    initialised = false;
}

// Works on locals, so a failure leaves the fields as they were. Success turns `shape` from planar
// into centred n x 3, a layout prepare would misread, so setShape has to come before another init.
bool FacePosePredictor::init() {
    cv::Mat centred, c, pinv;
    if (!prepare(shape, centred, c, pinv)) {
        return false;
    }
    shape = centred;
    centroid = c;
    pseudoInverse = pinv;
    initialised = true;
    return true;
}

cv::Mat FacePosePredictor::calcPose(const cv::Mat& landmarks) {
    if (!initialised && !init()) {
        return {};
    }
    return fit(landmarks, pseudoInverse, centroid);
}

cv::Mat FacePosePredictor::calcPose(const cv::Mat& landmarks, const cv::Mat& points3D) {
    cv::Mat centred, c, pinv;
    if (!prepare(points3D, centred, c, pinv)) {
        return {};
    }
    return fit(landmarks, pinv, c);
}

}  // namespace zvr
