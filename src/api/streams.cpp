// The streams family: gaze point, gaze origin, eye position normalized, user presence, head
// pose and notifications. Each subscription stores the callback in its slot, then starts the
// tracker stream that feeds it (the three gaze-derived streams share the tracker's gaze
// stream); an unsubscription empties the slot, then stops the source.
#include "src/api/irvos_streams.h"

#include "src/api/internal/entry_checks.h"
#include "src/api/internal/source.h"
#include "src/core/capabilities.h"
#include "src/core/device.h"
#include "src/core/sif_lock.h"
#include "src/core/stream_reports.h"
#include "src/core/subscription_helpers.h"

using irvos::api::kStreamsSource;
using irvos::core::CallbackSlot;
using irvos::core::SifLock;

namespace {

// Where a stream's data come from: started by its subscriptions and stopped by its
// unsubscriptions (API lock held).
struct Source {
    tracker_error_t (*start)(irvos_device_t*);
    tracker_error_t (*stop)(irvos_device_t*);
};

constexpr Source kSharedGaze{increment_need_gaze, decrement_need_gaze};
constexpr Source kTrackerPresence{[](irvos_device_t* d) { return tracker_presence_start(d->tracker); },
                                  [](irvos_device_t* d) { return tracker_presence_stop(d->tracker); }};
constexpr Source kTrackerHeadPose{[](irvos_device_t* d) { return tracker_head_pose_start(d->tracker); },
                                  [](irvos_device_t* d) { return tracker_head_pose_stop(d->tracker); }};

irvos_error_t logged(const irvos_device_t* device, irvos_error_t error, int line, const char* function) {
    internal_log_failure(device->api, kStreamsSource, line, string_from_irvos_error(error),
                         static_cast<uint32_t>(error), function);
    return error;
}

// The first checks of every entry point: a null device (no log line), a call from a callback.
irvos_error_t refusal(const irvos_device_t* device, const char* function) {
    if (device == nullptr) return IRVOS_ERROR_INVALID_PARAMETER;
    if (is_callback_in_progress(device->api)) return logged(device, IRVOS_ERROR_CALLBACK_IN_PROGRESS, __LINE__, function);
    return IRVOS_ERROR_NO_ERROR;
}

// A failed start of a source ends the subscription, except when the tracker is out of reach:
// then the next successful connection starts it.
template <typename Callback>
irvos_error_t start_source(irvos_device_t* device, CallbackSlot<Callback>& slot, const Source& source,
                           const vysp_stream_t* report, const char* function) {
    const tracker_error_t started = source.start(device);
    irvos_error_t error = IRVOS_ERROR_INTERNAL;
    switch (started) {
        case TRACKER_ERROR_NO_ERROR:
            if (report != nullptr) notify_stream_started(device, *report);
            return IRVOS_ERROR_NO_ERROR;
        case TRACKER_ERROR_CONNECTION_FAILED:
        case TRACKER_ERROR_FIRMWARE_NO_RESPONSE: return IRVOS_ERROR_NO_ERROR;
        case TRACKER_ERROR_NOT_SUPPORTED: error = IRVOS_ERROR_NOT_SUPPORTED; break;
        case TRACKER_ERROR_TOO_MANY_SUBSCRIBERS: error = IRVOS_ERROR_TOO_MANY_SUBSCRIBERS; break;
        default: break;
    }
    irvos_unsubscribe_from(device, &slot);
    return logged(device, error, __LINE__, function);
}

// The callback stays removed whatever the stop answers.
irvos_error_t stop_source(irvos_device_t* device, const Source& source, const vysp_stream_t* report,
                          const char* function) {
    switch (source.stop(device)) {
        case TRACKER_ERROR_NO_ERROR:
            if (report != nullptr) notify_stream_stopped(device, *report);
            return IRVOS_ERROR_NO_ERROR;
        case TRACKER_ERROR_CONNECTION_FAILED:
        case TRACKER_ERROR_FIRMWARE_NO_RESPONSE: return IRVOS_ERROR_NO_ERROR;
        case TRACKER_ERROR_NOT_SUPPORTED: return logged(device, IRVOS_ERROR_NOT_SUPPORTED, __LINE__, function);
        default: return logged(device, IRVOS_ERROR_INTERNAL, __LINE__, function);
    }
}

// Registration in the slot; a failure is logged here once more.
template <typename Callback>
irvos_error_t register_callback(irvos_device_t* device, CallbackSlot<Callback>& slot, Callback callback,
                                void* user_data, const char* function) {
    const irvos_error_t registered = irvos_subscribe_to(device, &slot, callback, user_data);
    return registered == IRVOS_ERROR_NO_ERROR ? registered : logged(device, registered, __LINE__, function);
}

template <typename Callback>
irvos_error_t unregister_callback(irvos_device_t* device, CallbackSlot<Callback>& slot, const char* function) {
    const irvos_error_t removed = irvos_unsubscribe_from(device, &slot);
    return removed == IRVOS_ERROR_NO_ERROR ? removed : logged(device, removed, __LINE__, function);
}

template <typename Callback>
irvos_error_t subscribe(irvos_device_t* device, CallbackSlot<Callback> irvos::core::CallbackSlots::*member,
                        Callback callback, void* user_data, const Source& source, vysp_stream_t report,
                        const char* function) {
    if (const irvos_error_t refused = refusal(device, function); refused != IRVOS_ERROR_NO_ERROR) return refused;
    SifLock lock(device->api_lock);
    CallbackSlot<Callback>& slot = device->slots.*member;
    const irvos_error_t registered = register_callback(device, slot, callback, user_data, function);
    if (registered != IRVOS_ERROR_NO_ERROR) return registered;
    return start_source(device, slot, source, &report, function);
}

template <typename Callback>
irvos_error_t unsubscribe(irvos_device_t* device, CallbackSlot<Callback> irvos::core::CallbackSlots::*member,
                          const Source& source, vysp_stream_t report, const char* function) {
    if (const irvos_error_t refused = refusal(device, function); refused != IRVOS_ERROR_NO_ERROR) return refused;
    SifLock lock(device->api_lock);
    const irvos_error_t removed = unregister_callback(device, device->slots.*member, function);
    if (removed != IRVOS_ERROR_NO_ERROR) return removed;
    return stop_source(device, source, &report, function);
}

const Source& presence_source(const irvos_device_t* device) {
    return device->presence_source.load() == irvos::core::kPresenceFromTracker ? kTrackerPresence : kSharedGaze;
}

bool head_pose_from_tracker(const irvos_device_t* device) {
    return supports_stream(device, TRACKER_STREAM_ID_HEAD_POSE) != 0;
}

// Head pose from the engine service (a tracker without a head-pose stream of its own, with the
// service link in use). An engine out of reach keeps the subscription, as a tracker out of
// reach does.
irvos_error_t subscribe_service_head_pose(irvos_device_t* device, irvos_head_pose_callback_t callback,
                                         void* user_data, const char* function) {
    if (!services_supports_feature(&device->services, SERVICES_FEATURE_HEAD_POSE)) {
        return logged(device, IRVOS_ERROR_NOT_SUPPORTED, __LINE__, function);
    }
    auto& slot = device->slots.head_pose;
    const irvos_error_t registered = register_callback(device, slot, callback, user_data, function);
    if (registered != IRVOS_ERROR_NO_ERROR) return registered;
    irvos_error_t error = IRVOS_ERROR_INTERNAL;
    switch (services_headpose_start(&device->services)) {
        case SERVICES_ERROR_NO_ERROR:
            notify_stream_started(device, VYSP_STREAM_HEAD_POSE);
            return IRVOS_ERROR_NO_ERROR;
        case SERVICES_ERROR_CONNECTION_FAILED:
        case SERVICES_ERROR_ALREADY_SUBSCRIBED:
        case SERVICES_ERROR_SERVICE_NO_RESPONSE: return IRVOS_ERROR_NO_ERROR;
        case SERVICES_ERROR_NOT_AVAILABLE: error = IRVOS_ERROR_NOT_AVAILABLE; break;
        case SERVICES_ERROR_NOT_SUPPORTED: error = IRVOS_ERROR_NOT_SUPPORTED; break;
        default: break;
    }
    irvos_unsubscribe_from(device, &slot);
    return logged(device, error, __LINE__, function);
}

irvos_error_t unsubscribe_service_head_pose(irvos_device_t* device, const char* function) {
    const irvos_error_t removed = unregister_callback(device, device->slots.head_pose, function);
    if (removed != IRVOS_ERROR_NO_ERROR) return removed;
    switch (services_headpose_stop(&device->services)) {
        case SERVICES_ERROR_NO_ERROR:
            notify_stream_stopped(device, VYSP_STREAM_HEAD_POSE);
            return IRVOS_ERROR_NO_ERROR;
        case SERVICES_ERROR_CONNECTION_FAILED:
        case SERVICES_ERROR_NOT_SUBSCRIBED:
        case SERVICES_ERROR_SERVICE_NO_RESPONSE: return IRVOS_ERROR_NO_ERROR;
        case SERVICES_ERROR_NOT_AVAILABLE: return logged(device, IRVOS_ERROR_NOT_AVAILABLE, __LINE__, function);
        case SERVICES_ERROR_NOT_SUPPORTED: return logged(device, IRVOS_ERROR_NOT_SUPPORTED, __LINE__, function);
        default: return logged(device, IRVOS_ERROR_INTERNAL, __LINE__, function);
    }
}

}  // namespace

