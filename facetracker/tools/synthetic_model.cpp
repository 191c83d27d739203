#include "facetracker/tools/synthetic_model.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "facetracker/geometry.h"
#include "facetracker/internal/eye_centres.h"
#include "facetracker/internal/file_record.h"
#include "facetracker/tools/synthetic_face.h"

namespace zvr::synthetic {
namespace {

constexpr int kPoints = 66;
constexpr float kPatchScale = 2.2f;  // patch pixels per model unit
constexpr float kPatchCentreX = 64.0f;
constexpr float kPatchCentreY = 62.0f;
constexpr float kRigidSpread = 1e5f;   // similarity modes are never limited
constexpr float kShapeSpread = 3.0f;   // non-rigid modes, in shape units

// Orthonormalises the columns in order (Gram-Schmidt); a column that lies in the span of the
// earlier ones is dropped.
cv::Mat orthonormal(const std::vector<cv::Mat>& columns) {
    std::vector<cv::Mat> done;
    for (const cv::Mat& c : columns) {
        cv::Mat v = c.clone();
        for (const cv::Mat& q : done) {
            v -= q.dot(v) * q;
        }
        const double len = cv::norm(v);
        if (len > 1e-6) {
            done.push_back(v / len);
        }
    }
    cv::Mat basis;
    cv::hconcat(done, basis);
    return basis;
}

// A column that moves the listed points of a shape with `dims` values per point along axis.
cv::Mat displacement(int points, int dims, std::initializer_list<std::pair<int, int>> ranges,
                     int axis, float amount) {
    cv::Mat v = cv::Mat::zeros(points * dims, 1, CV_32F);
    for (const auto& [first, last] : ranges) {
        for (int i = first; i <= last; ++i) {
            v.at<float>(i * dims + axis) = amount;
        }
    }
    return v;
}

// Non-rigid modes over points of `dims` coordinates: the mouth opening (lower lip and chin
// down) and the eyebrows rising.
std::vector<cv::Mat> nonRigidModes(int points, int dims, int offset) {
    auto shifted = [offset](int a, int b) { return std::pair{a - offset, b - offset}; };
    std::vector<cv::Mat> modes;
    modes.push_back(displacement(points, dims, {shifted(55, 59), shifted(63, 65)}, 1, 1.0f));
    modes.push_back(displacement(points, dims, {shifted(17, 26)}, 1, -1.0f));
    return modes;
}

LinearModel shapeModel2D(const cv::Mat& mean) {
    const int n = mean.rows / 2;
    cv::Mat centred = mean.clone();
    const cv::Scalar c = cv::mean(mean.reshape(2, n));
    cv::Mat perp(mean.size(), CV_32F), tx(mean.size(), CV_32F), ty(mean.size(), CV_32F);
    for (int i = 0; i < n; ++i) {
        centred.at<float>(2 * i) -= static_cast<float>(c[0]);
        centred.at<float>(2 * i + 1) -= static_cast<float>(c[1]);
    }
    for (int i = 0; i < n; ++i) {
        perp.at<float>(2 * i) = -centred.at<float>(2 * i + 1);
        perp.at<float>(2 * i + 1) = centred.at<float>(2 * i);
        tx.at<float>(2 * i) = 1;
        tx.at<float>(2 * i + 1) = 0;
        ty.at<float>(2 * i) = 0;
        ty.at<float>(2 * i + 1) = 1;
    }
    std::vector<cv::Mat> columns{centred, perp, tx, ty};
    for (const cv::Mat& m : nonRigidModes(n, 2, 0)) {
        columns.push_back(m);
    }
    LinearModel model;
    model.mean = mean.clone();
    model.basis = orthonormal(columns);
    model.stdDevs = cv::Mat(model.basis.cols, 1, CV_32F, cv::Scalar(kShapeSpread));
    model.stdDevs.rowRange(0, 4).setTo(kRigidSpread);
    return model;
}

LinearModel shapeModel3D(const cv::Mat& meanInterleaved, int offset) {
    LinearModel model;
    model.mean = meanInterleaved.clone();
    model.basis = orthonormal(nonRigidModes(meanInterleaved.rows / 3, 3, offset));
    model.stdDevs = cv::Mat(model.basis.cols, 1, CV_32F, cv::Scalar(1.0f));
    return model;
}

LinearShapeRegressor zeroRegressor(const cv::Mat& meanShape, int descriptor) {
    const int rows = meanShape.rows;
    LinearShapeRegressor r;
    r.meanShape = meanShape.clone();
    // Local form with residual: projection 2N x (4N + 1), weights 2N x d.
    r.projection = cv::Mat::zeros(rows, 2 * rows + 1, CV_32F);
    r.weights = cv::Mat::zeros(rows, descriptor, CV_32F);
    r.bias = cv::Mat::zeros(rows, 1, CV_32F);
    return r;
}

// Eye centres of a 66-point shape: means of landmarks 36-41 and 42-47.
cv::Mat eyeCentres(const cv::Mat& shape) {
    cv::Mat e = cv::Mat::zeros(4, 1, CV_32F);
    for (int eye = 0; eye < 2; ++eye) {
        for (int i = 36 + 6 * eye; i < 42 + 6 * eye; ++i) {
            e.at<float>(2 * eye) += shape.at<float>(2 * i) / 6;
            e.at<float>(2 * eye + 1) += shape.at<float>(2 * i + 1) / 6;
        }
    }
    return e;
}

// A regressor whose every application sets the landmarks in the reference frame to
// meanShape + correction, whatever the features: the local form with residual with
// projection [I, -I, 0] gives r + (0 + correction) - (r - meanShape).
LinearShapeRegressor settingRegressor(const cv::Mat& meanShape, const cv::Mat& correction, int descriptor) {
    LinearShapeRegressor r = zeroRegressor(meanShape, descriptor);
    const int rows = meanShape.rows;
    for (int i = 0; i < rows; ++i) {
        r.projection.at<float>(i, i) = 1.0f;
        r.projection.at<float>(i, rows + i) = -1.0f;
    }
    r.bias = correction.clone();
    return r;
}

// Where the frontal-face cascade frames the drawn face: a square about 97 of the face's units
// wide (synthetic_face.cpp draws in those units times its scale), centred on the face about 2
// units low. The tracker places the template into that box by its eye rule (eyes at a fifth of
// the box's height), which puts the landmarks higher than the drawn features; they keep that
// place while the face is tracked. The templates are taken there, over the spread of the boxes
// and of the following.
constexpr float kBoxSide = 97.0f;
constexpr float kBoxDrop = 2.0f;

// The descriptors of the reference landmarks in the face patch of drawn faces (one row of d
// values per landmark and sample, samples one after another), the landmarks placed as the
// tracker places them, with the spread that detection and following leave: boxes a few units
// larger, smaller or off, landmarks that turn with the face but for a few degrees.
cv::Mat faceDescriptors(const cv::Mat& reference, const FeatParameters& params) {
    constexpr float kScale = 2.2f;
    constexpr int kPlacements = 24;  // per drawn face
    const cv::Point2f first = *internal::meanOfSix(reference, 36);
    const cv::Point2f second = *internal::meanOfSix(reference, 42);
    const cv::Point2f middle(kFrameWidth / 2.0f, kFrameHeight / 2.0f);
    cv::RNG rng(11);
    Feature feature(params);
    cv::Mat patch, descriptors, all;
    for (const float roll : {-8.0f, 0.0f, 8.0f}) {
        const cv::Mat frame = faceFrame(middle, kScale, roll);
        for (int k = 0; k < kPlacements; ++k) {
            const int side = cvRound(rng.uniform(kBoxSide - 8, kBoxSide + 8) * kScale);
            const cv::Point2f centre =
                middle + cv::Point2f(rng.uniform(-4.0f, 4.0f), kBoxDrop + rng.uniform(-4.0f, 4.0f)) * kScale;
            const cv::Mat upright = internal::placeByEyes(reference, first, second, cvRound(centre.x - side / 2.0f),
                                                          cvRound(centre.y - side / 2.0f), side, side);
            cv::Mat turn;
            cv::getRotationMatrix2D(middle, roll + rng.uniform(-4.0f, 4.0f), 1.0).convertTo(turn, CV_32F);
            const cv::Mat toPatch = geo::alignPoints2d(geo::transform2d(upright, turn), reference);
            cv::warpAffine(frame, patch, toPatch, cv::Size(params.patchWidth, params.patchHeight), cv::INTER_LINEAR,
                           cv::BORDER_CONSTANT, cv::Scalar(0));
            feature.setup(patch);
            feature.extract(descriptors, reference);
            all.push_back(descriptors.reshape(1, reference.rows / 2));
        }
    }
    return all;
}

// Classifiers that tell the drawn face from what is not a face: landmark i's confidence grows
// with its descriptor's match with a template of the drawn face there. The template is the
// mean descriptor less what every cell shares (the same gradient all over: a flat patch, a
// ramp) and less what every orientation shares (gradients in all directions alike: noise), so
// those match it hardly at all. The drawn face's mean match gives confidence 1 and half of it
// 0: what resembles the face only in part stays below the tracker's threshold.
LinearShapeClassifier faceClassifier(const cv::Mat& reference, const FeatParameters& params) {
    const int n = reference.rows / 2;
    const cv::Mat samples = faceDescriptors(reference, params);
    const int d = samples.cols;
    const int cells = d / params.bins;
    const int count = samples.rows / n;
    LinearShapeClassifier c;
    c.meanShape = reference.clone();
    c.projection = cv::Mat::eye(n, n, CV_32F);
    c.weights = cv::Mat::zeros(n, d, CV_32F);
    c.bias = cv::Mat(n, 1, CV_32F, cv::Scalar(-1));
    for (int i = 0; i < n; ++i) {
        cv::Mat mean = cv::Mat::zeros(1, d, CV_32F);
        for (int row = i; row < samples.rows; row += n) {
            mean += samples.row(row);
        }
        mean /= count;
        const cv::Mat grid = mean.reshape(1, cells);  // cells x bins
        cv::Mat acrossCells, acrossBins;
        cv::reduce(grid, acrossCells, 0, cv::REDUCE_AVG);
        cv::reduce(grid, acrossBins, 1, cv::REDUCE_AVG);
        const cv::Mat centred = grid - cv::repeat(acrossCells, cells, 1) - cv::repeat(acrossBins, 1, params.bins) +
                                cv::mean(grid)[0];
        cv::Mat w = centred.reshape(1, 1) / std::max(cv::norm(centred), 1e-12);
        double match = 0;
        for (int row = i; row < samples.rows; row += n) {
            match += samples.row(row).dot(w);
        }
        match /= count;
        if (match > 1e-6) {
            c.weights.row(i) += w * (2 / match);
        }
    }
    return c;
}

// Every landmark has confidence 1, whatever the features.
LinearShapeClassifier alwaysTrackedClassifier(const cv::Mat& reference, int descriptor) {
    LinearShapeClassifier c;
    c.meanShape = reference.clone();
    c.projection = cv::Mat::zeros(kPoints, kPoints, CV_32F);
    c.weights = cv::Mat::zeros(kPoints, descriptor, CV_32F);
    c.bias = cv::Mat::ones(kPoints, 1, CV_32F);
    return c;
}

cv::Matx33d turn(const Options& options) {
    const double yaw = options.yawDegrees * CV_PI / 180.0;
    const double pitch = options.pitchDegrees * CV_PI / 180.0;
    const cv::Matx33d rx(1, 0, 0, 0, std::cos(pitch), -std::sin(pitch), 0, std::sin(pitch), std::cos(pitch));
    const cv::Matx33d ry(std::cos(yaw), 0, std::sin(yaw), 0, 1, 0, -std::sin(yaw), 0, std::cos(yaw));
    return rx * ry;
}

}  // namespace

cv::Mat turnCorrection(const Options& options) {
    const cv::Mat reference = referenceShape2D();
    const cv::Mat face = FacePosePredictor::referenceFace();
    const cv::Matx33d r = turn(options);
    cv::Mat turned(2 * kPoints, 1, CV_32F);
    for (int i = 0; i < kPoints; ++i) {
        const cv::Vec3d p(face.at<float>(i), face.at<float>(kPoints + i), face.at<float>(2 * kPoints + i));
        const cv::Vec3d q = r * p;
        turned.at<float>(2 * i) = kPatchCentreX + kPatchScale * static_cast<float>(q[0]);
        turned.at<float>(2 * i + 1) = kPatchCentreY + kPatchScale * static_cast<float>(q[1]);
    }
    const cv::Mat change = turned - reference;
    // Without the part the shape model holds (its first four modes span the similarities of
    // the reference landmarks): the tracker fits that part to the image on every frame.
    const cv::Mat modes = shapeModel2D(reference).basis;
    return change - modes * (modes.t() * change);
}

cv::Mat referenceShape2D() {
    const cv::Mat face = FacePosePredictor::referenceFace();
    cv::Mat shape(2 * kPoints, 1, CV_32F);
    for (int i = 0; i < kPoints; ++i) {
        shape.at<float>(2 * i) = kPatchCentreX + kPatchScale * face.at<float>(i);
        shape.at<float>(2 * i + 1) = kPatchCentreY + kPatchScale * face.at<float>(kPoints + i);
    }
    return shape;
}

void fillModel(FaceTracker& tracker, const Options& options) {
    const cv::Mat reference = referenceShape2D();
    const int descriptor = tracker.feature.descriptorLength();
    const bool turned = options.yawDegrees != 0 || options.pitchDegrees != 0;
    const cv::Mat correction = turned ? turnCorrection(options) : cv::Mat();
    for (auto& view : tracker.regressors) {
        view.clear();
        for (int k = 0; k < options.stages; ++k) {
            view.push_back(turned && k == 0 ? settingRegressor(reference, correction, descriptor)
                                            : zeroRegressor(reference, descriptor));
        }
    }
    tracker.eyeRegressors.clear();
    for (int k = 0; k < options.eyeStages; ++k) {
        LinearShapeRegressor r = zeroRegressor(eyeCentres(reference), descriptor);
        r.projection = cv::Mat::zeros(4, 4, CV_32F);  // local form without residual
        tracker.eyeRegressors.push_back(r);
    }
    const LinearShapeClassifier classifier = options.alwaysTracked
                                                 ? alwaysTrackedClassifier(reference, descriptor)
                                                 : faceClassifier(reference, tracker.feature.params);
    for (auto& c : tracker.classifiers) {
        c.meanShape = classifier.meanShape.clone();
        c.projection = classifier.projection.clone();
        c.weights = classifier.weights.clone();
        c.bias = classifier.bias.clone();
    }
    for (auto& m : tracker.shapeModels) {
        m = shapeModel2D(reference);
    }
    tracker.eyeFeatParameters = FeatParameters{};
    tracker.hasEyeFeatParameters = true;
    tracker.referenceShape = reference.clone();
}

void fill3D(FaceTracker& tracker) {
    const cv::Mat planar = FacePosePredictor::referenceFace();
    const cv::Mat interleaved = planar.reshape(1, 3).t();  // 66 x 3
    const cv::Mat all = interleaved.clone().reshape(1, 3 * kPoints);
    tracker.poseShapeModel = shapeModel3D(all, 0);
    const cv::Mat fitted = interleaved.rowRange(17, kPoints).clone().reshape(1, 3 * 49);
    tracker.shape3DModel = shapeModel3D(fitted, 17);
    tracker.hasShape3DModels = true;
}

int writeModelFolder(const std::string& folder, const Options& options) {
    FaceTracker tracker;
    fillModel(tracker, options);
    if (tracker.save(folder + "/tracker.model") != 0) {
        return -1;
    }
    fill3D(tracker);
    return internal::writeFile(folder + "/3d.pts",
                               [&tracker](std::FILE* f) { return tracker.write3D(f); });
}

}  // namespace zvr::synthetic
