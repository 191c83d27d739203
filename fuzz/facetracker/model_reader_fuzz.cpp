// Feeds arbitrary bytes to the "tracker.model" reader and, when a model loads, runs the 3D
// shape and gaze steps and two frames of the update pipeline on it: they follow the index
// tables and matrix sizes that the file supplies.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "facetracker/face_tracker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    std::vector<std::uint8_t> copy(data, data + size);
    std::FILE* file = fmemopen(copy.data(), copy.size(), "rb");
    if (file == nullptr) {
        return 0;
    }
    zvr::FaceTracker tracker;
    const int result = tracker.read(file);
    std::fclose(file);
    if (result != 0) {
        return 0;
    }
    // A frontal 66-point face, 10 pixels per model unit.
    const cv::Mat face = zvr::FacePosePredictor::referenceFace();
    cv::Mat landmarks(132, 1, CV_32F);
    for (int i = 0; i < 66; ++i) {
        landmarks.at<float>(2 * i) = 320 + 10 * face.at<float>(i);
        landmarks.at<float>(2 * i + 1) = 240 + 10 * face.at<float>(66 + i);
    }
    cv::Mat pose = tracker.posePredictor.calcPose(landmarks);
    cv::Mat shape3D;
    tracker.calcShape3D(landmarks, shape3D, pose);
    cv::Point3f left, right;
    tracker.calcGaze(shape3D, pose, {300, 200}, {340, 200}, left, right);

    tracker.referenceShape = tracker.regressors[0].empty() ? cv::Mat()
                                                           : tracker.regressors[0][0].meanShape.clone();
    if (tracker.reset(8, 8, 48, 48)) {
        static const cv::Mat frame = [] {
            cv::Mat f(96, 96, CV_8U);
            cv::RNG(1).fill(f, cv::RNG::UNIFORM, 0, 256);
            return f;
        }();
        for (int i = 0; i < 2 && !tracker.shape.empty(); ++i) {
            tracker.update(frame.data, frame.cols, frame.rows);
        }
    }
    return 0;
}
