// Per-eye gaze: each eye is a sphere of half the eye's width; the pupil's offset from the
// projected front of the eye is carried back into the face's model plane, and the gaze is the
// direction from the eyeball centre through that point, rotated into camera coordinates.
#include <opencv2/calib3d.hpp>

#include "facetracker/face_tracker.h"
#include "facetracker/internal/landmark_indices.h"

namespace zvr {
namespace {

struct Eye {
    cv::Vec3f centre;  // E
    float radius = 0;  // r
};

cv::Vec3f pointAt(const float* p, int k) { return {p[3 * k], p[3 * k + 1], p[3 * k + 2]}; }

// The eye from its index list, or from its corner landmarks on a 66-point shape.
bool eyeFrom(const cv::Mat& shape3D, const cv::Mat& indices, int cornerA, int cornerB, Eye& eye) {
    const auto* p = shape3D.ptr<float>();
    const int points = static_cast<int>(shape3D.total() / 3);
    if (internal::hasEntries(indices)) {
        std::vector<int> list;
        if (!internal::indexList(indices, points, list) || list.empty()) {
            return false;
        }
        cv::Vec3f sum(0, 0, 0);
        float lo = p[3 * list[0]], hi = lo;
        for (const int k : list) {
            sum += pointAt(p, k);
            lo = std::min(lo, p[3 * k]);
            hi = std::max(hi, p[3 * k]);
        }
        eye.centre = sum * (1.0f / static_cast<float>(list.size()));
        eye.radius = (hi - lo) / 2;
        return true;
    }
    if (shape3D.rows < 198 || shape3D.rows > 200) {
        return false;
    }
    const cv::Vec3f a = pointAt(p, cornerA), b = pointAt(p, cornerB);
    eye.radius = static_cast<float>(cv::norm(a, b, cv::NORM_L2) / 2);
    eye.centre = (a + b) * 0.5f;
    eye.centre[2] += eye.radius;
    return true;
}

cv::Point3f gazeOf(const Eye& eye, const cv::Matx33f& r, float s, cv::Point2f t, cv::Point2f pupil) {
    const cv::Vec3f front = eye.centre - cv::Vec3f(0, 0, eye.radius);
    const cv::Vec3f rf = r * front;
    const auto inv = static_cast<float>(1.0 / s);
    const cv::Vec2f d((pupil.x - (s * rf[0] + t.x)) * inv, (pupil.y - (s * rf[1] + t.y)) * inv);
    const cv::Matx22f b(r(0, 0), r(0, 1), r(1, 0), r(1, 1));
    cv::Matx22f btbInv;
    cv::invert(b.t() * b, btbInv, cv::DECOMP_SVD);
    const cv::Vec2f v = btbInv * (b.t() * d);
    cv::Mat g = (cv::Mat_<float>(3, 1) << v[0], v[1], -eye.radius);
    cv::normalize(g, g, 1.0, 0.0, cv::NORM_L2);
    const cv::Vec3f out = r * cv::Vec3f(g.at<float>(0), g.at<float>(1), g.at<float>(2));
    return {out[0], out[1], out[2]};
}

}  // namespace

void FaceTracker::calcGaze(const cv::Mat& shape3DIn, const cv::Mat& poseIn, cv::Point2f leftPupil,
                           cv::Point2f rightPupil, cv::Point3f& leftGaze,
                           cv::Point3f& rightGaze) const {
    if (shape3DIn.type() != CV_32FC1 || !shape3DIn.isContinuous() || poseIn.total() != 6 ||
        poseIn.type() != CV_32FC1 || !poseIn.isContinuous()) {
        return;
    }
    Eye left, right;
    if (!eyeFrom(shape3DIn, leftEyeIndices, 36, 39, left) ||
        !eyeFrom(shape3DIn, rightEyeIndices, 42, 45, right)) {
        return;
    }
    const auto* p = poseIn.ptr<float>();
    const float s = p[5];
    if (s == 0 || !std::isfinite(s)) {
        return;  // no scale: the pupil offsets have no size in model units
    }
    cv::Mat rm;
    cv::Rodrigues(cv::Mat(3, 1, CV_32F, const_cast<float*>(p)), rm);
    const cv::Matx33f r(rm);
    const cv::Point2f t(p[3], p[4]);
    leftGaze = gazeOf(left, r, s, t, leftPupil);
    rightGaze = gazeOf(right, r, s, t, rightPupil);
}

}  // namespace zvr
