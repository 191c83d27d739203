// The ZVR_ functions over the process-wide tracker, face detector and frame state.
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "facetracker/tracker.h"
#include "facetracker/zvr.h"

namespace {

// Degrees in one radian (180 / pi); the tracker's angles are multiplied by it wherever they leave
// as degrees.
constexpr float kDegrees = 57.29578f;
// Capacity of the projected point table in points; each takes two floats, so the table holds 200.
constexpr int kProjectedPoints = 100;
// Focal length in pixels for the projection helpers. The head translation they subtract is
// computed with a focal length of 1000 instead.
constexpr float kProjectionFocal = 3000.0f;

// Process-wide state, created at load and destroyed at exit in reverse order. No lock: the
// caller serialises every ZVR_ call.
zvr::Tracker tracker;
cv::CascadeClassifier face_det;
bool isTrackerInit = false;
// True while the model has no face to follow, so the next processed frame must place it first. It
// starts true, and only a successful place() clears it.
bool needs_reset = true;
// Outcome of the last frame that reached detection or tracking. Any value below 1 makes the
// guarded result functions return zero or null, or leave their outputs alone.
std::int32_t state = -1;
const std::string default_model_directory = "../model/";
std::int32_t g_imagew = 0, g_imageh = 0;
std::int32_t g_trkw = 0, g_trkh = 0;
// Interleaved u, v pairs, point i at 2i and 2i + 1. Callers receive a pointer into this array, so
// the next projection overwrites what they hold.
std::array<float, 2 * kProjectedPoints> g_2DPointFrom3DPoints{};
const char* const ZevraFTSDK_Version = "WindowsV1090";

bool tracked() { return state >= 1; }
// Needed beside tracked(): a refused frame sets the sizes to -1 but leaves state as it was, so
// state may still say tracked when no size is known.
bool frameKnown() { return g_imagew >= 0 && g_imageh >= 0; }

void forgetFrameSize() { g_imagew = g_imageh = g_trkw = g_trkh = -1; }

// Converts the frame to grey and records its size; false (sizes stay -1) for a frame that is
// not a 3- or 4-channel 8-bit image.
bool toGrey(const cv::Mat& frame, cv::Mat& grey) {
    if (frame.empty() || frame.depth() != CV_8U || (frame.channels() != 3 && frame.channels() != 4)) {
        return false;
    }
    // OpenCV's BGR2GRAY conversion takes 3 or 4 channels and ignores the fourth, so one code
    // serves both layouts.
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    g_imagew = frame.cols;
    g_imageh = frame.rows;
    g_trkw = grey.cols;
    g_trkh = grey.rows;
    return true;
}

// Tracks the grey frame once a face is placed (the common tail of both processing calls).
std::int32_t track(const cv::Mat& grey) {
    // A positive result passes through unchanged as the status; negative ones are folded into -52
    // below.
    state = tracker.update(grey.data, grey.cols, grey.rows);
    if (state < 0) {
        std::cerr << "An error occured during tracking. Quitting." << std::endl;
        state = ZVR_TRACKING_ERROR;
        needs_reset = true;
        return state;
    }
    if (state == 0) {
        // State 0 means lost: the call still returns normally, but the next frame has to place the
        // model again.
        needs_reset = true;
    }
    return state;
}

// Places the model into the face box; false sets the status -51.
bool place(const cv::Rect& box) {
    // On refusal needs_reset stays true, so the next frame tries again with a new detection or the
    // caller's new box.
    if (!tracker.reset(box.x, box.y, box.width, box.height)) {
        state = ZVR_FACE_NOT_ACCEPTED;
        return false;
    }
    needs_reset = false;
    return true;
}

// The largest face of at least 80 x 80 pixels on the equalised grey frame. OpenCV 4 ignores
// the "biggest object" flag for these cascades, so the largest detection is chosen here.
bool detect(const cv::Mat& grey, cv::Rect& face) {
    cv::Mat equalised;
    // Equalising evens out contrast for the cascade. It writes to a separate image because the
    // tracker must still get the plain grey frame.
    cv::equalizeHist(grey, equalised);
    std::vector<cv::Rect> faces;
    // The search window grows by a factor of 1.3 per pass, and a candidate needs 4 overlapping
    // hits to count as a face.
    face_det.detectMultiScale(equalised, faces, 1.3, 4,
                              cv::CASCADE_FIND_BIGGEST_OBJECT | cv::CASCADE_DO_ROUGH_SEARCH,
                              cv::Size(80, 80));
    if (faces.empty()) {
        return false;
    }
    face = *std::max_element(faces.begin(), faces.end(),
                             [](const cv::Rect& a, const cv::Rect& b) { return a.area() < b.area(); });
    return true;
}

// One processing call: convert the frame, place the model when a face must be found again
// (by detection, or in the caller's box without detection), then track.
std::int32_t process(const cv::Mat& frame, const cv::Rect* box) {
    // Done before any early return, so helpers that depend on the frame size decline after a
    // refused frame instead of using the previous frame's size.
    forgetFrameSize();
    if (!isTrackerInit) {
        return ZVR_NOT_INITIALISED;
    }
    try {
        cv::Mat grey;
        if (!toGrey(frame, grey)) {
            // State and needs_reset are untouched, so tracking can resume with the next good frame
            // and the landmark getters still answer for the earlier one.
            return ZVR_EMPTY_FRAME;
        }
        if (needs_reset) {
            cv::Rect face;
            if (box != nullptr) {
                face = *box;
            } else if (!detect(grey, face)) {
                // needs_reset is still true here, so detection runs again on the next frame.
                state = ZVR_NO_FACE;
                return state;
            }
            if (!place(face)) {
                return state;
            }
        }
        return track(grey);
    } catch (const std::exception&) {
        // OpenCV reports refused input by exceptions; none may leave the interface.
        std::cerr << "An error occured during tracking. Quitting." << std::endl;
        state = ZVR_TRACKING_ERROR;
        needs_reset = true;
        return state;
    }
}

struct Vec3 {
    float x, y, z;
};

// Multiplies one row of the upper-left 3 x 3 part with v. The fourth column is left out, so this
// rotates without translating.
float dot3(const Matrix& h, int row, const Vec3& v) {
    return h.m[4 * row] * v.x + h.m[4 * row + 1] * v.y + h.m[4 * row + 2] * v.z;
}

// The head rotation H and translation t that the projection helpers use.
Matrix headRotation() {
    return makeRotmatrixRot(tracker.getPitchRadians() * kDegrees - 90,
                            tracker.getYawRadians() * kDegrees,
                            180 - tracker.getRollRadians() * kDegrees);
}

// Uses the image centre as principal point, so callers check frameKnown() first; a forgotten size
// of -1 would put the centre at -0.5.
Vec3 headTranslation() {
    Vec3 t{};
    tracker.getTranslation(t.x, t.y, t.z, 1000, static_cast<float>(g_imagew) * 0.5f,
                           static_cast<float>(g_imageh) * 0.5f);
    return t;
}

// Replacing '\' by '/' keeps the length, so the position found in the copy is valid in the
// original path. Text after the last separator is dropped: "/opt/model" gives "/opt/" when the
// separator is kept and "/opt/../model/" otherwise.
std::string cutAtLastSeparator(const std::string& path, bool keepSeparator) {
    std::string unified = path;
    std::replace(unified.begin(), unified.end(), '\\', '/');
    const size_t at = unified.rfind('/');
    if (path.empty() || at == std::string::npos) {
        return default_model_directory;
    }
    return keepSeparator ? path.substr(0, at + 1) : path.substr(0, at) + "/../model/";
}

}  // namespace

