// The landmark tracker's model (regressor cascades, classifiers and shape models for three
// head views, eye regressors, 3D shape models, feature parameters, landmark index tables) and
// its per-frame results (landmarks, pose, confidences, 3D landmarks, pupils, gaze, angles).
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "facetracker/face_pose_predictor.h"
#include "facetracker/feature.h"
#include "facetracker/linear_model.h"
#include "facetracker/optical_flow_tracker.h"
#include "facetracker/shape_classifier.h"
#include "facetracker/shape_regressor.h"
#include "facetracker/translation_tracker.h"

namespace zvr {

// Views: 0 frontal, 1 turned to positive yaw, 2 turned to negative yaw.
inline constexpr int kViews = 3;

class FaceTracker {
public:
    Feature feature{FeatParameters{}};
    std::array<std::vector<LinearShapeRegressor>, kViews> regressors;
    std::vector<LinearShapeRegressor> eyeRegressors;
    std::array<LinearShapeClassifier, kViews> classifiers;
    FacePosePredictor posePredictor;
    TranslationTrackerNCC translationTracker{2.0f, cv::Size(48, 48)};
    bool tracking = false;
    std::array<LinearModel, kViews> shapeModels;
    LinearModel poseShapeModel;  // its mean is the rigid 3D reference shape (interleaved)
    LinearModel shape3DModel;    // deformable 3D model over the fitted landmarks
    cv::Mat shape3DIndices;      // int32: landmarks fitted by shape3DModel; may be empty
    cv::Mat leftEyeIndices;      // int32: landmarks of the first eye; may be empty
    cv::Mat rightEyeIndices;     // int32: landmarks of the second eye; may be empty
    cv::Mat referenceShape;      // 2N x 1 landmark template used to place a new face
    bool compareViews = true;
    float threshold = 0.3f;
    cv::Mat shape;       // 2N x 1 current landmarks in image pixels
    cv::Mat pose;        // 6 x 1: rotation vector, tx, ty, scale
    cv::Mat confidence;  // per-landmark confidences
    cv::Mat shape3D;     // 3 values per landmark, interleaved
    std::vector<cv::Point2f> pupils;
    std::vector<cv::Point3f> gazes;
    float pitch = 0, yaw = 0, roll = 0;  // radians
    OpticalFlowTrackerEfficient flowTracker;
    bool smoothing = true;
    FeatParameters eyeFeatParameters;
    cv::Mat facePatch;
    bool hasEyeFeatParameters = false;
    bool hasShape3DModels = false;

    FaceTracker();

    // The combined model ("tracker.model"). write: 0, or -1 at the first failed write.
    // read: 0, or -1 at the first failed or refused record (what was read stays in place).
    int write(std::FILE* file) const;
    int read(std::FILE* file);
    int save(const std::string& path) const;
    // read, then referenceShape = the reference landmark set of view 0's first regressor.
    int load(const std::string& path);

    // The two 3D models of "3d.pts".
    int read3D(std::FILE* file);
    int write3D(std::FILE* file) const;

    // "tracker.model" from the folder, and "3d.pts" when the model holds no 3D models.
    int initialiseWithCombinedModel(const std::string& folder);
    // The component files; empty featPath or shape3DPath skip those parts.
    int initialiseWithComponents(const std::string& base0, const std::string& base1,
                                 const std::string& base2, const std::string& eyeBase,
                                 const std::string& featPath, const std::string& shape3DPath);

    // Follows the placed face into the next 8-bit grey frame (rows without gaps): 1 when the
    // face is still tracked, 0 when it is lost or none is placed, -1 when the model does not
    // fit the landmarks (a faulty model) or there is no frame.
    int update(const unsigned char* pixels, int width, int height);

    // Places the reference shape into a face box by its eye centres (index tables, or
    // landmarks 36-41 and 42-47 of a 66-point shape); false when it cannot.
    bool reset(int x, int y, int width, int height);

    // Empties the landmarks, confidences, pose and pupils, clears the angles and restarts
    // the translation and flow trackers.
    void clearTrackingState();

    // The landmarks regularised by the view's shape model and mapped into the reference
    // frame of the cascade; T receives the transform from image to reference frame, and
    // facePatch and feature are prepared. Empty when the model does not fit the landmarks.
    cv::Mat setupFeature(const cv::Mat& image, const cv::Mat& landmarks, const LinearModel& model,
                         const std::vector<LinearShapeRegressor>& cascade, cv::Mat& T);

    // 3D landmarks and a refined pose from 2D landmarks. Leaves both outputs untouched when
    // the fitted landmarks cannot be chosen or the model, indices or pose do not fit.
    void calcShape3D(const cv::Mat& shape2D, cv::Mat& shape3DOut, cv::Mat& poseInOut) const;

    // One unit gaze vector per eye in camera coordinates. Writes both outputs or neither.
    void calcGaze(const cv::Mat& shape3DIn, const cv::Mat& poseIn, cv::Point2f leftPupil,
                  cv::Point2f rightPupil, cv::Point3f& leftGaze, cv::Point3f& rightGaze) const;
};

}  // namespace zvr
