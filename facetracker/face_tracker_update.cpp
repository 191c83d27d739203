// The per-frame pipeline: translation, pose, view choice, cascaded landmark regression in the
// normalised face patch, confidences, pupils, optical-flow stabilisation, 3D shape, gaze and
// head angles; and the placement of a new face.
#include <cmath>
#include <numbers>
#include <optional>

#include <opencv2/imgproc.hpp>

#include "facetracker/face_tracker.h"
#include "facetracker/geometry.h"
#include "facetracker/internal/eye_centres.h"
#include "facetracker/internal/head_angles.h"
#include "facetracker/internal/landmark_indices.h"
#include "facetracker/internal/view_choice.h"

namespace zvr {
namespace {

// Bound that setupFeature passes to the model's clamp, before landmarks are rebuilt from their
// shape parameters.
constexpr float kShapeLimit = 2.0f;

// Refines a copy of `shape` with every regressor of the cascade in order; empty on a model
// that does not fit.
cv::Mat refine(const Feature& feature, const cv::Mat& shape, std::vector<LinearShapeRegressor>& cascade) {
    // The copy keeps the caller's landmarks intact, because update starts a second cascade from
    // the same matrix when it blends two views. An empty cascade returns the copy unchanged.
    cv::Mat s = shape.clone();
    for (auto& r : cascade) {
        s = r.predict(feature, s, true);
        if (s.empty()) {
            break;
        }
    }
    return s;
}

// Linear mix in which w is the share of the side view: with w = 0.25, a side value of 0.8 and a
// front value of 0.4 give 0.5.
cv::Mat blend(const cv::Mat& side, const cv::Mat& front, float w) {
    return w * side + (1 - w) * front;
}

}  // namespace

// Releasing shape makes update return 0 until reset places a face again, and tracking = false
// makes the next update initialise the translation tracker instead of measuring a shift against an
// old square.
void FaceTracker::clearTrackingState() {
    shape.release();
    confidence.release();
    pose.release();
    pupils.clear();
    tracking = false;
    pitch = yaw = roll = 0;
    flowTracker.reset();
}

// Prepares one view. The landmarks go through the model's parameters and back, which gives a
// regularised shape s, and s is aligned to the mean shape of the first regressor. The resulting T
// maps frame to patch coordinates; it warps the image and also moves the returned landmarks, so
// both agree. The call overwrites facePatch and feature, which the regressors and classifiers read
// afterwards. Empty means failure.
cv::Mat FaceTracker::setupFeature(const cv::Mat& image, const cv::Mat& landmarks,
                                  const LinearModel& model,
                                  const std::vector<LinearShapeRegressor>& cascade, cv::Mat& T) {
    cv::Mat p = model.project(landmarks);
    if (model.clamp(p, kShapeLimit) != 0 || cascade.empty()) {
        return {};
    }
    const cv::Mat s = model.reconstruct(p);
    T = geo::alignPoints2d(s, cascade.front().meanShape);
    if (T.empty()) {
        return {};
    }
    cv::warpAffine(image, facePatch, T,
                   cv::Size(eyeFeatParameters.patchWidth, eyeFeatParameters.patchHeight),
                   cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    if (feature.setup(facePatch) != 0) {
        return {};
    }
    return geo::transform2d(s, T);
}

// Returns 1 while the face is tracked, 0 when there is no face or it has just been dropped, and -1
// when the input or a stage of the pipeline fails.
int FaceTracker::update(const unsigned char* pixels, int width, int height) {
    if (shape.empty()) {
        return 0;
    }
    if (pixels == nullptr || width < 1 || height < 1 || !cv::checkRange(shape)) {
        return -1;
    }
    // Wraps the caller's buffer without copying, so rows must be packed with a stride of exactly
    // width bytes. The cast is there only because cv::Mat takes a non-const pointer.
    const cv::Mat frame(height, width, CV_8UC1, const_cast<unsigned char*>(pixels));

    // Translation: shift the landmarks by the move of the tracked square.
    if (!tracking) {
        translationTracker.init(frame, shape);
        tracking = true;
    } else {
        // The corner has to be read before track moves the square. If it goes from (100, 80) to
        // (103, 78), each landmark moves by +3 in x and -2 in y.
        const cv::Point before = translationTracker.trackRect.tl();
        translationTracker.track(frame);
        const cv::Point shift = translationTracker.trackRect.tl() - before;
        for (int i = 0; i + 1 < shape.rows; i += 2) {
            shape.at<float>(i) += static_cast<float>(shift.x);
            shape.at<float>(i + 1) += static_cast<float>(shift.y);
        }
    }

    cv::Mat predicted = posePredictor.calcPose(shape);
    if (predicted.empty()) {
        return -1;
    }
    pose = predicted;
    // The second rotation component, converted from radians to degrees: 0.35 becomes about 20. It
    // comes from the shifted landmarks, before the fit, because it decides which view is fitted.
    const float yawAngle = pose.at<float>(1) * 180.0f / std::numbers::pi_v<float>;

    // Landmark fit, by one view or blended between the frontal and a side view.
    cv::Mat T, c, lastNormalised;
    // Fits view v and leaves its results in the captured T, c and lastNormalised and in the member
    // shape. From here until the inverse transform below, shape is in patch coordinates. The
    // classifier must run after setupFeature, since it reads the same feature.
    auto fitView = [&](int v) {
        lastNormalised = setupFeature(frame, shape, shapeModels[v], regressors[v], T);
        if (lastNormalised.empty()) {
            return false;
        }
        shape = refine(feature, lastNormalised, regressors[v]);
        if (shape.empty()) {
            return false;
        }
        c = classifiers[v].predict(feature, shape);
        return !c.empty();
    };
    const internal::ViewChoice choice = internal::chooseViews(yawAngle, compareViews);
    if (choice.sideWeight == 0) {
        if (!fitView(choice.view)) {
            return -1;
        }
    } else {
        // The frontal patch serves both views; the side view is refined on it too.
        if (!fitView(0)) {
            return -1;
        }
        const cv::Mat normalised = lastNormalised;
        // Starts from the same normalised landmarks as the frontal cascade, not from its result.
        // As both views share one patch and one T, their outputs lie in the same coordinates and
        // can be blended.
        const cv::Mat ss = refine(feature, normalised, regressors[choice.side]);
        const cv::Mat cs = ss.empty() ? cv::Mat() : classifiers[choice.side].predict(feature, ss);
        // Blending needs equal sizes. An empty side result is caught here too, because c and shape
        // are not empty at this point.
        if (cs.size() != c.size() || ss.size() != shape.size()) {
            return -1;
        }
        c = blend(cs, c, choice.sideWeight);
        shape = blend(ss, shape, choice.sideWeight);
    }
    // Must precede the clamping, which would turn an infinite confidence into an ordinary 0 or 1.
    if (!cv::checkRange(shape) || !cv::checkRange(c)) {
        return -1;  // a model that predicts non-finite landmarks or confidences
    }
    cv::max(c, 0.0, c);
    cv::min(c, 1.0, c);

    const cv::Mat inverse = geo::invertTransform2d(T);
    pupils.clear();

    // Pupils from the eye regressors, refined in the reference frame.
    if (std::abs(yawAngle) < 20) {
        std::optional<cv::Point2f> first, second;
        if (internal::hasEntries(leftEyeIndices) && internal::hasEntries(rightEyeIndices)) {
            first = internal::meanOfIndexed(shape, leftEyeIndices);
            second = internal::meanOfIndexed(shape, rightEyeIndices);
            if (!first || !second) {
                return -1;  // an index table names landmarks that the model does not have
            }
        } else {
            // Without index tables, a shape lacking these landmarks just yields no pupils, whereas
            // a table that does not fit fails the frame.
            first = internal::meanOfSix(shape, 36);
            second = internal::meanOfSix(shape, 42);
        }
        if (first && second) {
            // Both eye centres form one column x, y, x, y that each regressor refines in turn; the
            // row check also stops an empty result before it is read.
            cv::Mat e = (cv::Mat_<float>(4, 1) << first->x, first->y, second->x, second->y);
            for (auto& r : eyeRegressors) {
                e = r.predict(feature, e, false);
                if (e.rows != 4) {
                    return -1;
                }
            }
            geo::transform2d_inplace(e, inverse);
            pupils = {{e.at<float>(0), e.at<float>(1)}, {e.at<float>(2), e.at<float>(3)}};
        }
    }
    // Comes after the pupil step, which needs the landmarks in patch coordinates; everything below
    // works in frame coordinates.
    geo::transform2d_inplace(shape, inverse);

    // Stabilisation of landmarks and pupils together.
    if (smoothing) {
        // Four extra rows carry the pupils through the same flow pass. With 66 landmarks, shape
        // has 132 rows and the pupils sit in rows 132 to 135.
        cv::Mat m = cv::Mat::zeros(shape.rows + 4, 1, CV_32F);
        shape.copyTo(m.rowRange(0, shape.rows));
        cv::Vec4f tail(0, 0, 0, 0);
        if (pupils.size() == 2) {
            tail = {pupils[0].x, pupils[0].y, pupils[1].x, pupils[1].y};
        } else {
            // Without pupils the four rows still need points on the face: the eye centres or,
            // failing that, the first landmarks. Their stabilised values are not read back.
            std::optional<cv::Point2f> first = internal::meanOfIndexed(shape, leftEyeIndices);
            std::optional<cv::Point2f> second = internal::meanOfIndexed(shape, rightEyeIndices);
            if (!first || !second) {
                first = internal::meanOfSix(shape, 36);
                second = internal::meanOfSix(shape, 42);
            }
            if (first && second) {
                tail = {first->x, first->y, second->x, second->y};
            } else {
                for (int i = 0; i < 4 && i < shape.rows; ++i) {
                    tail[i] = shape.at<float>(i);
                }
            }
        }
        for (int i = 0; i < 4; ++i) {
            m.at<float>(shape.rows + i) = tail[i];
        }
        flowTracker.calcFlow(frame, m);
        m.rowRange(0, shape.rows).copyTo(shape);
        if (pupils.size() == 2) {
            pupils = {{m.at<float>(shape.rows), m.at<float>(shape.rows + 1)},
                      {m.at<float>(shape.rows + 2), m.at<float>(shape.rows + 3)}};
        }
    }

    // Uses the stabilised landmarks, so the next frame's shift is measured from the final
    // position.
    translationTracker.updateModel(frame, shape);
    calcShape3D(shape, shape3D, pose);
    confidence = c.clone();
    if (pupils.size() == 2) {
        // calcGaze leaves its outputs untouched when it cannot compute a gaze, so the zero vectors
        // then stand for no result.
        cv::Point3f g1(0, 0, 0), g2(0, 0, 0);
        calcGaze(shape3D, pose, pupils[0], pupils[1], g1, g2);
        gazes = {g1, g2};
    } else {
        gazes.clear();
    }

    // Decision: a face whose mean confidence reaches the threshold is still tracked.
    const double mean = cv::sum(confidence)[0] / confidence.rows;
    // Written as a negation so that a NaN in the comparison drops the face rather than keeping it.
    if (!(mean >= threshold)) {
        clearTrackingState();
        return 0;
    }
    const internal::HeadAngles angles = internal::headAngles(pose.rowRange(0, 3));
    pitch = angles.pitch;
    yaw = angles.yaw;
    roll = angles.roll;
    return 1;
}

// Clears the old face first, so a refused box leaves nothing to track. Otherwise the reference
// shape is placed in the box by its two eye centres, and the next update starts from it.
bool FaceTracker::reset(int x, int y, int width, int height) {
    clearTrackingState();
    if (x < 0 || width < 1) {
        return false;
    }
    std::optional<cv::Point2f> first = internal::hasEntries(leftEyeIndices)
                                           ? internal::meanOfIndexed(referenceShape, leftEyeIndices)
                                           : internal::meanOfSix(referenceShape, 36);
    std::optional<cv::Point2f> second = internal::hasEntries(rightEyeIndices)
                                            ? internal::meanOfIndexed(referenceShape, rightEyeIndices)
                                            : internal::meanOfSix(referenceShape, 42);
    if (!first || !second) {
        return false;
    }
    cv::Mat placed = internal::placeByEyes(referenceShape, *first, *second, x, y, width, height);
    if (placed.empty()) {
        return false;
    }
    shape = placed;
    return true;
}

}  // namespace zvr
