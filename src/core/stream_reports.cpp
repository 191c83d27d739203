// Stream reports to the engine service, behind the service link.
#include "src/core/stream_reports.h"

#include "src/core/sif_lock.h"

// The other reports go through here. A side with nothing to report is passed as a null array with
// count 0. The link is checked first, so `services` is used only while the link is in use.
int32_t notify_stream_status(irvos_device_t* device, const vysp_stream_t* started, int32_t started_count,
                             const vysp_stream_t* stopped, int32_t stopped_count) {
    if (device->service_link_in_use == 0) return kStreamReportNotAvailable;
    return services_notify_stream_status(&device->services, started, started_count, stopped, stopped_count);
}

int32_t notify_stream_started(irvos_device_t* device, vysp_stream_t stream) {
    return notify_stream_status(device, &stream, 1, nullptr, 0);
}

int32_t notify_stream_stopped(irvos_device_t* device, vysp_stream_t stream) {
    return notify_stream_status(device, nullptr, 0, &stream, 1);
}

// Returns a copy made under the lock; subscriptions may change once it is returned. The order of
// the add() calls is the report order.
SubscribedStreams subscribed_streams(irvos_device_t* device) {
    SubscribedStreams list;
    // Appends without a bounds check, so `streams` must have room for all 13 streams added below.
    const auto add = [&list](bool subscribed, vysp_stream_t stream) {
        if (subscribed) list.streams[list.count++] = stream;
    };
    irvos::core::SifLock lock(device->subscription_lock);
    const auto& slots = device->slots;
    add(slots.user_presence.subscribed(), VYSP_STREAM_USER_PRESENCE);
    add(slots.image.subscribed(), VYSP_STREAM_IMAGE);
    add(slots.clean_ir.subscribed(), VYSP_STREAM_CLEAN_IR);
    add(slots.wearable.subscribed(), VYSP_STREAM_WEARABLE);
    add(slots.diagnostics_image.subscribed(), VYSP_STREAM_DIAGNOSTICS_IMAGE);
    add(slots.digital_syncport.subscribed(), VYSP_STREAM_DIGITAL_SYNCPORT);
    // Gaze streams are listed only while the device has gaze users, even if their slots hold
    // callbacks.
    if (device->gaze_users > 0) {
        add(slots.foveated_gaze_point.subscribed(), VYSP_STREAM_FOVEATED_GAZE_POINT);
        add(slots.gaze_raw.subscribed(), VYSP_STREAM_GAZE_RAW);
        add(slots.gaze_point.subscribed(), VYSP_STREAM_GAZE_POINT);
        add(slots.gaze_origin.subscribed(), VYSP_STREAM_GAZE_ORIGIN);
        add(slots.eye_position_normalized.subscribed(), VYSP_STREAM_EYE_POSITION_NORMALIZED);
        add(slots.gaze_data.subscribed(), VYSP_STREAM_GAZE_DATA);
    }
    add(slots.head_pose.subscribed(), VYSP_STREAM_HEAD_POSE);
    return list;
}

// Checks the link before building the list, which spares taking the subscription lock for nothing.
// That lock is released again before the service is called. An empty list counts as sent, without
// a call.
int32_t notify_current_streams_status(irvos_device_t* device, bool started) {
    if (device->service_link_in_use == 0) return kStreamReportNotAvailable;
    const SubscribedStreams list = subscribed_streams(device);
    if (list.count == 0) return kStreamReportSent;
    return started ? notify_stream_status(device, list.streams, list.count, nullptr, 0)
                   : notify_stream_status(device, nullptr, 0, list.streams, list.count);
}
