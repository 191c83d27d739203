// The facade through which the ZVR_ interface drives the face tracker: owns at most one
// FaceTracker, places the landmark template into a detected face box, forwards frames and
// reads the results, and turns the landmarks into a camera-space head translation and
// transform with OpenCV's PnP solver.
#pragma once

#include <memory>
#include <string>

#include "facetracker/face_tracker.h"

namespace zvr {

// Set by the first getTransform after a reset, a load or a free; while set, getTransform
// refines the previous pose instead of solving from scratch. Shared by every Tracker.
extern bool reuse_last_frame;

class Tracker {
public:
    Tracker() = default;
    ~Tracker();
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;

    void releaseData();
    // A new face tracker from a combined model file (kept even when loading fails); 0 or -1.
    int load(const std::string& path);
    // A new face tracker from a model folder ("tracker.model", "3d.pts"); 0 or -1.
    int initialise(const std::string& folder);
    // -1 with "Tracker has not been initialised!" without a model; else FaceTracker::update.
    int update(const unsigned char* pixels, int width, int height);
    // Places the 66-point template's eyes (landmarks 36-41, 42-47) into the face box.
    bool reset(int x, int y, int width, int height);

    // The getters answer neutral values (0, null, -1, false) while no model is loaded.
    int nPoints() const;
    const float* getPoints() const;
    const float* getConfidence() const;
    const float* getPoints3D() const;
    float getLeftPupilX() const;
    float getLeftPupilY() const;
    float getRightPupilX() const;
    float getRightPupilY() const;
    bool getLeftGaze(float& x, float& y, float& z) const;
    bool getRightGaze(float& x, float& y, float& z) const;
    float getPitchRadians() const;
    float getYawRadians() const;
    float getRollRadians() const;
    bool getSmoothing() const;
    void setSmoothing(bool on);
    void setThreshold(float t);
    float getScaleInImage() const;
    void getTranslationInImage(float& x, float& y) const;
    // Head translation in camera space by EPnP over the landmarks and 3 x the 3D landmarks;
    // (-1, -1, -1) without landmarks or without 3D landmarks for each of them.
    void getTranslation(float& x, float& y, float& z, float focal, float cx, float cy) const;
    // 4 x 4 head transform, column by column (out[3], out[7], out[11] not written).
    void getTransform(float* out, const float* cameraMatrix, const float* distortion) const;
    static void calibrationMatrixValues(const float* cameraMatrix, float width, float height,
                                        double apertureWidth, double apertureHeight, double& fovx,
                                        double& fovy, double& focalLength, double& aspectRatio);

    FaceTracker* faceTracker() { return tracker_.get(); }
    const FaceTracker* faceTracker() const { return tracker_.get(); }

private:
    float pupil(size_t eye, bool y) const;
    bool gaze(size_t eye, float& x, float& y, float& z) const;
    // True when there are landmarks and a 3D landmark for each; fills the PnP point lists.
    bool pnpPoints(std::vector<cv::Point2f>& image, std::vector<cv::Point3f>& object, float scale) const;

    std::unique_ptr<FaceTracker> tracker_;
};

}  // namespace zvr

// For callers outside the ZVR_ interface that want trackers of their own.
extern "C" {
__attribute__((visibility("default"))) zvr::Tracker* createzvrTracker();
__attribute__((visibility("default"))) void destroyzvrTracker(zvr::Tracker* tracker);
}