namespace zvr {

std::string getResoucesFolder(const std::string& path) { return cutAtLastSeparator(path, true); }

std::string getResoucesFolderDefault(const std::string& path) {
    return cutAtLastSeparator(path, false);
}

std::string programModelFolder() {
    std::error_code ec;
    // The error_code overload reports a failed read through ec instead of throwing.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return {};
    }
    // The closing "/" matters: getResoucesFolder() cuts after the last separator and would
    // otherwise drop "model". For /opt/app/prog the result is /opt/app/model/.
    return (exe.parent_path() / "model").string() + "/";
}

}  // namespace zvr

// Tries the caller's folder, then the default one. The detector file is taken from whichever
// folder the tracker accepted, and processing is enabled only when both have loaded. A null path
// is treated as empty and so resolves to the default folder.
extern "C" bool ZVR_TrackerInit(const char* modelPath) {
    try {
        const std::string folder = zvr::getResoucesFolder(modelPath != nullptr ? modelPath : "");
        std::string detector;
        if (tracker.initialise(folder) >= 0) {
            std::cerr << "Use first model path: " << folder << std::endl;
            // The folder already ends in a separator; the doubled slash counts as one in a POSIX
            // path.
            detector = folder + "/face.xml";
        } else if (tracker.initialise(default_model_directory) >= 0) {
            std::cerr << "Use second model path: " << default_model_directory << std::endl;
            detector = zvr::getResoucesFolderDefault("") + "/face.xml";
        } else {
            std::cerr << "Failed initialising tracker from " << folder << " and "
                      << default_model_directory << std::endl;
            return false;
        }
        if (!face_det.load(detector)) {
            std::cerr << "Failed loading face detector" << std::endl;
            return false;
        }
        isTrackerInit = true;
        return true;
    } catch (const std::exception& e) {
        std::cerr << "Failed initialising tracker: " << e.what() << std::endl;
        return false;
    }
}