using irvos::core::CallbackSlots;

extern "C" irvos_error_t irvos_gaze_point_subscribe(irvos_device_t* device, irvos_gaze_point_callback_t callback,
                                                    void* user_data) {
    return subscribe(device, &CallbackSlots::gaze_point, callback, user_data, kSharedGaze, VYSP_STREAM_GAZE_POINT,
                     __func__);
}

extern "C" irvos_error_t irvos_gaze_point_unsubscribe(irvos_device_t* device) {
    return unsubscribe(device, &CallbackSlots::gaze_point, kSharedGaze, VYSP_STREAM_GAZE_POINT, __func__);
}

extern "C" irvos_error_t irvos_gaze_origin_subscribe(irvos_device_t* device, irvos_gaze_origin_callback_t callback,
                                                     void* user_data) {
    return subscribe(device, &CallbackSlots::gaze_origin, callback, user_data, kSharedGaze, VYSP_STREAM_GAZE_ORIGIN,
                     __func__);
}

extern "C" irvos_error_t irvos_gaze_origin_unsubscribe(irvos_device_t* device) {
    return unsubscribe(device, &CallbackSlots::gaze_origin, kSharedGaze, VYSP_STREAM_GAZE_ORIGIN, __func__);
}

extern "C" irvos_error_t irvos_eye_position_normalized_subscribe(irvos_device_t* device,
                                                                 irvos_eye_position_normalized_callback_t callback,
                                                                 void* user_data) {
    return subscribe(device, &CallbackSlots::eye_position_normalized, callback, user_data, kSharedGaze,
                     VYSP_STREAM_EYE_POSITION_NORMALIZED, __func__);
}

