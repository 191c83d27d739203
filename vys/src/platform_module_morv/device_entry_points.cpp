// The per-device functions of the interface. Each follows the same steps: a null device gives
// PLATMOD_ERROR_INVALID_PARAMETER without a line; a missing argument is logged and gives the same;
// a device that is not connected gives PLATMOD_ERROR_CONNECTION_FAILED (an unsubscribe ends the
// subscription all the same and succeeds); then the tracker call,
// made with no lock of the record held, whose connection failure marks the device disconnected
// (the update pass reconnects it) and whose other failures give PLATMOD_ERROR_INTERNAL. A call
// from inside one of the module's callbacks is refused before any of that (callback_scope.h).
#include <cstring>

#include "vys/src/platform_module_morv/callback_scope.h"
#include "vys/src/platform_module_morv/module_context.h"
#include "vys/src/platform_module_morv/module_log.h"

namespace irvos::platmod {
namespace {

const platmod_logging_t& logging_of(const platmod_device_t* device) { return device->owner->logging; }

// The tracker of a connected device; null (logged) otherwise.
tracker_t* connected_tracker(platmod_device_t* device, const char* function) {
    {
        scoped_lock_t lock(device->state_mutex);
        if (device->connected != 0 && device->tracker != nullptr) return device->tracker;
    }
    PLATMOD_LOG_IN(logging_of(device), PLATMOD_LOG_LEVEL_ERROR, function, "Device has not connected");
    return nullptr;
}

// The interface's result for a tracker call's result; `word` names the operation in the lines.
platmod_error_t tracker_result(platmod_device_t* device, tracker_error_t result, const char* word,
                               const char* function) {
    if (result == TRACKER_ERROR_NO_ERROR) return PLATMOD_ERROR_NO_ERROR;
    if (result == TRACKER_ERROR_CONNECTION_FAILED) {
        PLATMOD_LOG_IN(logging_of(device), PLATMOD_LOG_LEVEL_INFO, function, "Connection lost with device %s during %s",
                       device->url, word);
        mark_disconnected(device);
        return PLATMOD_ERROR_CONNECTION_FAILED;
    }
    PLATMOD_LOG_IN(logging_of(device), PLATMOD_LOG_LEVEL_ERROR, function, "Tracker error %s with device %s during %s",
                   tracker_string_from_error(result), device->url, word);
    return PLATMOD_ERROR_INTERNAL;
}

bool missing(const void* argument, platmod_device_t* device, const char* name, const char* function) {
    if (argument != nullptr) return false;
    PLATMOD_LOG_IN(logging_of(device), PLATMOD_LOG_LEVEL_ERROR, function, "%s is null", name);
    return true;
}

// One of the three subscription slots of a record.
template <typename Callback>
struct Slot {
    Callback platmod_device_t::*callback;
    void* platmod_device_t::*context;
    uint8_t platmod_device_t::*pending;
    tracker_error_t (*start)(tracker_t*);
    tracker_error_t (*stop)(tracker_t*);
    const char* start_word;
    const char* stop_word;
    const char* already_subscribed;
    const char* not_subscribed;
    void (*before_start)(platmod_device_t*);  // optional
};

// Head pose: the camera's offset follows the tracker's model.
void set_camera_x_offset(platmod_device_t* device) {
    char serial[sizeof device->info.serial_number];
    {
        scoped_lock_t lock(device->state_mutex);
        std::memcpy(serial, device->info.serial_number, sizeof serial);
    }
    const uint32_t offset = camera_x_offset_for(serial);
    scoped_lock_t lock(device->image_mutex);
    device->camera_x_offset_mm = offset;
}

const Slot<platmod_gaze_point_callback_t> kGazePoint{
    &platmod_device_t::gaze_point_callback, &platmod_device_t::gaze_point_context,
    &platmod_device_t::gaze_point_pending, tracker_gaze_start,
    tracker_gaze_stop, "gaze_start", "gaze_stop", "Client is already subscribed to gaze_point!",
    "Client is not subscribed to gaze_point", nullptr};
const Slot<platmod_user_presence_callback_t> kUserPresence{
    &platmod_device_t::user_presence_callback, &platmod_device_t::user_presence_context,
    &platmod_device_t::user_presence_pending, tracker_presence_start,
    tracker_presence_stop, "presence_start", "presence_stop", "Client is already subscribed to user_presence",
    "Client is not subscribed to user_presence", nullptr};
const Slot<platmod_head_pose_callback_t> kHeadPose{
    &platmod_device_t::head_pose_callback, &platmod_device_t::head_pose_context,
    &platmod_device_t::head_pose_pending, tracker_image_start,
    tracker_image_stop, "image_start", "image_stop", "Client is already subscribed to headpose!",
    "Client has not subscribed for headpose", set_camera_x_offset};

template <typename Callback>
platmod_error_t subscribe(platmod_device_t* device, const Slot<Callback>& slot, Callback callback, void* context,
                          const char* function) {
    if (device == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
    if (refused_inside_callback(device->owner, function)) return PLATMOD_ERROR_NOT_AVAILABLE;
    if (missing(reinterpret_cast<const void*>(callback), device, "callback", function)) {
        return PLATMOD_ERROR_INVALID_PARAMETER;
    }
    tracker_t* tracker = connected_tracker(device, function);
    if (tracker == nullptr) return PLATMOD_ERROR_CONNECTION_FAILED;
    {
        // The slot is taken before the stream is started, so of two subscribes at once only one
        // starts it and stores its callback.
        scoped_lock_t lock(device->callback_mutex);
        if (device->*slot.callback != nullptr || device->*slot.pending != 0) {
            PLATMOD_LOG_IN(logging_of(device), PLATMOD_LOG_LEVEL_INFO, function, "%s", slot.already_subscribed);
            return PLATMOD_ERROR_ALREADY_SUBSCRIBED;
        }
        device->*slot.pending = 1;
    }
    if (slot.before_start != nullptr) slot.before_start(device);
    const platmod_error_t started = tracker_result(device, slot.start(tracker), slot.start_word, function);
    scoped_lock_t lock(device->callback_mutex);
    device->*slot.pending = 0;
    if (started != PLATMOD_ERROR_NO_ERROR) return started;
    device->*slot.callback = callback;
    device->*slot.context = context;
    return PLATMOD_ERROR_NO_ERROR;
}

// The subscription ends whatever the tracker's state: a tracker that is not connected has only
// nothing to be told, since its next connection starts just the streams that still have a
// subscriber (and stops one it started for a subscriber gone meanwhile, device_lifecycle.cpp).
// Once that connection's streams are settled, the tracker is told even before the connection is
// reported: the pass that settled them no longer looks.
template <typename Callback>
platmod_error_t unsubscribe(platmod_device_t* device, const Slot<Callback>& slot, const char* function) {
    if (device == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
    if (refused_inside_callback(device->owner, function)) return PLATMOD_ERROR_NOT_AVAILABLE;
    bool settled;
    {
        scoped_lock_t lock(device->callback_mutex);
        if (device->*slot.callback == nullptr) {
            PLATMOD_LOG_IN(logging_of(device), PLATMOD_LOG_LEVEL_INFO, function, "%s", slot.not_subscribed);
            return PLATMOD_ERROR_NOT_SUBSCRIBED;
        }
        // Cleared whatever the tracker answers: no callback runs after this returns.
        device->*slot.callback = nullptr;
        device->*slot.context = nullptr;
        settled = device->streams_settled != 0;
    }
    tracker_t* tracker = nullptr;
    {
        scoped_lock_t lock(device->state_mutex);
        if (device->connected != 0 || settled) tracker = device->tracker;
    }
    if (tracker == nullptr) return PLATMOD_ERROR_NO_ERROR;
    return tracker_result(device, slot.stop(tracker), slot.stop_word, function);
}

struct Retrieval {
    const platmod_t* module;
    platmod_calibration_receiver_t receiver;
    void* user_data;
};

// Runs inside the tracker call, which holds the tracker's lock.
void forward_calibration(const void* data, size_t size, void* context) {
    const auto* retrieval = static_cast<const Retrieval*>(context);
    const CallbackScope inside(retrieval->module);
    retrieval->receiver(data, size, retrieval->user_data);
}

void to_tracker_area(const platmod_display_area_t& from, tracker_display_area_t& to) {
    std::memcpy(to.top_left_mm_xyz, from.top_left, sizeof to.top_left_mm_xyz);
    std::memcpy(to.top_right_mm_xyz, from.top_right, sizeof to.top_right_mm_xyz);
    std::memcpy(to.bottom_left_mm_xyz, from.bottom_left, sizeof to.bottom_left_mm_xyz);
}

}  // namespace
}  // namespace irvos::platmod

using namespace irvos::platmod;

extern "C" platmod_error_t platmod_get_display_area(platmod_device_t* device, platmod_display_area_t* display_area) {
    if (device == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
    // Only the state lock, which no callback is called under: callbacks may read the area.
    if (refused_inside_log_callback(device->owner, __func__)) return PLATMOD_ERROR_NOT_AVAILABLE;
    if (missing(display_area, device, "display_area", __func__)) return PLATMOD_ERROR_INVALID_PARAMETER;
    {
        scoped_lock_t lock(device->state_mutex);
        if (device->connected != 0) {
            *display_area = device->display_area;
            return PLATMOD_ERROR_NO_ERROR;
        }
    }
    PLATMOD_LOG(logging_of(device), PLATMOD_LOG_LEVEL_ERROR, "Device has not connected");
    return PLATMOD_ERROR_CONNECTION_FAILED;
}

extern "C" platmod_error_t platmod_set_display_area(platmod_device_t* device,
                                                    const platmod_display_area_t* display_area) {
    if (device == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
    if (refused_inside_callback(device->owner, __func__)) return PLATMOD_ERROR_NOT_AVAILABLE;
    if (missing(display_area, device, "display_area", __func__)) return PLATMOD_ERROR_INVALID_PARAMETER;
    tracker_t* tracker = connected_tracker(device, __func__);
    if (tracker == nullptr) return PLATMOD_ERROR_CONNECTION_FAILED;
    tracker_display_area_t area{};
    to_tracker_area(*display_area, area);
    const platmod_error_t result =
        tracker_result(device, tracker_set_display_area(tracker, &area), "set_display_area", __func__);
    if (result == PLATMOD_ERROR_NO_ERROR) {
        scoped_lock_t lock(device->state_mutex);
        device->display_area = *display_area;
    }
    return result;
}

extern "C" platmod_error_t platmod_calibration_retrieve(platmod_device_t* device,
                                                        platmod_calibration_receiver_t receiver, void* user_data) {
    if (device == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
    if (refused_inside_callback(device->owner, __func__)) return PLATMOD_ERROR_NOT_AVAILABLE;
    if (missing(reinterpret_cast<const void*>(receiver), device, "receiver", __func__)) {
        return PLATMOD_ERROR_INVALID_PARAMETER;
    }
    tracker_t* tracker = connected_tracker(device, __func__);
    if (tracker == nullptr) return PLATMOD_ERROR_CONNECTION_FAILED;
    Retrieval retrieval{device->owner, receiver, user_data};
    return tracker_result(device, tracker_calibration_retrieve(tracker, forward_calibration, &retrieval),
                          "calibration_retrieve", __func__);
}

extern "C" platmod_error_t platmod_calibration_apply(platmod_device_t* device, const void* data, size_t size) {
    if (device == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
    if (refused_inside_callback(device->owner, __func__)) return PLATMOD_ERROR_NOT_AVAILABLE;
    if (missing(data, device, "data", __func__)) return PLATMOD_ERROR_INVALID_PARAMETER;
    tracker_t* tracker = connected_tracker(device, __func__);
    if (tracker == nullptr) return PLATMOD_ERROR_CONNECTION_FAILED;
    return tracker_result(device, tracker_calibration_apply(tracker, data, size), "calibration_apply", __func__);
}

extern "C" platmod_error_t platmod_gaze_point_subscribe(platmod_device_t* device,
                                                        platmod_gaze_point_callback_t callback, void* context) {
    return subscribe(device, kGazePoint, callback, context, __func__);
}

extern "C" platmod_error_t platmod_gaze_point_unsubscribe(platmod_device_t* device) {
    return unsubscribe(device, kGazePoint, __func__);
}

extern "C" platmod_error_t platmod_user_presence_subscribe(platmod_device_t* device,
                                                           platmod_user_presence_callback_t callback, void* context) {
    return subscribe(device, kUserPresence, callback, context, __func__);
}

extern "C" platmod_error_t platmod_user_presence_unsubscribe(platmod_device_t* device) {
    return unsubscribe(device, kUserPresence, __func__);
}

extern "C" platmod_error_t platmod_head_pose_subscribe(platmod_device_t* device,
                                                       platmod_head_pose_callback_t callback, void* context) {
    return subscribe(device, kHeadPose, callback, context, __func__);
}

extern "C" platmod_error_t platmod_head_pose_unsubscribe(platmod_device_t* device) {
    return unsubscribe(device, kHeadPose, __func__);
}

// Streams this module does not offer.
extern "C" platmod_error_t platmod_head_pose2_subscribe(platmod_device_t*, platmod_head_pose2_callback_t, void*) {
    return PLATMOD_ERROR_NOT_SUPPORTED;
}
extern "C" platmod_error_t platmod_head_pose2_unsubscribe(platmod_device_t*) { return PLATMOD_ERROR_NOT_SUPPORTED; }
extern "C" platmod_error_t platmod_wearable_subscribe(platmod_device_t*, platmod_wearable_callback_t, void*) {
    return PLATMOD_ERROR_NOT_SUPPORTED;
}
extern "C" platmod_error_t platmod_wearable_unsubscribe(platmod_device_t*) { return PLATMOD_ERROR_NOT_SUPPORTED; }
