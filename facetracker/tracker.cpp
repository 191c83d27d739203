/*
 * Guards access to one owned FaceTracker: a call made without one returns a fixed fallback or
 * leaves its outputs alone. load or initialise replaces that instance, reset writes starting
 * landmarks into it, update passes it a frame, and the getters read its fields directly.
 * getTranslation and getTransform both pair 2D with 3D landmarks through pnpPoints and solve for
 * the head pose. getTransform also keeps its last solution in process-wide matrices, which
 * reuse_last_frame marks as usable for the next call.
 */
#include "facetracker/tracker.h"

#include <iostream>
#include <memory>
#include <new>

#include <opencv2/calib3d.hpp>

#include "facetracker/internal/eye_centres.h"

namespace zvr {

bool reuse_last_frame = false;

namespace {

// The rotation and translation of the last getTransform solution, kept for the process.
cv::Mat& lastRotation() {
    // Three doubles, because solvePnP takes this matrix as its starting guess and getTransform
    // reads the translation back with at<double>.
    static cv::Mat r = cv::Mat::zeros(3, 1, CV_64F);
    return r;
}
cv::Mat& lastTranslation() {
    static cv::Mat t = cv::Mat::zeros(3, 1, CV_64F);
    return t;
}

void notInitialised() { std::cerr << "Tracker has not been initialised!" << std::endl; }

}  // namespace

Tracker::~Tracker() { releaseData(); }

void Tracker::releaseData() {
    // Freeing a model drops the shared pose guess for other Tracker objects too; their next
    // getTransform solves from scratch.
    if (tracker_) {
        tracker_.reset();
        reuse_last_frame = false;
    }
}

int Tracker::load(const std::string& path) {
    releaseData();
    // The new instance is stored before its file is read, so a failed load still leaves a
    // FaceTracker here and later calls do not report a missing one.
    tracker_ = std::make_unique<FaceTracker>();
    reuse_last_frame = false;
    return tracker_->load(path);
}

int Tracker::initialise(const std::string& folder) {
    releaseData();
    tracker_ = std::make_unique<FaceTracker>();
    reuse_last_frame = false;
    return tracker_->initialiseWithCombinedModel(folder);
}

int Tracker::update(const unsigned char* pixels, int width, int height) {
    if (!tracker_) {
        notInitialised();
        return -1;
    }
    return tracker_->update(pixels, width, height);
}

bool Tracker::reset(int x, int y, int width, int height) {
    // The pose guess and the tracking state are dropped before the box is checked, so a rejected
    // box still ends the previous track.
    reuse_last_frame = false;
    if (!tracker_) {
        notInitialised();
        return false;
    }
    tracker_->clearTrackingState();
    if (x < 0 || width <= 0) {
        return false;
    }
    const cv::Mat& reference = tracker_->referenceShape;
    const auto first = internal::meanOfSix(reference, 36);
    const auto second = internal::meanOfSix(reference, 42);
    if (!first || !second) {
        return false;
    }
    // The result goes to a local first, so a failed placement never overwrites shape with an empty
    // matrix.
    cv::Mat placed = internal::placeByEyes(reference, *first, *second, x, y, width, height);
    if (placed.empty()) {
        return false;
    }
    tracker_->shape = placed;
    return true;
}

// x and y of each landmark are separate rows: 132 rows make 66 points.
int Tracker::nPoints() const { return tracker_ ? tracker_->referenceShape.rows / 2 : 0; }

// The pointer leads into the FaceTracker's own matrix, not a copy, so it must not be used after
// load, initialise or releaseData.
const float* Tracker::getPoints() const {
    return tracker_ && !tracker_->shape.empty() ? tracker_->shape.ptr<float>() : nullptr;
}

const float* Tracker::getConfidence() const {
    return tracker_ && !tracker_->confidence.empty() ? tracker_->confidence.ptr<float>() : nullptr;
}

const float* Tracker::getPoints3D() const {
    if (!tracker_ || tracker_->shape.empty() || tracker_->shape3D.empty()) {
        return nullptr;
    }
    return tracker_->shape3D.ptr<float>();
}

// Eye 0 is left and 1 is right. The size must be exactly 2, which keeps both indices in range.
float Tracker::pupil(size_t eye, bool y) const {
    if (!tracker_ || tracker_->pupils.size() != 2) {
        return -1;
    }
    return y ? tracker_->pupils[eye].y : tracker_->pupils[eye].x;
}

float Tracker::getLeftPupilX() const { return pupil(0, false); }
float Tracker::getLeftPupilY() const { return pupil(0, true); }
float Tracker::getRightPupilX() const { return pupil(1, false); }
float Tracker::getRightPupilY() const { return pupil(1, true); }

// On false the three outputs keep the caller's values.
bool Tracker::gaze(size_t eye, float& x, float& y, float& z) const {
    if (!tracker_ || tracker_->gazes.size() != 2) {
        return false;
    }
    x = tracker_->gazes[eye].x;
    y = tracker_->gazes[eye].y;
    z = tracker_->gazes[eye].z;
    return true;
}

bool Tracker::getLeftGaze(float& x, float& y, float& z) const { return gaze(0, x, y, z); }
bool Tracker::getRightGaze(float& x, float& y, float& z) const { return gaze(1, x, y, z); }

float Tracker::getPitchRadians() const { return tracker_ ? tracker_->pitch : 0; }
float Tracker::getYawRadians() const { return tracker_ ? tracker_->yaw : 0; }
float Tracker::getRollRadians() const { return tracker_ ? tracker_->roll : 0; }
bool Tracker::getSmoothing() const { return tracker_ && tracker_->smoothing; }

void Tracker::setSmoothing(bool on) {
    if (tracker_) {
        tracker_->smoothing = on;
    }
}

void Tracker::setThreshold(float t) {
    if (tracker_) {
        // Limits the threshold to 0..1: 1.5 is stored as 1 and -0.2 as 0.
        tracker_->threshold = std::clamp(t, 0.0f, 1.0f);
    }
}

// pose counts as present only with exactly six floats; element 5 is the scale, and elements 3 and
// 4 are the translation in the image.
float Tracker::getScaleInImage() const {
    if (!tracker_ || tracker_->shape.empty() || tracker_->pose.total() != 6) {
        return 0;
    }
    return tracker_->pose.at<float>(5);
}

// Without landmarks or a pose, x and y stay as they were, so callers should set them beforehand.
void Tracker::getTranslationInImage(float& x, float& y) const {
    if (!tracker_ || tracker_->shape.empty() || tracker_->pose.total() != 6) {
        return;
    }
    x = tracker_->pose.at<float>(3);
    y = tracker_->pose.at<float>(4);
}

// Fails below four points, the minimum for EPnP, and when the 3D count does not match: 66
// landmarks need 198 floats. scale enlarges the object points only, so the solved translation
// grows by the same factor while the rotation stays the same.
bool Tracker::pnpPoints(std::vector<cv::Point2f>& image, std::vector<cv::Point3f>& object,
                        float scale) const {
    if (!tracker_ || tracker_->shape.empty()) {
        return false;
    }
    const cv::Mat& s = tracker_->shape;
    const cv::Mat& s3 = tracker_->shape3D;
    const int n = s.rows / 2;
    // Right after a reset there are landmarks but no 3D landmarks that belong to them.
    if (n < 4 || s3.total() != static_cast<size_t>(3 * n) || s3.type() != CV_32FC1) {
        return false;
    }
    const auto* p = s.ptr<float>();
    const auto* q = s3.ptr<float>();
    image.resize(static_cast<size_t>(n));
    object.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        image[i] = {p[2 * i], p[2 * i + 1]};
        object[i] = {q[3 * i] * scale, q[3 * i + 1] * scale, q[3 * i + 2] * scale};
    }
    return true;
}

