// The streams family: gaze point, gaze origin, eye position normalized, user presence, head
// pose and notifications. Each subscription stores the callback in its slot, then starts the
// tracker stream that feeds it (the three gaze-derived streams share the tracker's gaze
// stream); an unsubscription empties the slot, then stops the source.
#include "src/api/irvos_streams.h"

#include "src/api/internal/source.h"
#include "src/api/internal/subscription_frame.h"
#include "src/core/capabilities.h"

using irvos::api::fail;
using irvos::api::Here;
using irvos::api::kOwnTableAnswers;
using irvos::api::kStreamsSource;
using irvos::api::kTrackerStream;
using irvos::api::refusal;
using irvos::api::register_callback;
using irvos::api::start_stream;
using irvos::api::stop_stream;
using irvos::api::StreamEntry;
using irvos::api::StreamSource;
using irvos::api::subscribe_stream;
using irvos::api::unregister_callback;
using irvos::api::unsubscribe_stream;
using irvos::core::CallbackSlots;
using irvos::core::SifLock;

namespace {

// The family reads a null callback late: the subscription helpers refuse it under the lock.
constexpr bool kLate = false;

// A gaze-derived stream starts and stops by counting uses, not by commanding the tracker itself. A
// start adds one use to device->gaze_users and a stop gives it back, so each start that took a use
// needs exactly one stop.
constexpr StreamSource kSharedGaze{increment_need_gaze, decrement_need_gaze};
constexpr StreamEntry kGazePoint{kSharedGaze, kOwnTableAnswers, VYSP_STREAM_GAZE_POINT};
constexpr StreamEntry kGazeOrigin{kSharedGaze, kOwnTableAnswers, VYSP_STREAM_GAZE_ORIGIN};
constexpr StreamEntry kEyePositionNormalized{kSharedGaze, kOwnTableAnswers, VYSP_STREAM_EYE_POSITION_NORMALIZED};
// User presence has two entries that announce the same service stream and differ only in what
// feeds them: the tracker's own presence stream here, the shared gaze stream in kGazePresence.
constexpr StreamEntry kTrackerPresence{kTrackerStream<tracker_presence_start, tracker_presence_stop>,
                                       kOwnTableAnswers, VYSP_STREAM_USER_PRESENCE};
constexpr StreamEntry kGazePresence{kSharedGaze, kOwnTableAnswers, VYSP_STREAM_USER_PRESENCE};
// The engine service hears of the head pose only when it is the source.
constexpr StreamEntry kTrackerHeadPose{kTrackerStream<tracker_head_pose_start, tracker_head_pose_stop>,
                                       kOwnTableAnswers, VYSP_STREAM_NONE};

// Any source but kPresenceFromTracker leads to the gaze entry, kPresenceNone too, so subscription
// has to refuse kPresenceNone before it gets here. The reference is to a namespace constant and
// stays valid after the call.
const StreamEntry& presence_stream(int32_t source) {
    return source == irvos::core::kPresenceFromTracker ? kTrackerPresence : kGazePresence;
}

// Subscribe and unsubscribe both branch on this answer, which is worked out on each call and not
// stored with the subscription.
bool head_pose_from_tracker(const irvos_device_t* device) {
    return supports_stream(device, TRACKER_STREAM_ID_HEAD_POSE) != 0;
}

// Head pose from the engine service (a tracker without a head-pose stream of its own, with the
// service link in use). An engine out of reach keeps the subscription, as a tracker out of
// reach does.
irvos_error_t subscribe_service_head_pose(irvos_device_t* device, irvos_head_pose_callback_t callback,
                                         void* user_data, const Here& here) {
    // Asked before the slot is touched, so this refusal has nothing to undo.
    if (!services_supports_feature(&device->services, SERVICES_FEATURE_HEAD_POSE)) {
        return fail(device, here, IRVOS_ERROR_NOT_SUPPORTED);
    }
    auto& slot = device->slots.head_pose;
    // The callback is in its slot before the service starts, so the first head pose already finds
    // a receiver. A refusal returns at once, ahead of the rollback below, which would otherwise
    // empty a slot this call did not fill.
    const irvos_error_t registered = register_callback(device, slot, callback, user_data, here);
    if (registered != IRVOS_ERROR_NO_ERROR) return registered;
    // Stands for every answer that the switch does not name; only "not available" and "not
    // supported" replace it.
    irvos_error_t error = IRVOS_ERROR_INTERNAL;
    switch (services_headpose_start(&device->services)) {
        case SERVICES_ERROR_NO_ERROR:
            // Only a start that the service confirmed is announced. The three answers below also
            // succeed and keep the callback, but no start is reported for them.
            notify_stream_started(device, VYSP_STREAM_HEAD_POSE);
            return IRVOS_ERROR_NO_ERROR;
        case SERVICES_ERROR_CONNECTION_FAILED:
        case SERVICES_ERROR_ALREADY_SUBSCRIBED:
        case SERVICES_ERROR_SERVICE_NO_RESPONSE: return IRVOS_ERROR_NO_ERROR;
        case SERVICES_ERROR_NOT_AVAILABLE: error = IRVOS_ERROR_NOT_AVAILABLE; break;
        case SERVICES_ERROR_NOT_SUPPORTED: error = IRVOS_ERROR_NOT_SUPPORTED; break;
        default: break;
    }
    // Rollback for a refused start: the slot is emptied again, so that no callback stays behind a
    // failed subscription and a later attempt can register.
    irvos_unsubscribe_from(device, &slot);
    return fail(device, here, error);
}

// Empties the slot first and stops the service second. With nothing subscribed,
// unregister_callback refuses and the service is not asked. The caller holds api_lock, since no
// lock is taken here.
irvos_error_t unsubscribe_service_head_pose(irvos_device_t* device, const Here& here) {
    const irvos_error_t removed = unregister_callback(device, device->slots.head_pose, here);
    if (removed != IRVOS_ERROR_NO_ERROR) return removed;
    switch (services_headpose_stop(&device->services)) {
        case SERVICES_ERROR_NO_ERROR:
            notify_stream_stopped(device, VYSP_STREAM_HEAD_POSE);
            return IRVOS_ERROR_NO_ERROR;
        // With the slot already empty, a service that is out of reach or knows of no subscription
        // leaves nothing to undo, so the caller gets success, without a stop being announced.
        case SERVICES_ERROR_CONNECTION_FAILED:
        case SERVICES_ERROR_NOT_SUBSCRIBED:
        case SERVICES_ERROR_SERVICE_NO_RESPONSE: return IRVOS_ERROR_NO_ERROR;
        // These errors report the service's answer only. The callback has been removed by now and
        // is not put back.
        case SERVICES_ERROR_NOT_AVAILABLE: return fail(device, here, IRVOS_ERROR_NOT_AVAILABLE);
        case SERVICES_ERROR_NOT_SUPPORTED: return fail(device, here, IRVOS_ERROR_NOT_SUPPORTED);
        default: return fail(device, here, IRVOS_ERROR_INTERNAL);
    }
}

}  // namespace

