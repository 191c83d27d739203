// A synthetic but well-formed face tracker model: the built-in reference face as the landmark
// template, regressors that predict no correction (or one known correction, below),
// classifiers that tell the drawn face of synthetic_face.h from what is not a face (or always
// report full confidence), and shape models with the reference mean, the similarity modes and a
// few non-rigid modes. It exercises every code path of the tracker; it cannot locate landmarks.
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "facetracker/face_tracker.h"

namespace zvr::synthetic {

struct Options {
    int stages = 4;     // regressor stages per view
    int eyeStages = 2;  // eye regressor stages
    // A head turn that the landmark regressors put on every face (degrees; the rotation
    // Rx(pitch) * Ry(yaw) of the reference face, whose head angles are exactly these with roll
    // 0). Both 0: the regressors predict no correction.
    float yawDegrees = 0;
    float pitchDegrees = 0;
    // Classifiers that give every landmark confidence 1, so that a placed face is never lost;
    // otherwise they tell the drawn face from what is not a face.
    bool alwaysTracked = false;
};

// The 66 landmarks of the reference face placed in the 128 x 128 face patch (132 x 1).
cv::Mat referenceShape2D();

// The correction (132 x 1, face-patch pixels) that the regressors of a turned model add to the
// reference landmarks: the reference face turned by the options' yaw and pitch, seen straight
// on, less the part that the 2D shape model holds (the similarities of the reference landmarks
// and its non-rigid modes, which the tracker fits to the image on every frame; so the turned
// face does not drift from frame to frame). The first stage of each view sets the landmarks in
// the face patch to referenceShape2D() + this correction; the later stages add nothing.
cv::Mat turnCorrection(const Options& options);

// Fills the model fields of `tracker` (not its "3d.pts" part).
void fillModel(FaceTracker& tracker, const Options& options = {});

// Fills poseShapeModel and shape3DModel (the content of "3d.pts").
void fill3D(FaceTracker& tracker);

// Writes "tracker.model" (without 3D models) and "3d.pts" into `folder`; 0 or -1.
int writeModelFolder(const std::string& folder, const Options& options = {});

}  // namespace zvr::synthetic