extern "C" irvos_error_t irvos_eye_position_normalized_unsubscribe(irvos_device_t* device) {
    return unsubscribe(device, &CallbackSlots::eye_position_normalized, kSharedGaze,
                       VYSP_STREAM_EYE_POSITION_NORMALIZED, __func__);
}

extern "C" irvos_error_t irvos_user_presence_subscribe(irvos_device_t* device,
                                                       irvos_user_presence_callback_t callback, void* user_data) {
    if (const irvos_error_t refused = refusal(device, __func__); refused != IRVOS_ERROR_NO_ERROR) return refused;
    if (device->presence_source.load() == irvos::core::kPresenceNone) return IRVOS_ERROR_NOT_SUPPORTED;
    SifLock lock(device->api_lock);
    auto& slot = device->slots.user_presence;
    const irvos_error_t registered = register_callback(device, slot, callback, user_data, __func__);
    if (registered != IRVOS_ERROR_NO_ERROR) return registered;
    {
        // The next status is delivered even when it equals the last one, and the estimate
        // from gaze starts afresh.
        SifLock buffer(device->buffer_lock);
        device->last_delivered_presence = -1;
        device->gaze_presence_state = -1;
    }
    constexpr vysp_stream_t report = VYSP_STREAM_USER_PRESENCE;
    return start_source(device, slot, presence_source(device), &report, __func__);
}

