// The advanced family's streams: gaze data (all of a gaze sample, per eye) and the digital sync
// port. Gaze data shares the tracker's gaze stream; the sync port comes from the tracker's own
// stream, or from a column of the gaze stream on the model that carries it there.
#include "src/api/irvos_advanced.h"

#include "src/api/internal/source.h"
#include "src/api/internal/subscription_frame.h"

using irvos::api::Here;
using irvos::api::kAdvancedSource;
using irvos::api::StreamEntry;
using irvos::core::CallbackSlots;

namespace {

// Both under the API lock: the start records the source it starts, the stop stops that one,
// whatever a reconnect decided meanwhile.
tracker_error_t start_syncport(irvos_device_t* device) {
    device->syncport_subscribed_source = device->syncport_source.load();
    if (device->syncport_subscribed_source == irvos::core::kSyncportFromGaze) {
        return irvos::api::start_shared_gaze_kept(device);
    }
    return tracker_digital_syncport_data_start(device->tracker);
}

tracker_error_t stop_syncport(irvos_device_t* device) {
    if (device->syncport_subscribed_source != irvos::core::kSyncportFromGaze) {
        return tracker_digital_syncport_data_stop(device->tracker);
    }
    {
        // The first value of a later subscription is an event again, whatever was seen before.
        irvos::core::SifLock lock(device->buffer_lock);  // API lock -> buffer lock
        device->gaze_syncport_known = false;
    }
    return decrement_need_gaze(device);
}

constexpr StreamEntry kGazeData{irvos::api::kSharedGazeKept, irvos::api::kTrackerTableAnswers, VYSP_STREAM_GAZE_DATA};
constexpr StreamEntry kSyncport{{start_syncport, stop_syncport}, irvos::api::kTrackerTableAnswers,
                                VYSP_STREAM_DIGITAL_SYNCPORT};

irvos_error_t syncport_available(irvos_device_t* device, const Here& here) {
    if (device->syncport_source.load() != irvos::core::kSyncportNone) return IRVOS_ERROR_NO_ERROR;
    return irvos::api::fail(device, here, IRVOS_ERROR_NOT_SUPPORTED);
}

}  // namespace

extern "C" irvos_error_t irvos_gaze_data_subscribe(irvos_device_t* device, irvos_gaze_data_callback_t callback,
                                                   void* user_data) {
    return irvos::api::subscribe_stream(device, &CallbackSlots::gaze_data, callback, user_data, kGazeData,
                                        IRVOS_HERE(kAdvancedSource), false);
}

extern "C" irvos_error_t irvos_gaze_data_unsubscribe(irvos_device_t* device) {
    return irvos::api::unsubscribe_stream(device, &CallbackSlots::gaze_data, kGazeData, IRVOS_HERE(kAdvancedSource));
}

extern "C" irvos_error_t irvos_digital_syncport_subscribe(irvos_device_t* device,
                                                          irvos_digital_syncport_callback_t callback,
                                                          void* user_data) {
    return irvos::api::subscribe_stream(device, &CallbackSlots::digital_syncport, callback, user_data, kSyncport,
                                        IRVOS_HERE(kAdvancedSource), false, syncport_available);
}

extern "C" irvos_error_t irvos_digital_syncport_unsubscribe(irvos_device_t* device) {
    return irvos::api::unsubscribe_stream(device, &CallbackSlots::digital_syncport, kSyncport,
                                          IRVOS_HERE(kAdvancedSource));
}