// The slot is named by a pointer to member, so the device is not dereferenced here and a null one
// reaches subscribe_stream, which gives the answer.
extern "C" irvos_error_t irvos_gaze_point_subscribe(irvos_device_t* device, irvos_gaze_point_callback_t callback,
                                                    void* user_data) {
    return subscribe_stream(device, &CallbackSlots::gaze_point, callback, user_data, kGazePoint,
                            IRVOS_HERE(kStreamsSource), kLate);
}

// Must pass the same entry as the subscription: it carries the stop that matches the start. The
// other pairs below follow the same rule.
extern "C" irvos_error_t irvos_gaze_point_unsubscribe(irvos_device_t* device) {
    return unsubscribe_stream(device, &CallbackSlots::gaze_point, kGazePoint, IRVOS_HERE(kStreamsSource));
}

extern "C" irvos_error_t irvos_gaze_origin_subscribe(irvos_device_t* device, irvos_gaze_origin_callback_t callback,
                                                     void* user_data) {
    return subscribe_stream(device, &CallbackSlots::gaze_origin, callback, user_data, kGazeOrigin,
                            IRVOS_HERE(kStreamsSource), kLate);
}

extern "C" irvos_error_t irvos_gaze_origin_unsubscribe(irvos_device_t* device) {
    return unsubscribe_stream(device, &CallbackSlots::gaze_origin, kGazeOrigin, IRVOS_HERE(kStreamsSource));
}

// With gaze point and gaze origin subscribed as well, this is the third use of the one gaze
// stream; dropping any of the three leaves two uses, and the stream has to go on.
extern "C" irvos_error_t irvos_eye_position_normalized_subscribe(irvos_device_t* device,
                                                                 irvos_eye_position_normalized_callback_t callback,
                                                                 void* user_data) {
    return subscribe_stream(device, &CallbackSlots::eye_position_normalized, callback, user_data,
                            kEyePositionNormalized, IRVOS_HERE(kStreamsSource), kLate);
}

extern "C" irvos_error_t irvos_eye_position_normalized_unsubscribe(irvos_device_t* device) {
    return unsubscribe_stream(device, &CallbackSlots::eye_position_normalized, kEyePositionNormalized,
                              IRVOS_HERE(kStreamsSource));
}