extern "C" std::int32_t ZVR_TrackerProcess(const cv::Mat& frame) { return process(frame, nullptr); }

extern "C" std::int32_t ZVR_TrackerProcessMultifaces(const cv::Mat& frame, const cv::Rect& box) {
    return process(frame, &box);
}

extern "C" std::int32_t ZVR_GetTrackerPointNum() { return tracked() ? tracker.nPoints() : 0; }

extern "C" const float* ZVR_GetTrackerPoint() { return tracked() ? tracker.getPoints() : nullptr; }

extern "C" const float* ZVR_GetTrackerPoint3D() {
    return tracked() ? tracker.getPoints3D() : nullptr;
}

extern "C" float ZVR_GetPitchRadians() { return tracked() ? tracker.getPitchRadians() * kDegrees : 0; }
extern "C" float ZVR_GetYawRadians() { return tracked() ? tracker.getYawRadians() * kDegrees : 0; }
extern "C" float ZVR_GetRollRadians() { return tracked() ? tracker.getRollRadians() * kDegrees : 0; }
extern "C" float ZVR_GetScaleInImage() { return tracked() ? tracker.getScaleInImage() : 0; }

extern "C" void ZVR_GetLeftPupilXY(float& x, float& y) {
    x = tracked() ? tracker.getLeftPupilX() : 0;
    y = tracked() ? tracker.getLeftPupilY() : 0;
}

extern "C" void ZVR_GetRightPupilXY(float& x, float& y) {
    x = tracked() ? tracker.getRightPupilX() : 0;
    y = tracked() ? tracker.getRightPupilY() : 0;
}

extern "C" void ZVR_GetLeftGaze(float& x, float& y, float& z) {
    if (!tracked()) {
        x = y = z = 0;
        return;
    }
    tracker.getLeftGaze(x, y, z);
}

extern "C" void ZVR_GetRightGaze(float& x, float& y, float& z) {
    if (!tracked()) {
        x = y = z = 0;
        return;
    }
    tracker.getRightGaze(x, y, z);
}

// Only requests a new placement. State is kept, so the result functions go on answering for the
// last frame until the next processing call.
extern "C" void ZVR_ResetTracker() { needs_reset = true; }

// Before initialisation the setting is dropped, not remembered, so call this after ZVR_TrackerInit
// has succeeded.
extern "C" void ZVR_SetSmooth(bool on) {
    if (isTrackerInit) {
        tracker.setSmoothing(on);
    }
}

extern "C" const char* ZVR_GetSDKInfo() { return ZevraFTSDK_Version; }

