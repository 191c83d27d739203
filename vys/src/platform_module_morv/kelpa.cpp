// The head-pose wrapper: units, axes and signs of the face tracker's results mapped onto the
// tracker's coordinate system.
#include "vys/src/platform_module_morv/kelpa.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include <opencv2/imgproc.hpp>

#include "facetracker/zvr.h"
#include "vys/src/platform_module_morv/module_context.h"
#include "vys/src/platform_module_morv/module_log.h"

namespace irvos::platmod {
namespace {

// Degrees to radians, as a single-precision constant.
constexpr float kRadiansPerDegree = 0.017453292f;
constexpr float kMillimetresPerCentimetre = 10.0f;

struct KelpaState {
    kelpa_log_t log{};
};

// The face tracker is one unguarded, process-wide instance: every use of it, initialisation
// included, happens under this lock.
std::mutex& face_tracker_lock() {
    static std::mutex lock;
    return lock;
}

KelpaState internal_kelpa;  // under face_tracker_lock()

const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

}  // namespace

kelpa_error_t kelpa_initialize(kelpa_log_t log) {
    std::lock_guard lock(face_tracker_lock());
    // The caller's record: every module that initialises the wrapper hears its own failure, and no
    // line goes to a module that was destroyed meanwhile.
    internal_kelpa.log = log;
    std::string folder;
    try {
        folder = zvr::programModelFolder();
    } catch (...) {  // no memory for the path: as if it could not be told
    }
    if (folder.empty()) return KELPA_ERROR_INTERNAL;
    if (ZVR_TrackerInit(folder.c_str())) {
        ZVR_SetSmooth(true);
        return KELPA_ERROR_NO_ERROR;
    }
    if (internal_kelpa.log.function != nullptr) {
        char line[512];
        std::snprintf(line, sizeof line, "%s(%i): error \"%s\" (%08x) in function \"%s\"", base_name(__FILE__),
                      __LINE__, "KELPA_ERROR_INTERNAL", static_cast<unsigned>(KELPA_ERROR_INTERNAL),
                      "kelpa_initialize");
        internal_kelpa.log.function(internal_kelpa.log.context, line);
    }
    return KELPA_ERROR_INTERNAL;
}

kelpa_error_t kelpa_terminate() { return KELPA_ERROR_NO_ERROR; }

kelpa_error_t kelpa_headpose(const kelpa_image_t& image, uint32_t camera_x_offset_mm, float position_mm[3],
                             float rotation_rad[3]) {
    if (image.pixels == nullptr || image.width == 0 || image.height == 0) return KELPA_ERROR_INTERNAL;
    std::lock_guard lock(face_tracker_lock());
    try {
        // A view of the pixels, no copy; the face tracker takes colour frames.
        const cv::Mat grey(static_cast<int>(image.height), static_cast<int>(image.width), CV_8UC1,
                           const_cast<uint8_t*>(image.pixels));
        cv::Mat bgr;
        cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
        if (ZVR_TrackerProcess(bgr) != ZVR_TRACKED) return KELPA_ERROR_INTERNAL;
    } catch (...) {  // no memory for the colour frame
        return KELPA_ERROR_INTERNAL;
    }

    // The face tracker's angles are in degrees; pitch and yaw turn sign on the tracker's axes.
    rotation_rad[0] = ZVR_GetPitchRadians() * -kRadiansPerDegree;
    rotation_rad[1] = ZVR_GetYawRadians() * -kRadiansPerDegree;
    rotation_rad[2] = ZVR_GetRollRadians() * kRadiansPerDegree;
    float x = 0;
    float y = 0;
    float z = 0;
    ZVR_GetHead3DPosition(x, y, z);  // centimetres, camera frame
    position_mm[0] = static_cast<float>(camera_x_offset_mm) - kMillimetresPerCentimetre * x;
    position_mm[1] = -kMillimetresPerCentimetre * y;
    position_mm[2] = kMillimetresPerCentimetre * z;
    return KELPA_ERROR_NO_ERROR;
}

void kelpa_log_func(void* context, const char* text) {
    auto* module = static_cast<platmod_t*>(context);
    if (module == nullptr || module->logging.log_func == nullptr || text == nullptr) return;
    emit_line(module->logging, PLATMOD_LOG_LEVEL_ERROR, text);
}

}  // namespace irvos::platmod