void Tracker::getTranslation(float& x, float& y, float& z, float focal, float cx, float cy) const {
    // Set first, so that each early return below leaves the -1 triple in place.
    x = y = z = -1;
    std::vector<cv::Point2f> image;
    std::vector<cv::Point3f> object;
    // With object points three times as large, a depth that scale 1 would give as 200 comes out as
    // 600. getTransform uses scale 1, so the two translations differ by that factor.
    if (!pnpPoints(image, object, 3.0f)) {
        return;
    }
    const cv::Matx33d k(focal, 0, cx, 0, focal, cy, 0, 0, 1);
    cv::Mat rvec, tvec;
    try {
        if (!cv::solvePnP(object, image, k, cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_EPNP)) {
            return;
        }
    } catch (const std::exception&) {
        return;  // degenerate points
    }
    x = static_cast<float>(tvec.at<double>(0));
    y = static_cast<float>(tvec.at<double>(1));
    z = static_cast<float>(tvec.at<double>(2));
}

// out must have room for 16 floats. When an input is missing or the solver throws, nothing in it
// is written.
void Tracker::getTransform(float* out, const float* cameraMatrix, const float* distortion) const {
    std::vector<cv::Point2f> image;
    std::vector<cv::Point3f> object;
    if (out == nullptr || cameraMatrix == nullptr || !pnpPoints(image, object, 1.0f)) {
        return;
    }
    cv::Mat k(3, 3, CV_64F);
    for (int i = 0; i < 9; ++i) {
        // cameraMatrix is read row by row: index 5 lands in row 1, column 2, the vertical
        // principal point.
        k.at<double>(i / 3, i % 3) = cameraMatrix[i];
    }
    // Left empty, this tells solvePnP that there is no lens distortion; otherwise exactly five
    // coefficients are read.
    cv::Mat dist;
    if (distortion != nullptr) {
        dist.create(5, 1, CV_64F);
        for (int i = 0; i < 5; ++i) {
            dist.at<double>(i) = distortion[i];
        }
    }
    cv::Mat& rvec = lastRotation();
    cv::Mat& tvec = lastTranslation();
    try {
        // rvec and tvec refer to the process-wide matrices, so they serve as the starting guess
        // here and receive the new solution. The flag is set only after the EPnP call returns, so
        // an exception there keeps the next call from refining a pose that was never solved.
        if (reuse_last_frame) {
            cv::solvePnP(object, image, k, dist, rvec, tvec, true, cv::SOLVEPNP_ITERATIVE);
        } else {
            cv::solvePnP(object, image, k, dist, rvec, tvec, false, cv::SOLVEPNP_EPNP);
            reuse_last_frame = true;
        }
    } catch (const std::exception&) {
        return;
    }
    cv::Mat r;
    cv::Rodrigues(rvec, r);
    for (int c = 0; c < 3; ++c) {
        for (int row = 0; row < 3; ++row) {
            // Column-major order: row 1, column 2 of the rotation goes to out[9], and the
            // translation fills out[12] to out[14].
            out[4 * c + row] = static_cast<float>(r.at<double>(row, c));
        }
        out[12 + c] = static_cast<float>(tvec.at<double>(c));
    }
    out[15] = 1;
}

void Tracker::calibrationMatrixValues(const float* cameraMatrix, float width, float height,
                                      double apertureWidth, double apertureHeight, double& fovx,
                                      double& fovy, double& focalLength, double& aspectRatio) {
    cv::Mat k(3, 3, CV_64F);
    for (int i = 0; i < 9; ++i) {
        k.at<double>(i / 3, i % 3) = cameraMatrix[i];
    }
    // Required by the OpenCV call but not handed to the caller.
    cv::Point2d principal;
    cv::calibrationMatrixValues(k, cv::Size(static_cast<int>(width), static_cast<int>(height)),
                                apertureWidth, apertureHeight, fovx, fovy, focalLength, principal,
                                aspectRatio);
}

}  // namespace zvr

// Ownership passes to the caller, who must give the pointer back to destroyzvrTracker. A failed
// allocation becomes null, so that exception does not cross the C interface.
extern "C" zvr::Tracker* createzvrTracker() {
    try {
        return std::make_unique<zvr::Tracker>().release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

extern "C" void destroyzvrTracker(zvr::Tracker* tracker) {
    std::unique_ptr<zvr::Tracker> owned(tracker);  // null does nothing
}