extern "C" void ZVR_GetFaceCenter(float& x, float& y) { tracker.getTranslationInImage(x, y); }

extern "C" void Zevra_GetTranslation(float& x, float& y, float& z, float focalLength, float cx,
                                     float cy) {
    tracker.getTranslation(x, y, z, focalLength, cx, cy);
}

// Without a tracked face or a known frame size the outputs keep the caller's values, so set them
// beforehand.
extern "C" void ZVR_GetHead3DPosition(float& x, float& y, float& z) {
    if (!tracked() || g_trkw < 0 || g_trkh < 0) {
        return;
    }
    // Integer halves: a 641 pixel wide frame gives 320 here, where headTranslation() uses 320.5.
    tracker.getTranslation(x, y, z, 1000, static_cast<float>(g_trkw / 2),
                           static_cast<float>(g_trkh / 2));
    // Dividing by 10 turns the tracker's millimetres into the centimetres promised to callers.
    x /= 10;
    y /= 10;
    z /= 10;
}

// Returns the middle of the box around the 3D landmarks, axis by axis, not their mean: x values
// from -3 to 5 give 1 however the points are spread. The outputs are zero whenever no result can
// be formed.
extern "C" void ZVR_GetHead3DPositionCC(float& x, float& y, float& z) {
    x = y = z = 0;
    const int n = tracker.nPoints();
    const float* p = tracker.getPoints3D();
    const zvr::FaceTracker* ft = tracker.faceTracker();
    // n < 1 is tested before the size comparison, since a negative 3 * n would become a huge
    // size_t.
    if (!tracked() || n < 1 || p == nullptr || ft == nullptr ||
        ft->shape3D.total() < static_cast<size_t>(3 * n)) {
        return;
    }
    std::array<float, 3> centre{};
    for (int axis = 0; axis < 3; ++axis) {
        // Start values for the search; they presume coordinates between -100 and 100.
        float lowest = 100, highest = -100;
        for (int i = 0; i < n; ++i) {
            lowest = std::min(lowest, p[3 * i + axis]);
            highest = std::max(highest, p[3 * i + axis]);
        }
        centre[axis] = (lowest + highest) * 0.5f;
    }
    x = centre[0];
    y = centre[1];
    z = centre[2];
}

// Null means no tracked face or no known frame size. A table of zeros means the 3D shape is absent
// or too short. Entries past the last landmark are zero too.
extern "C" const float* ZVR_Get2DFrom3DPoints() {
    if (!tracked() || !frameKnown()) {
        return nullptr;
    }
    const zvr::FaceTracker* ft = tracker.faceTracker();
    const float* p = tracker.getPoints3D();
    // The table holds 100 points; a model with more landmarks projects its first 100.
    const int n = std::min(tracker.nPoints(), kProjectedPoints);
    const Vec3 t = headTranslation();
    float cx = 0, cy = 0;
    tracker.getTranslationInImage(cx, cy);
    // Cleared before the shape check and the loop, so points that are skipped read as 0, 0 and not
    // as an earlier frame's projection.
    g_2DPointFrom3DPoints.fill(0);
    if (p == nullptr || ft == nullptr || ft->shape3D.total() < static_cast<size_t>(3 * n)) {
        return g_2DPointFrom3DPoints.data();
    }
    const Matrix h = headRotation();
    for (int i = 0; i < n; ++i) {
        const Vec3 point{p[3 * i], p[3 * i + 1], p[3 * i + 2]};
        const float d = point.z - t.z + 1;
        if (d == 0) {
            continue;  // a point in the camera's plane has no image
        }
        // Perspective division around the face centre: a rotated x of 5 at d = 1000 lands 5 * 3000
        // / 1000 = 15 pixels from cx. The vertical coordinate comes from row 2 because of the -90
        // degree offset in headRotation().
        g_2DPointFrom3DPoints[2 * i] = dot3(h, 0, point) * kProjectionFocal / d + cx;
        g_2DPointFrom3DPoints[2 * i + 1] = dot3(h, 2, point) * kProjectionFocal / d + cy;
    }
    return g_2DPointFrom3DPoints.data();
}