// Written out instead of calling subscribe_stream, because the entry depends on the device's
// presence source and the delivery state has to be reset between storing the callback and starting
// the stream.
extern "C" irvos_error_t irvos_user_presence_subscribe(irvos_device_t* device,
                                                       irvos_user_presence_callback_t callback, void* user_data) {
    const Here here = IRVOS_HERE(kStreamsSource);
    // Has to come first: the lines after it read the device's fields and take its lock.
    if (const irvos_error_t refused = refusal(device, here); refused != IRVOS_ERROR_NO_ERROR) return refused;
    // A device without a presence source is refused before the slot is touched, and the code is
    // returned directly instead of through fail.
    if (device->presence_source.load() == irvos::core::kPresenceNone) return IRVOS_ERROR_NOT_SUPPORTED;
    // Held to the end, so that the slot, the recorded source and the started stream change as one
    // step for other calls under this lock.
    SifLock lock(device->api_lock);
    auto& slot = device->slots.user_presence;
    const irvos_error_t registered = register_callback(device, slot, callback, user_data, here);
    if (registered != IRVOS_ERROR_NO_ERROR) return registered;
    {
        // The next status is delivered even when it equals the last one, and the estimate
        // from gaze starts afresh.
        SifLock buffer(device->buffer_lock);
        // In both fields -1 means that there is no status yet. The reset precedes the start, so
        // the new stream's first status meets cleared state. buffer_lock is taken inside api_lock
        // here, and code that needs both must keep that order.
        device->last_delivered_presence = -1;
        device->gaze_presence_state = -1;
    }
    // The entry below is picked from this recorded copy, not from a further read of
    // presence_source, so the stream started now is the one that unsubscription will stop.
    device->presence_subscribed_source = device->presence_source.load();
    return start_stream(device, slot, presence_stream(device->presence_subscribed_source), here);
}

extern "C" irvos_error_t irvos_user_presence_unsubscribe(irvos_device_t* device) {
    const Here here = IRVOS_HERE(kStreamsSource);
    if (const irvos_error_t refused = refusal(device, here); refused != IRVOS_ERROR_NO_ERROR) return refused;
    SifLock lock(device->api_lock);
    // Without a subscription the call ends here. Going on to the stop would give back a gaze use
    // that belongs to another stream.
    const irvos_error_t removed = unregister_callback(device, device->slots.user_presence, here);
    if (removed != IRVOS_ERROR_NO_ERROR) return removed;
    // The source this subscription started, not the one a reconnect may have chosen since: the
    // other would leave a gaze user counted, or stop the gaze stream of other subscriptions.
    return stop_stream(device, presence_stream(device->presence_subscribed_source), here);
}

// Picks the source before it touches the slot: the tracker's own stream if it has one, else the
// engine service, else a refusal.
extern "C" irvos_error_t irvos_head_pose_subscribe(irvos_device_t* device, irvos_head_pose_callback_t callback,
                                                   void* user_data) {
    const Here here = IRVOS_HERE(kStreamsSource);
    if (const irvos_error_t refused = refusal(device, here); refused != IRVOS_ERROR_NO_ERROR) return refused;
    SifLock lock(device->api_lock);
    // Without a head-pose stream of the tracker's own the head pose comes from the engine
    // service, over a service link that this build never opens.
    if (!head_pose_from_tracker(device)) {
        // The helper takes no lock of its own and relies on the api_lock held here.
        if (device->service_link_in_use != 0) return subscribe_service_head_pose(device, callback, user_data, here);
        return fail(device, here, IRVOS_ERROR_NOT_AVAILABLE);
    }
    auto& slot = device->slots.head_pose;
    const irvos_error_t registered = register_callback(device, slot, callback, user_data, here);
    if (registered != IRVOS_ERROR_NO_ERROR) return registered;
    return start_stream(device, slot, kTrackerHeadPose, here);
}

extern "C" irvos_error_t irvos_head_pose_unsubscribe(irvos_device_t* device) {
    const Here here = IRVOS_HERE(kStreamsSource);
    if (const irvos_error_t refused = refusal(device, here); refused != IRVOS_ERROR_NO_ERROR) return refused;
    SifLock lock(device->api_lock);
    if (!head_pose_from_tracker(device)) {
        if (device->service_link_in_use != 0) return unsubscribe_service_head_pose(device, here);
        // The source is looked at before the slot, so without one the answer is "not available"
        // whether or not a callback was registered.
        return fail(device, here, IRVOS_ERROR_NOT_AVAILABLE);
    }
    const irvos_error_t removed = unregister_callback(device, device->slots.head_pose, here);
    if (removed != IRVOS_ERROR_NO_ERROR) return removed;
    return stop_stream(device, kTrackerHeadPose, here);
}

// Notifications have no stream to start, so storing the callback is the whole subscription and
// there is no rollback.
extern "C" irvos_error_t irvos_notifications_subscribe(irvos_device_t* device,
                                                       irvos_notification_callback_t callback, void* user_data) {
    const Here here = IRVOS_HERE(kStreamsSource);
    if (const irvos_error_t refused = refusal(device, here); refused != IRVOS_ERROR_NO_ERROR) return refused;
    SifLock lock(device->api_lock);
    return register_callback(device, device->slots.notifications, callback, user_data, here);
}

extern "C" irvos_error_t irvos_notifications_unsubscribe(irvos_device_t* device) {
    const Here here = IRVOS_HERE(kStreamsSource);
    if (const irvos_error_t refused = refusal(device, here); refused != IRVOS_ERROR_NO_ERROR) return refused;
    SifLock lock(device->api_lock);
    return unregister_callback(device, device->slots.notifications, here);
}
