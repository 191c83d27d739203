// 3D landmarks and a refined pose: alternates between lifting the 2D landmarks to 3D along the
// viewing axis with the pose fixed, regularising the lifted shape with the deformable 3D model,
// and fitting the weak-perspective pose to the regularised shape.
#include <numeric>

#include <opencv2/calib3d.hpp>

#include "facetracker/face_tracker.h"
#include "facetracker/internal/landmark_indices.h"

namespace zvr {
namespace {

constexpr int kMaxIterations = 5;
constexpr float kParameterLimit = 3.0f;
constexpr double kConvergence = 0.001;

// The pose as rotation, translation and scale.
struct WeakPerspective {
    cv::Matx33f r;
    float tx, ty, s;

    static bool from(const cv::Mat& pose, WeakPerspective& out) {
        if (pose.total() != 6 || pose.type() != CV_32FC1 || !pose.isContinuous()) {
            return false;
        }
        const auto* p = pose.ptr<float>();
        cv::Mat rm;
        cv::Rodrigues(cv::Mat(3, 1, CV_32F, const_cast<float*>(p)), rm);
        out = {cv::Matx33f(rm), p[3], p[4], p[5]};
        return out.s != 0 && std::isfinite(out.s);
    }

    // The point that projects exactly onto (x, y) and has q's depth along the viewing axis.
    cv::Point3f lift(float x, float y, const cv::Point3f& q) const {
        const float u = (x - tx) / s, v = (y - ty) / s;
        const float z = r(2, 0) * q.x + r(2, 1) * q.y + r(2, 2) * q.z;
        return {r(0, 0) * u + r(1, 0) * v + r(2, 0) * z, r(0, 1) * u + r(1, 1) * v + r(2, 1) * z,
                r(0, 2) * u + r(1, 2) * v + r(2, 2) * z};
    }
};

cv::Point3f pointAt(const cv::Mat& m, int k) {
    const auto* p = m.ptr<float>() + 3 * k;
    return {p[0], p[1], p[2]};
}

void setPoint(cv::Mat& m, int k, const cv::Point3f& v) {
    auto* p = m.ptr<float>() + 3 * k;
    p[0] = v.x;
    p[1] = v.y;
    p[2] = v.z;
}

// Lifts fitted landmark j of p2 (2m values) with X's point j as depth source, in place.
void liftAll(const WeakPerspective& wp, const cv::Mat& p2, cv::Mat& x) {
    const auto* q = p2.ptr<float>();
    for (int j = 0; j < p2.rows / 2; ++j) {
        setPoint(x, j, wp.lift(q[2 * j], q[2 * j + 1], pointAt(x, j)));
    }
}

}  // namespace

void FaceTracker::calcShape3D(const cv::Mat& shape2D, cv::Mat& shape3DOut, cv::Mat& poseInOut) const {
    if (shape2D.type() != CV_32FC1 || !shape2D.isContinuous()) {
        return;
    }
    const int n = shape2D.rows / 2;
    std::vector<int> fitted;
    if (internal::hasEntries(shape3DIndices)) {
        if (!internal::indexList(shape3DIndices, n, fitted)) {
            return;
        }
    } else if ((shape2D.rows & ~1) == 132) {
        fitted.resize(49);
        std::iota(fitted.begin(), fitted.end(), 17);
    } else {
        return;
    }
    const int m = static_cast<int>(fitted.size());
    const LinearModel& model = shape3DModel;
    if (model.mean.total() != static_cast<size_t>(3 * m) || model.basis.rows != 3 * m ||
        model.stdDevs.total() != static_cast<size_t>(model.basis.cols) ||
        poseShapeModel.mean.total() != static_cast<size_t>(3 * n) ||
        poseShapeModel.mean.type() != CV_32FC1) {
        return;
    }
    WeakPerspective wp{};
    cv::Mat pose = poseInOut.clone();
    if (!WeakPerspective::from(pose, wp)) {
        return;
    }

    const auto* s2 = shape2D.ptr<float>();
    cv::Mat p2(2 * m, 1, CV_32F);
    for (int j = 0; j < m; ++j) {
        p2.at<float>(2 * j) = s2[2 * fitted[j]];
        p2.at<float>(2 * j + 1) = s2[2 * fitted[j] + 1];
    }
    cv::Mat x = model.mean.clone().reshape(1, 3 * m);
    cv::Mat previous;
    for (int i = 0; i < kMaxIterations; ++i) {
        liftAll(wp, p2, x);
        cv::Mat p = model.project(x);
        if (model.clamp(p, kParameterLimit) != 0) {
            return;
        }
        if (i > 0 && (p.empty() || cv::norm(p, previous, cv::NORM_L2) < kConvergence)) {
            break;
        }
        x = model.reconstruct(p);
        previous = p;
        const cv::Mat planar = x.reshape(1, m).t();  // 3 x m: all x, all y, all z
        cv::Mat next = FacePosePredictor::calcPose(p2, planar.clone().reshape(1, 3 * m));
        if (next.empty() || !WeakPerspective::from(next, wp)) {
            return;
        }
        pose = next;
    }
    liftAll(wp, p2, x);

    cv::Mat out = poseShapeModel.mean.clone().reshape(1, 3 * n);
    std::vector<bool> isFitted(static_cast<size_t>(n), false);
    for (int j = 0; j < m; ++j) {
        setPoint(out, fitted[j], pointAt(x, j));
        isFitted[fitted[j]] = true;
    }
    for (int i = 0; i < n; ++i) {
        if (!isFitted[i]) {
            setPoint(out, i, wp.lift(s2[2 * i], s2[2 * i + 1], pointAt(out, i)));
        }
    }
    shape3DOut = out;
    poseInOut = pose;
}

}  // namespace zvr
