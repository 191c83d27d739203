// The face tracker's function interface: one process-wide tracker and face detector that turn
// each BGR frame into a tracking result, and result functions for the last frame (head
// angles, head position, landmarks, pupils, gaze) with a few projection helpers.
//
// All state is process-wide and unguarded: the caller serialises every call. The functions
// have C linkage and default visibility so that the platform module that links this library
// exports them; their arguments are OpenCV images and references, so callers are C++.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#define ZVR_EXPORT __attribute__((visibility("default")))

// Status of the processing calls.
enum ZVR_Status : std::int32_t {
    ZVR_TRACKED = 1,              // the face is tracked in this frame
    ZVR_LOST = 0,                 // the face was lost; the next frame detects again
    ZVR_EMPTY_FRAME = -1,         // the frame holds no (usable) data; state unchanged
    ZVR_NOT_INITIALISED = -41,    // ZVR_TrackerInit has not succeeded; state unchanged
    ZVR_NO_FACE = -50,            // the detector found no face
    ZVR_FACE_NOT_ACCEPTED = -51,  // the tracker did not accept the face box
    ZVR_TRACKING_ERROR = -52,     // the tracker's update reported an error
};

// 4 x 4 float matrix, row by row (element (r, c) at 4r + c).
struct Matrix {
    float m[16];
};

extern "C" {

ZVR_EXPORT bool ZVR_TrackerInit(const char* modelPath);
ZVR_EXPORT std::int32_t ZVR_TrackerProcess(const cv::Mat& frame);
ZVR_EXPORT std::int32_t ZVR_TrackerProcessMultifaces(const cv::Mat& frame, const cv::Rect& box);
ZVR_EXPORT std::int32_t ZVR_GetTrackerPointNum();
ZVR_EXPORT const float* ZVR_GetTrackerPoint();
ZVR_EXPORT const float* ZVR_GetTrackerPoint3D();
// Degrees, although the names say radians.
ZVR_EXPORT float ZVR_GetPitchRadians();
ZVR_EXPORT float ZVR_GetYawRadians();
ZVR_EXPORT float ZVR_GetRollRadians();
ZVR_EXPORT float ZVR_GetScaleInImage();
ZVR_EXPORT void ZVR_GetLeftPupilXY(float& x, float& y);
ZVR_EXPORT void ZVR_GetRightPupilXY(float& x, float& y);
ZVR_EXPORT void ZVR_GetLeftGaze(float& x, float& y, float& z);
ZVR_EXPORT void ZVR_GetRightGaze(float& x, float& y, float& z);
ZVR_EXPORT void ZVR_ResetTracker();
ZVR_EXPORT void ZVR_SetSmooth(bool on);
ZVR_EXPORT const char* ZVR_GetSDKInfo();
ZVR_EXPORT void ZVR_GetFaceCenter(float& x, float& y);
ZVR_EXPORT void Zevra_GetTranslation(float& x, float& y, float& z, float focalLength, float cx,
                                     float cy);
// Head position in centimetres in the camera's frame.
ZVR_EXPORT void ZVR_GetHead3DPosition(float& x, float& y, float& z);
ZVR_EXPORT void ZVR_GetHead3DPositionCC(float& x, float& y, float& z);
ZVR_EXPORT const float* ZVR_Get2DFrom3DPoints();
ZVR_EXPORT void ZVR_GetOne2DFromOne3DPoint(float x, float y, float z, float& u, float& v);
ZVR_EXPORT void ZVR_GetOne3DPointCtoW(float x, float y, float z, float& X, float& Y, float& Z);
ZVR_EXPORT void ZVR_GetOne2DFromOne3DC(float x, float y, float z, float& u, float& v);
ZVR_EXPORT Matrix makeRotmatrixRot(float a, float b, float c);

}  // extern "C"

ZVR_EXPORT Matrix operator*(const Matrix& a, const Matrix& b);

namespace zvr {

// The model folder resolution of ZVR_TrackerInit: the path up to and including its last
// separator ('\' counts as '/'), or "../model/" for an empty path or one without separator.
std::string getResoucesFolder(const std::string& path);
// The path up to its last separator followed by "/../model/"; "../model/" likewise.
std::string getResoucesFolderDefault(const std::string& path);

// "model/" in the folder of the running program (found through /proc/self/exe), the first
// folder that the platform module hands to ZVR_TrackerInit; empty when it cannot be told.
std::string programModelFolder();

}  // namespace zvr
