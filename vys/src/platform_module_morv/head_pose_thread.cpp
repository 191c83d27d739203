// The per-device head-pose thread: it takes the newest image from the two image slots, has the
// face tracker estimate the head pose in it and hands the record to the engine's head-pose
// callback. The image receiver writes one slot while this thread reads the other; flipping the
// index (under the image mutex) hands the newest image over, so an estimate never races a write
// and images that arrive during a slow estimate overwrite each other.
#include <cstring>

#include "vys/src/platform_module_morv/callback_scope.h"
#include "vys/src/platform_module_morv/kelpa.h"
#include "vys/src/platform_module_morv/module_context.h"
#include "vys/src/platform_module_morv/module_log.h"

namespace irvos::platmod {
namespace {

constexpr uint32_t kImageWaitUs = 100'000;
constexpr uint32_t kExitPollUs = 1;
// A pass longer than 3 s means the thread is starved (or the face tracker stalls).
constexpr int64_t kStarvationUs = 3'000'001;

// Trackers whose serial number begins with one of these model codes have their camera 65 mm
// off the tracker's origin along x; all others 30 mm.
constexpr const char* kWideCameraModels[] = {"MorvA", "MorvB", "MorvC", "MorvD", "MorvE",
                                             "MorvF", "MorvG", "MorvH", "MorvJ", "MorvK"};
constexpr size_t kModelCodeLength = 5;
constexpr uint32_t kWideCameraOffsetMm = 65;
constexpr uint32_t kCameraOffsetMm = 30;

bool exit_signalled(sif_event* exit_event) { return sif_simp_event_timedwait(exit_event, 0, kExitPollUs) == 0; }

// What the thread reads of the slot it took, under the image mutex.
struct TakenSlot {
    bool fresh;  // not processed before
    kelpa_image_t image;
    int64_t system_time_us;
    uint32_t camera_x_offset_mm;
};

// Flips the slot index and marks the slot that was being written processed.
TakenSlot take_slot(platmod_device_t* record) {
    scoped_lock_t lock(record->image_mutex);
    const uint32_t k = record->image_slot;
    record->image_slot = (k + 1) % 2;
    ImageSlot& slot = record->image_slots[k];
    TakenSlot taken{};
    taken.fresh = slot.processed == 0;
    slot.processed = 1;
    taken.image = {slot.width, slot.height, slot.pixels.get()};
    taken.system_time_us = slot.system_time_us;
    taken.camera_x_offset_mm = record->camera_x_offset_mm;
    return taken;
}

platmod_head_pose_t estimate(const TakenSlot& taken) {
    platmod_head_pose_t pose{};
    pose.timestamp_us = taken.system_time_us;
    if (taken.image.pixels == nullptr) return pose;
    float position[3];
    float rotation[3];
    if (kelpa_headpose(taken.image, taken.camera_x_offset_mm, position, rotation) != KELPA_ERROR_NO_ERROR) {
        return pose;
    }
    pose.position_validity = 1;
    std::memcpy(pose.position_xyz, position, sizeof position);
    for (uint32_t& validity : pose.rotation_validity_xyz) validity = 1;
    std::memcpy(pose.rotation_xyz, rotation, sizeof rotation);
    return pose;
}

}  // namespace

uint32_t camera_x_offset_for(const char* serial_number) {
    if (serial_number == nullptr) return kCameraOffsetMm;
    for (const char* model : kWideCameraModels) {
        if (std::strncmp(serial_number, model, kModelCodeLength) == 0) return kWideCameraOffsetMm;
    }
    return kCameraOffsetMm;
}

int head_pose_processing_func(sif_thread* /*thread*/, const char* /*name*/, void* context) {
    auto* record = static_cast<platmod_device_t*>(context);
    const platmod_logging_t& logging = record->owner->logging;
    int64_t last = monotonic_us();
    if (exit_signalled(record->head_pose_exit_event)) return 0;
    while (true) {
        // Only images that arrive during the wait wake the thread early.
        sif_simp_event_timedwait(record->image_event, 1, kImageWaitUs);
        const int64_t now = monotonic_us();
        if (now - last >= kStarvationUs) {
            PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_WARNING, "[FATAL] Head pose thread starvation detected");
        }
        const TakenSlot taken = take_slot(record);
        if (taken.fresh) {
            // The slot is not written while it is not the one being written: only this thread
            // flips the index.
            const platmod_head_pose_t pose = estimate(taken);
            scoped_lock_t lock(record->callback_mutex);
            if (record->head_pose_callback != nullptr) {
                const CallbackScope inside(record->owner);
                record->head_pose_callback(&pose, record->head_pose_context);
            }
        }
        if (exit_signalled(record->head_pose_exit_event)) return 0;
        last = now;
    }
}

}  // namespace irvos::platmod
