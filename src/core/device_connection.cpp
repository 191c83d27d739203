// What happens at every connection: the restart that restores the tracker's state (caches,
// streams of the subscribed callbacks, filters, clock), the reconnect, and the stream listing.
#include <cstring>

#include "src/core/capabilities.h"
#include "src/core/delivery.h"
#include "src/core/device_log.h"
#include "src/core/gaze_derived.h"
#include "src/core/receivers.h"
#include "src/core/settings.h"
#include "src/core/sif_lock.h"
#include "src/core/stream_reports.h"
#include "src/core/timesync.h"
#include "src/core/view_matrix.h"

using irvos::core::SifLock;

namespace {

constexpr int kTimesyncRounds = 4;
constexpr float kFilterFrequencyHz = 120.0f;

// Forgets everything learnt from the previous connection. The buffer-lock fields are reset
// inside the status lock (status before buffer).
void reset_connection_state(irvos_device_t* device) {
    SifLock status(device->status_lock);
    device->calibration_started = 0;
    {
        SifLock buffer(device->buffer_lock);
        // Not "unknown": the unknown queued at the end of the restart then always reaches the
        // subscriber, also when unknown was the last status it saw.
        device->last_delivered_presence = IRVOS_USER_PRESENCE_STATUS_AWAY;
        device->gaze_syncport_known = false;
        device->gaze_syncport_value = 0;
        device->timesync.clear();
        device->clock_offset_us = 0;
        device->last_timesync_us = 0;
    }
    device->status = {};
    device->status_valid = false;
    device->reconnect_attempts = 0;
    std::memset(device->view_matrix, 0, sizeof device->view_matrix);
    device->tilt_angle = 0.0f;
    for (auto& entry : device->capability_cache) entry = {};
    device->device_info = {};
    device->stream_count = 0;
    std::memset(device->streams, 0, sizeof device->streams);
    device->capabilities = {};
    device->capabilities_valid = false;
    device->display_area = {};
    device->display_area_valid = false;
}

// Device information (required), status and capabilities (optional). The requests run without
// the status lock: a notification that arrives meanwhile is handed to the notification
// receiver on this very thread, which takes that lock.
tracker_error_t read_connection_caches(tracker_t* tracker, irvos_device_t* device) {
    tracker_device_info_t info{};
    const tracker_error_t read_info = tracker_get_device_info(tracker, &info);
    if (read_info != TRACKER_ERROR_NO_ERROR) return read_info;
    tracker_device_status_t status{};
    const bool status_read = tracker_get_status(tracker, &status) == TRACKER_ERROR_NO_ERROR;
    tracker_capabilities_t capabilities{};
    const bool capabilities_read = tracker_get_capabilities(tracker, &capabilities) == TRACKER_ERROR_NO_ERROR;

    SifLock lock(device->status_lock);
    device->device_info = info;
    if (status_read) {
        device->status = status;
        device->status_valid = true;
    }
    if (capabilities_read) {
        device->capabilities = capabilities;
        device->capabilities_valid = true;
    }
    return TRACKER_ERROR_NO_ERROR;
}

void choose_derived_sources(irvos_device_t* device) {
    device->presence_source.store(
        irvos::core::generation_code_listed(irvos::core::kPresenceFromGazeGenerations, device->device_info.generation)
            ? irvos::core::kPresenceFromGaze
            : irvos::core::kPresenceNone);
    device->syncport_source.store(
        irvos::core::model_code_listed(irvos::core::kSyncportFromGazeModels, device->device_info.serial_number)
            ? irvos::core::kSyncportFromGaze
            : irvos::core::kSyncportNone);
}

tracker_error_t read_display_area(tracker_t* tracker, irvos_device_t* device) {
    tracker_display_area_t area{};
    const tracker_error_t read = tracker_get_display_area(tracker, &area);
    if (read != TRACKER_ERROR_NO_ERROR) return read;
    SifLock lock(device->status_lock);
    device->display_area = area;
    device->display_area_valid = true;
    create_view_matrix_and_tilting_angle(&device->display_area, device->view_matrix, &device->tilt_angle);
    return TRACKER_ERROR_NO_ERROR;
}

// Ends one subscription the way a refused subscription ends: the slot emptied (under the
// subscription lock, taken here under the tracker lock, which nothing takes the other way
// round) and the stream, when the engine service hears of it, reported stopped.
template <typename Callback>
void drop_subscription(irvos_device_t* device, irvos::core::CallbackSlot<Callback>& slot, vysp_stream_t stream) {
    {
        SifLock lock(device->subscription_lock);
        if (!slot.subscribed()) return;
        slot.callback.store(nullptr);
        slot.user_data = nullptr;
    }
    if (stream != VYSP_STREAM_NONE) notify_stream_stopped(device, stream);
}

// The shared gaze stream feeds every gaze-derived subscription: all of them end with it.
void drop_gaze_users(irvos_device_t* device) {
    auto& slots = device->slots;
    drop_subscription(device, slots.gaze_point, VYSP_STREAM_GAZE_POINT);
    drop_subscription(device, slots.gaze_origin, VYSP_STREAM_GAZE_ORIGIN);
    drop_subscription(device, slots.eye_position_normalized, VYSP_STREAM_EYE_POSITION_NORMALIZED);
    drop_subscription(device, slots.gaze_data, VYSP_STREAM_GAZE_DATA);
    drop_subscription(device, slots.gaze_raw, VYSP_STREAM_GAZE_RAW);
    drop_subscription(device, slots.foveated_gaze_point, VYSP_STREAM_FOVEATED_GAZE_POINT);
    if (device->presence_subscribed_source != irvos::core::kPresenceFromTracker) {
        drop_subscription(device, slots.user_presence, VYSP_STREAM_USER_PRESENCE);
    }
    if (device->syncport_subscribed_source == irvos::core::kSyncportFromGaze) {
        drop_subscription(device, slots.digital_syncport, VYSP_STREAM_DIGITAL_SYNCPORT);
    }
    device->gaze_users = 0;
}

// What a refused start is reported as: the streams family's reading of a refusal.
irvos_error_t refusal_error(tracker_error_t refused) {
    switch (refused) {
        case TRACKER_ERROR_NOT_SUPPORTED: return IRVOS_ERROR_NOT_SUPPORTED;
        case TRACKER_ERROR_TOO_MANY_SUBSCRIBERS: return IRVOS_ERROR_TOO_MANY_SUBSCRIBERS;
        default: return IRVOS_ERROR_INTERNAL;
    }
}

// Starts again the tracker streams that have subscribers, in a fixed order. A tracker out of
// reach fails the restart (the connection is tried again later). A stream the tracker refuses
// (too many subscribers, a stream it no longer offers) ends the subscriptions it fed, logged,
// and the restart goes on: one refused stream must not keep the device from connecting.
tracker_error_t restart_streams(tracker_t* tracker, irvos_device_t* device) {
    auto& slots = device->slots;
    struct Step {
        bool wanted;
        tracker_error_t (*start)(tracker_t*);
        void (*drop)(irvos_device_t*);
    };
    const Step steps[] = {
        {slots.user_presence.subscribed() && device->presence_source.load() == irvos::core::kPresenceFromTracker,
         tracker_presence_start,
         [](irvos_device_t* d) { drop_subscription(d, d->slots.user_presence, VYSP_STREAM_USER_PRESENCE); }},
        {slots.image.subscribed(), tracker_image_start,
         [](irvos_device_t* d) { drop_subscription(d, d->slots.image, VYSP_STREAM_IMAGE); }},
        {slots.clean_ir.subscribed(), tracker_clean_ir_start,
         [](irvos_device_t* d) { drop_subscription(d, d->slots.clean_ir, VYSP_STREAM_CLEAN_IR); }},
        {slots.wearable.subscribed(), tracker_wearable_start,
         [](irvos_device_t* d) { drop_subscription(d, d->slots.wearable, VYSP_STREAM_WEARABLE); }},
        {slots.diagnostics_image.subscribed(), tracker_diagnostics_image_start,
         [](irvos_device_t* d) { drop_subscription(d, d->slots.diagnostics_image, VYSP_STREAM_DIAGNOSTICS_IMAGE); }},
        {slots.digital_syncport.subscribed() && device->syncport_source.load() == irvos::core::kSyncportFromTracker,
         tracker_digital_syncport_data_start,
         [](irvos_device_t* d) { drop_subscription(d, d->slots.digital_syncport, VYSP_STREAM_DIGITAL_SYNCPORT); }},
        {device->gaze_users > 0, tracker_gaze_start, drop_gaze_users},
        {slots.head_pose.subscribed() && supports_stream(device, TRACKER_STREAM_ID_HEAD_POSE), tracker_head_pose_start,
         [](irvos_device_t* d) { drop_subscription(d, d->slots.head_pose, VYSP_STREAM_NONE); }},
        {slots.custom_stream.subscribed(), tracker_custom_stream_start,
         [](irvos_device_t* d) { drop_subscription(d, d->slots.custom_stream, VYSP_STREAM_NONE); }},
    };
    for (const Step& step : steps) {
        if (!step.wanted) continue;
        const tracker_error_t started = step.start(tracker);
        if (started == TRACKER_ERROR_NO_ERROR) continue;
        if (started == TRACKER_ERROR_CONNECTION_FAILED || started == TRACKER_ERROR_FIRMWARE_NO_RESPONSE) return started;
        step.drop(device);
        IRVOS_LOG_ERROR(device->api, irvos::core::kDeviceSource, refusal_error(started));
    }
    return TRACKER_ERROR_NO_ERROR;
}

// New parameters for the gaze filters; their sample memory stays, so that the first sample
// after a pause is filtered against the last one before it.
void reset_filters(irvos_device_t* device) {
    SifLock lock(device->buffer_lock);
    for (one_euro_filter_t& filter : device->filters) {
        filter.frequency = kFilterFrequencyHz;
        filter.current_frequency = kFilterFrequencyHz;
        filter.minimum_cutoff = 1.0f;
        filter.beta = 1.0f;
        filter.derivative_cutoff = 1.0f;
    }
}

}  // namespace