extern "C" irvos_error_t irvos_user_presence_unsubscribe(irvos_device_t* device) {
    // The source is read from the device, so the null device is answered first.
    if (device == nullptr) return IRVOS_ERROR_INVALID_PARAMETER;
    return unsubscribe(device, &CallbackSlots::user_presence, presence_source(device), VYSP_STREAM_USER_PRESENCE,
                       __func__);
}

extern "C" irvos_error_t irvos_head_pose_subscribe(irvos_device_t* device, irvos_head_pose_callback_t callback,
                                                   void* user_data) {
    if (const irvos_error_t refused = refusal(device, __func__); refused != IRVOS_ERROR_NO_ERROR) return refused;
    SifLock lock(device->api_lock);
    // Without a head-pose stream of the tracker's own the head pose comes from the engine
    // service, over a service link that this build never opens.
    if (!head_pose_from_tracker(device)) {
        if (device->service_link_in_use != 0) return subscribe_service_head_pose(device, callback, user_data, __func__);
        return logged(device, IRVOS_ERROR_NOT_AVAILABLE, __LINE__, __func__);
    }
    auto& slot = device->slots.head_pose;
    const irvos_error_t registered = register_callback(device, slot, callback, user_data, __func__);
    if (registered != IRVOS_ERROR_NO_ERROR) return registered;
    return start_source(device, slot, kTrackerHeadPose, nullptr, __func__);
}

extern "C" irvos_error_t irvos_head_pose_unsubscribe(irvos_device_t* device) {
    if (const irvos_error_t refused = refusal(device, __func__); refused != IRVOS_ERROR_NO_ERROR) return refused;
    SifLock lock(device->api_lock);
    if (!head_pose_from_tracker(device)) {
        if (device->service_link_in_use != 0) return unsubscribe_service_head_pose(device, __func__);
        return logged(device, IRVOS_ERROR_NOT_AVAILABLE, __LINE__, __func__);
    }
    const irvos_error_t removed = unregister_callback(device, device->slots.head_pose, __func__);
    if (removed != IRVOS_ERROR_NO_ERROR) return removed;
    return stop_source(device, kTrackerHeadPose, nullptr, __func__);
}

extern "C" irvos_error_t irvos_notifications_subscribe(irvos_device_t* device,
                                                       irvos_notification_callback_t callback, void* user_data) {
    if (const irvos_error_t refused = refusal(device, __func__); refused != IRVOS_ERROR_NO_ERROR) return refused;
    SifLock lock(device->api_lock);
    return register_callback(device, device->slots.notifications, callback, user_data, __func__);
}

extern "C" irvos_error_t irvos_notifications_unsubscribe(irvos_device_t* device) {
    if (const irvos_error_t refused = refusal(device, __func__); refused != IRVOS_ERROR_NO_ERROR) return refused;
    SifLock lock(device->api_lock);
    return unregister_callback(device, device->slots.notifications, __func__);
}
