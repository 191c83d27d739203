// The tracker's notifications: calibration, hold and pause states, the display area and the
// state code change the device's flags; when that changes its readiness the engine is told
// with one CHANGED. Other tracker events are taken and change nothing.
#include <cstring>

#include "vys/src/platform_module_morv/module_context.h"
#include "vys/src/platform_module_morv/module_log.h"
#include "vys/src/platform_module_morv/readiness.h"

namespace irvos::platmod {
namespace {

constexpr uint32_t kNotificationTypes = 16;

// Applies a notification of a type that changes the device; false for the types it ignores.
bool apply(platmod_device_t* record, const tracker_notification_t& notification) {
    switch (notification.type) {
        case TRACKER_NOTIFICATION_TYPE_CALIBRATION_STARTED: record->calibrating = 1; return true;
        case TRACKER_NOTIFICATION_TYPE_CALIBRATION_STOPPED: record->calibrating = 0; return true;
        case TRACKER_NOTIFICATION_TYPE_STREAMS_ACTIVE: record->hold = 1; return true;
        case TRACKER_NOTIFICATION_TYPE_STREAMS_INACTIVE: record->hold = 0; return true;
        case TRACKER_NOTIFICATION_TYPE_DISPLAY_AREA_CHANGED: {
            const tracker_display_area_t& area = notification.value.display_area;
            std::memcpy(record->display_area.top_left, area.top_left_mm_xyz, sizeof area.top_left_mm_xyz);
            std::memcpy(record->display_area.top_right, area.top_right_mm_xyz, sizeof area.top_right_mm_xyz);
            std::memcpy(record->display_area.bottom_left, area.bottom_left_mm_xyz, sizeof area.bottom_left_mm_xyz);
            return true;
        }
        case TRACKER_NOTIFICATION_TYPE_RESUMED: record->paused = 0; return true;
        case TRACKER_NOTIFICATION_TYPE_PAUSED: record->paused = 1; return true;
        case TRACKER_NOTIFICATION_TYPE_STATUS_NUMBER_KEY_7: record->state_code = notification.value.uint_value; return true;
        default: return false;
    }
}

}  // namespace

int receive_notification(void* context, const tracker_notification_t* notification) {
    auto* record = static_cast<platmod_device_t*>(context);
    if (record == nullptr || notification == nullptr) return 0;
    if (notification->type >= kNotificationTypes) {
        PLATMOD_LOG(record->owner->logging, PLATMOD_LOG_LEVEL_ERROR, "Invalid Notification type %d",
                    static_cast<int>(notification->type));
        return 0;
    }
    platmod_device_readiness_t before;
    platmod_device_readiness_t after;
    {
        scoped_lock_t lock(record->state_mutex);
        before = readiness_locked(record);
        if (!apply(record, *notification)) return 1;
        after = readiness_locked(record);
    }
    if (after != before) report_change(record->owner, record, PLATMOD_DEVICE_CHANGED, after);
    return 1;
}

}  // namespace irvos::platmod