tracker_error_t restart_after_reconnect(tracker_t* tracker, void* user_data) {
    auto* device = static_cast<irvos_device_t*>(user_data);
    clear_callback_buffers(device);
    reset_connection_state(device);
    device->lost_passes.store(0);  // a loss after this connection is logged again

    const tracker_error_t caches = read_connection_caches(tracker, device);
    if (caches != TRACKER_ERROR_NO_ERROR) return caches;
    choose_derived_sources(device);

    const tracker_error_t listed = tracker_enumerate_stream_types(tracker, stream_type_enumeration, device);
    if (listed != TRACKER_ERROR_NO_ERROR) return listed;
    if (device->stream_count > irvos::core::kStreamListSize) return TRACKER_ERROR_INTERNAL;

    const tracker_error_t area = read_display_area(tracker, device);
    if (area != TRACKER_ERROR_NO_ERROR) return area;

    const tracker_error_t streams = restart_streams(tracker, device);
    if (streams != TRACKER_ERROR_NO_ERROR) return streams;

    reset_filters(device);

    // A round that failed ends the rounds: a time-sync channel that let one round go unanswered
    // for seconds would only do so again, and the wait's schedule tries again later.
    for (int round = 0; round < kTimesyncRounds; ++round) {
        const tracker_error_t synced = synchronise_clock(device, tracker);
        if (synced == TRACKER_ERROR_OPERATION_FAILED) break;
        if (synced != TRACKER_ERROR_NO_ERROR) return synced;
    }

    // Every connection starts with an unknown presence, stamped with the time it was queued.
    SifLock lock(device->buffer_lock);
    queue_presence_now(device, IRVOS_USER_PRESENCE_STATUS_UNKNOWN);
    return TRACKER_ERROR_NO_ERROR;
}