extern "C" void ZVR_GetOne2DFromOne3DPoint(float x, float y, float z, float& u, float& v) {
    u = v = 0;
    // z + 1 is the divisor below, so z = -1 is refused; u and v are then 0.
    if (!tracked() || z == 0 || z + 1 == 0 || !frameKnown()) {
        return;
    }
    float cx = 0, cy = 0;
    tracker.getTranslationInImage(cx, cy);
    // For x = 10 and z = 999 this is 10 * 3000 / 1000 = 30 pixels right of the face centre.
    u = x * kProjectionFocal / (z + 1) + cx;
    v = y * kProjectionFocal / (z + 1) + cy;
}

extern "C" void ZVR_GetOne3DPointCtoW(float x, float y, float z, float& X, float& Y, float& Z) {
    X = Y = Z = 0;
    if (!tracked() || !frameKnown()) {
        return;
    }
    const Vec3 t = headTranslation();
    const Matrix h = headRotation();
    // Translation is removed before rotating, so a point at the head translation maps to the
    // origin. Swapping the two steps would give another result.
    const Vec3 d{x - t.x, y - t.y, z - t.z};
    X = dot3(h, 0, d);
    Y = dot3(h, 1, d);
    Z = dot3(h, 2, d);
}

extern "C" void ZVR_GetOne2DFromOne3DC(float x, float y, float z, float& u, float& v) {
    u = v = 0;
    if (!tracked() || z == 0 || !frameKnown()) {
        return;
    }
    float cx = 0, cy = 0;
    tracker.getTranslationInImage(cx, cy);
    const Vec3 t = headTranslation();
    const float s = tracker.getScaleInImage();
    const Matrix h = headRotation();
    // The point is scaled by the face's image scale before the translation is subtracted; the
    // translation itself is not scaled.
    const Vec3 d{x * s - t.x, y * s - t.y, z * s - t.z};
    const float w = dot3(h, 2, d) + 1;
    if (w == 0) {
        return;  // the point lies in the camera's plane
    }
    u = dot3(h, 0, d) * kProjectionFocal / w + cx;
    v = dot3(h, 1, d) * kProjectionFocal / w + cy;
}

// Takes degrees and builds rotations about x, y and z. Applied to a column vector, the product
// turns about z first, then y, then x. With a = 90 and the others 0, (0, 0, 1) goes to about (0,
// 1, 0).
extern "C" Matrix makeRotmatrixRot(float a, float b, float c) {
    // Pi is cut to 3.1415, so right angles are not exact: the sine for 180 degrees comes out near
    // 0.00009 instead of 0.
    auto radians = [](float degrees) { return static_cast<float>(degrees * 3.1415 / 180); };
    const float ra = radians(a), rb = radians(b), rc = radians(c);
    const auto ca = static_cast<float>(std::cos(static_cast<double>(ra)));
    const auto sa = static_cast<float>(std::sin(static_cast<double>(ra)));
    const auto cb = static_cast<float>(std::cos(static_cast<double>(rb)));
    const auto sb = static_cast<float>(std::sin(static_cast<double>(rb)));
    const auto cc = static_cast<float>(std::cos(static_cast<double>(rc)));
    const auto sc = static_cast<float>(std::sin(static_cast<double>(rc)));
    const Matrix rx{{1, 0, 0, 0, 0, ca, sa, 0, 0, -sa, ca, 0, 0, 0, 0, 1}};
    const Matrix ry{{cb, 0, -sb, 0, 0, 1, 0, 0, sb, 0, cb, 0, 0, 0, 0, 1}};
    const Matrix rz{{cc, sc, 0, 0, -sc, cc, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    return (rx * ry) * rz;
}

// Row-by-column product for the row-major layout. Order matters, as a * b differs from b * a in
// general. The sum goes into a separate matrix, so both operands may be the same object.
Matrix operator*(const Matrix& a, const Matrix& b) {
    Matrix out{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) {
                sum += a.m[4 * i + k] * b.m[4 * k + j];
            }
            out.m[4 * i + j] = sum;
        }
    }
    return out;
}
