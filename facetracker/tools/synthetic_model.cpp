#include "facetracker/tools/synthetic_model.h"

#include <cmath>
#include <vector>

#include "facetracker/internal/file_record.h"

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
    for (auto& c : tracker.classifiers) {
        c.meanShape = reference.clone();
        c.projection = cv::Mat::zeros(kPoints, kPoints, CV_32F);
        c.weights = cv::Mat::zeros(kPoints, descriptor, CV_32F);
        c.bias = cv::Mat::ones(kPoints, 1, CV_32F);  // always tracked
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
