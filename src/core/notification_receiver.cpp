// The notification receiver: keeps the cached status and the display area current, then queues
// the notification for its subscriber.
#include <cstring>

#include "src/core/receivers.h"
#include "src/core/sif_lock.h"
#include "src/core/string_copy.h"
#include "src/core/view_matrix.h"

using irvos::core::SifLock;

namespace {

// Updates the status cache and the display area; status lock held. A notification changes
// only the value: the field's presence flag stays as the last status read left it.
void update_status(irvos_device_t* device, const tracker_notification_t& notification) {
    tracker_device_status_t& status = device->status;
    switch (notification.type) {
        case TRACKER_NOTIFICATION_TYPE_CALIBRATION_STARTED: status.state_key_8 = 1; break;
        case TRACKER_NOTIFICATION_TYPE_CALIBRATION_STOPPED: status.state_key_8 = 0; break;
        case TRACKER_NOTIFICATION_TYPE_STREAMS_ACTIVE: {
            status.state_key_2 = 1;
            // The tracker (re)started its streams: whatever presence was known is stale.
            SifLock buffer(device->buffer_lock);
            queue_presence_now(device, IRVOS_USER_PRESENCE_STATUS_UNKNOWN);
            break;
        }
        case TRACKER_NOTIFICATION_TYPE_STREAMS_INACTIVE: status.state_key_2 = 0; break;
        case TRACKER_NOTIFICATION_TYPE_DISPLAY_AREA_CHANGED:
            device->display_area = notification.value.display_area;
            device->display_area_valid = true;
            create_view_matrix_and_tilting_angle(&device->display_area, device->view_matrix, &device->tilt_angle);
            break;
        case TRACKER_NOTIFICATION_TYPE_POWER_SAVE_ACTIVE: status.state_key_1 = 1; break;
        case TRACKER_NOTIFICATION_TYPE_POWER_SAVE_INACTIVE: status.state_key_1 = 0; break;
        case TRACKER_NOTIFICATION_TYPE_RESUMED: status.state_key_3 = 0; break;
        case TRACKER_NOTIFICATION_TYPE_PAUSED: status.state_key_3 = 1; break;
        case TRACKER_NOTIFICATION_TYPE_STATUS_NUMBER_KEY_7: status.number_key_7 = notification.value.uint_value; break;
        case TRACKER_NOTIFICATION_TYPE_STATUS_TEXT_KEY_5:
            terminated_string_copy(status.text_key_5, notification.value.string_value, sizeof status.text_key_5);
            break;
        case TRACKER_NOTIFICATION_TYPE_STATUS_TEXT_KEY_6:
            terminated_string_copy(status.text_key_6, notification.value.string_value, sizeof status.text_key_6);
            break;
        default: break;
    }
}

}  // namespace

int receive_notification(void* user_data, const tracker_notification_t* notification) {
    auto* device = static_cast<irvos_device_t*>(user_data);
    {
        SifLock status(device->status_lock);
        update_status(device, *notification);
    }
    SifLock buffer(device->buffer_lock);
    device->notification_ring.push(*notification);
    return 1;
}