tracker_error_t on_connected_init(tracker_t* tracker, void* user_data) {
    static_cast<irvos_device_t*>(user_data)->tracker = tracker;
    return restart_after_reconnect(tracker, user_data);
}

void stream_type_enumeration(const tracker_stream_type_t* stream, void* user_data) {
    auto* device = static_cast<irvos_device_t*>(user_data);
    if (stream->stream_id == TRACKER_STREAM_ID_DIGITAL_SYNCPORT) {
        device->syncport_source.store(irvos::core::kSyncportFromTracker);
    }
    if (stream->stream_id == TRACKER_STREAM_ID_PRESENCE) device->presence_source.store(irvos::core::kPresenceFromTracker);
    if (device->stream_count < irvos::core::kStreamListSize) device->streams[device->stream_count] = *stream;
    ++device->stream_count;
}

device_error_t reconnect(irvos_device_t* device) {
    ++device->reconnect_attempts;
    switch (tracker_reconnect(device->tracker, restart_after_reconnect, device)) {
        case TRACKER_ERROR_NO_ERROR: return DEVICE_ERROR_NO_ERROR;
        case TRACKER_ERROR_CONNECTION_FAILED:
        case TRACKER_ERROR_FIRMWARE_NO_RESPONSE: return DEVICE_ERROR_CONNECTION_FAILED;
        default: return DEVICE_ERROR_INTERNAL;
    }
}

tracker_error_t increment_need_gaze(irvos_device_t* device) {
    if (device->gaze_users++ > 0) return TRACKER_ERROR_NO_ERROR;
    {
        SifLock lock(device->buffer_lock);
        device->gaze_presence_countdown = kPresenceStartSkip;
    }
    const tracker_error_t started = tracker_gaze_start(device->tracker);
    // A tracker that is not reachable starts the stream at the next connection; any other
    // failure ends the subscription, so the count must not keep it.
    if (started != TRACKER_ERROR_NO_ERROR && started != TRACKER_ERROR_CONNECTION_FAILED &&
        started != TRACKER_ERROR_FIRMWARE_NO_RESPONSE) {
        --device->gaze_users;
    }
    return started;
}

tracker_error_t decrement_need_gaze(irvos_device_t* device) {
    if (device->gaze_users <= 0) return TRACKER_ERROR_INTERNAL;
    if (--device->gaze_users > 0) return TRACKER_ERROR_NO_ERROR;
    return tracker_gaze_stop(device->tracker);
}
