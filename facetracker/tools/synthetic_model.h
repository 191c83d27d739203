// A synthetic but well-formed face tracker model: the built-in reference face as the landmark
// template, regressors that predict no correction, classifiers that always report full
// confidence, and shape models with the reference mean, the similarity modes and a few
// non-rigid modes. It exercises every code path of the tracker; it cannot locate landmarks.
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "facetracker/face_tracker.h"

namespace zvr::synthetic {

struct Options {
    int stages = 4;     // regressor stages per view
    int eyeStages = 2;  // eye regressor stages
};

// The 66 landmarks of the reference face placed in the 128 x 128 face patch (132 x 1).
cv::Mat referenceShape2D();

// Fills the model fields of `tracker` (not its "3d.pts" part).
void fillModel(FaceTracker& tracker, const Options& options = {});

// Fills poseShapeModel and shape3DModel (the content of "3d.pts").
void fill3D(FaceTracker& tracker);

// Writes "tracker.model" (without 3D models) and "3d.pts" into `folder`; 0 or -1.
int writeModelFolder(const std::string& folder, const Options& options = {});

}  // namespace zvr::synthetic
