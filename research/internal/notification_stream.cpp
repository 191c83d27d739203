/*
 * Brings notifications from two sources to the callbacks subscribed to a tracker: those of the
 * client runtime, converted on arrival, and those the library raises itself. Both meet in deliver,
 * which stamps the time, drops the internal type, takes the delivery turn and calls the callbacks
 * registered under the subscription's id. That id is the client's user data and the internal
 * receiver's key, so a late notification carries a number and no pointer to a subscription. The C
 * entry points check handle and callback first; those for external signals pass on to that
 * stream's own functions.
 */
#include "research/internal/notification_stream.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "research/internal/boundary.h"
#include "research/internal/callback_threads.h"
#include "research/internal/execution.h"
#include "research/internal/internal_notifications.h"
#include "research/internal/library.h"
#include "research/internal/logging.h"
#include "research/internal/modules.h"
#include "research/internal/no_destructor.h"
#include "research/internal/status.h"
#include "research/internal/stream_errors.h"
#include "research/internal/stream_registry.h"
#include "research/internal/subscriptions.h"
#include "research/internal/tracker_settings.h"
#include "research/internal/tracker_work.h"
#include "research/qalvo.h"

using irvos::research::NoDestructor;

static_assert(sizeof(IrvosResearchDisplayArea) == 56);
static_assert(sizeof(IrvosResearchNotification) == 528);
// Programs read this struct through the C interface, so its layout must not move: the time stamp
// takes bytes 0 to 7, the type 8 to 11, the value starts at 12, and its 512 bytes of text end at
// 524, padded to 528 for the 8-byte time stamp.
static_assert(offsetof(IrvosResearchNotification, system_time_stamp) == 0);
static_assert(offsetof(IrvosResearchNotification, notification_type) == 8);
static_assert(offsetof(IrvosResearchNotification, value) == 12);

namespace {

// One delivery at a time: the pump thread (tracker notifications) and the execution thread (the
// library's own) never hand notifications to the callbacks at the same time. It is a turn rather
// than a lock held through the callbacks, because waiting for it must end when its waiter may not
// wait: a pump that the library is ending waits for nothing (the ending may be what the callbacks
// of the other delivery wait for), and nobody waits for a delivery that runs the library's stop.
// The execution thread waiting for its turn is in no circle (it runs no callback meanwhile), so it
// keeps waiting also while another thread counts it as waited for.
class DeliveryTurn {
public:
    // True when the caller has the turn (also again, on the thread that has it); false when it gave
    // up. `pump`: the caller is a pump, which gives up while the library waits for it.
    bool take(bool pump) {
        // Only give_back signals `freed_`; a change in what the two checks in the loop answer does
        // not, so the wait ends every 50 ms to ask them again.
        constexpr auto kLookAgain = std::chrono::milliseconds(50);
        std::unique_lock lock(mutex_);
        // A callback that leads to another delivery on its own thread would otherwise wait for
        // itself. The nested take raises `depth_` to 2, and other threads get the turn only after
        // both give_backs have brought it to 0.
        if (depth_ > 0 && pthread_equal(owner_, pthread_self()) != 0) {
            ++depth_;
            return true;
        }
        while (depth_ > 0) {
            if ((pump && caller_is_waited_for()) || must_not_wait_for(owner_)) {
                return false;
            }
            freed_.wait_for(lock, kLookAgain);
        }
        owner_ = pthread_self();
        depth_ = 1;
        return true;
    }
    // Needs one call for each take that returned true, on the thread that took it. `owner_` keeps
    // its old value, which does no harm because it is read only while `depth_` is above 0.
    void give_back() {
        {
            const std::lock_guard lock(mutex_);
            --depth_;
        }
        freed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    pthread_t owner_{};  // guarded by mutex_
    int depth_ = 0;      // guarded by mutex_
};

struct NotificationStream {
    StreamRegistry registry;
    DeliveryTurn turn;
};
// Outlives the static destructors, since the pump and execution threads may still deliver while
// the program exits.
NoDestructor<NotificationStream> stream;

// The number itself is stored in the pointer, so there is nothing to allocate or free: id 7
// travels as address 7, and notification_stream_on_client_notification casts it back.
void* id_as_user_data(int32_t callback_id) { return reinterpret_cast<void*>(static_cast<intptr_t>(callback_id)); }

IrvosResearchPoint3D point(const float (&xyz)[3]) { return {xyz[0], xyz[1], xyz[2]}; }

// Tells deliver how to treat a turn it did not get: a kTracker notification is queued once more,
// as kLibrary, while a kLibrary one is dropped. So a notification is requeued at most once.
enum class From { kTracker, kLibrary };

// Null for none. When set, it runs just before the clock is read, and only in kLibrary deliveries,
// which include requeued tracker notifications.
constinit std::atomic<void (*)()> clock_hook{nullptr};

// Takes the notification by value because it writes the time stamp into it. Callbacks get a
// pointer to this copy, which is gone once deliver returns, so a callback that needs the data
// later must copy it.
void deliver(int32_t callback_id, IrvosResearchNotification notification, From from) {
    int64_t now = 0;
    irvos_api_t* const api = library_api();
    if (void (*hook)() = clock_hook.load(); hook != nullptr && from == From::kLibrary) {
        hook();
    }
    if (irvos_system_clock(api, &now) != IRVOS_ERROR_NO_ERROR) {
        // A failed clock read does not stop the delivery. The notification goes out with time
        // stamp 0, whatever the failed call may have left in `now`.
        now = 0;
        log_message(IRVOS_RESEARCH_LOG_LEVEL_ERROR, "Failed to get system time stamp in notification callback!");
    }
    // Set before the wait for the turn, so that wait is not part of the time stamp. A requeued
    // tracker notification is stamped anew on its second pass.
    notification.system_time_stamp = now;
    // This type marks client notifications that notification_from_client has no public type for;
    // they end here, before the turn is taken.
    if (notification.notification_type == IRVOS_RESEARCH_NOTIFICATION_INTERNAL) {
        return;
    }
    if (!stream->turn.take(from == From::kTracker)) {
        // A tracker notification whose pump is being ended goes behind the library's delivery
        // instead; while the library stops, nothing is delivered any more.
        if (from == From::kTracker) {
            try {
                execution_queue([callback_id, notification] { deliver(callback_id, notification, From::kLibrary); });
            } catch (...) {
                // Without memory for the copy it is dropped, like one that cannot be queued.
            }
        }
        return;
    }
    // Made only after take has succeeded, so each give_back matches a take, and the turn is given
    // back even when a callback throws.
    const struct TurnHeld {
        ~TurnHeld() { stream->turn.give_back(); }
    } held;
    stream_deliver(stream->registry, callback_id, [&](stream_callback_t callback, void* user_data) {
        // The registry keeps callbacks of one general type. The cast restores the type the
        // callback had when it was subscribed, which C++ requires before it may be called.
        reinterpret_cast<IrvosResearchNotificationCallback>(callback)(&notification, user_data);
    });
}

// Receiver for notifications the library raises itself. subscribe_item registers it with the
// callback id as key, so the key can go to deliver unchanged.
void on_raised_notification(IrvosResearchNotification* notification, int32_t key) {
    deliver(key, *notification, From::kLibrary);
}

// `format` must hold three %s, filled with address, serial number and status text in that order.
// The temporary strings live long enough, because log_message formats them before it returns.
void log_failure(const char* format, QalvoEyeTracker* eyetracker, IrvosResearchStatus status) {
    log_message(IRVOS_RESEARCH_LOG_LEVEL_ERROR, format, eyetracker_get_address(eyetracker).c_str(),
                eyetracker_get_serial_number(eyetracker).c_str(), convert_status_to_string(status));
}

// Connects both sources for one callback id: first the receiver for the library's own
// notifications, unless the id has one already, then the client subscription. A failure of the
// latter is logged, reported as a stream error and returned, while the receiver stays until it is
// removed by its id.
IrvosResearchStatus subscribe_item(QalvoEyeTracker* eyetracker, irvos_device_t** device, int32_t callback_id) {
    if (!has_internal_notification_callback(callback_id)) {
        add_internal_notification_callback(callback_id, eyetracker, on_raised_notification);
    }
    const IrvosResearchStatus status = convert_vy_error_code(
        irvos_notifications_subscribe(*device, notification_stream_on_client_notification, id_as_user_data(callback_id)));
    if (status != QALVO_STATUS_OK) {
        log_failure("Failed to subscribe to notifications for eye tracker %s (%s) Error: %s", eyetracker, status);
        report_stream_error(eyetracker, status, IRVOS_RESEARCH_STREAM_ERROR_SOURCE_SUBSCRIPTION_NOTIFICATION,
                            "Failed to subscribe to notifications.");
    }
    return status;
}

// Ends only the client's side, which goes by device, so the id is not needed. The receiver for the
// library's own notifications is removed separately, in release_item or
// notification_stream_unsubscribe.
IrvosResearchStatus unsubscribe_item(QalvoEyeTracker* eyetracker, irvos_device_t** device, int32_t) {
    const IrvosResearchStatus status = convert_vy_error_code(irvos_notifications_unsubscribe(*device));
    if (status != QALVO_STATUS_OK) {
        log_failure("Failed to unsubscribe from notifications for eye tracker %s (%s) Error: %s", eyetracker, status);
    }
    return status;
}

void release_item(int32_t callback_id) {
    stream_data_remove(stream->registry, callback_id);
    remove_internal_notification_callback(callback_id);
}

}  // namespace

// Zeroes the whole struct first, so a type that carries no value shows zeros and the time stamp
// stays 0 until deliver sets it. The type starts as internal, and a case that leaves it so makes
// deliver drop the notification.
void notification_from_client(const irvos_notification_t& client, IrvosResearchNotification* notification) {
    std::memset(notification, 0, sizeof *notification);
    uint32_t type = IRVOS_RESEARCH_NOTIFICATION_INTERNAL;
    // Read as a plain number: a type this build does not name is still a value to report.
    int32_t client_type = 0;
    static_assert(sizeof client.type == sizeof client_type);
    std::memcpy(&client_type, &client.type, sizeof client_type);
    switch (client_type) {
        case IRVOS_NOTIFICATION_TYPE_CALIBRATION_STATE_CHANGED:
            // Only state 1 counts as entered; any other number is reported as left.
            type = client.value.state == 1 ? IRVOS_RESEARCH_NOTIFICATION_CALIBRATION_MODE_ENTERED
                                           : IRVOS_RESEARCH_NOTIFICATION_CALIBRATION_MODE_LEFT;
            break;
        // Passes on the type alone, as the number key 7 and face type cases do; the value stays
        // zeroed.
        case IRVOS_NOTIFICATION_TYPE_TRACK_BOX_CHANGED: type = IRVOS_RESEARCH_NOTIFICATION_TRACK_BOX_CHANGED; break;
        case IRVOS_NOTIFICATION_TYPE_DISPLAY_AREA_CHANGED: {
            type = IRVOS_RESEARCH_NOTIFICATION_DISPLAY_AREA_CHANGED;
            const irvos_display_area_t& area = client.value.display_area;
            display_area_convert_coordinates_to_display_area(point(area.top_left_mm_xyz), point(area.bottom_left_mm_xyz),
                                                             point(area.top_right_mm_xyz),
                                                             &notification->value.display_area);
            break;
        }
        case IRVOS_NOTIFICATION_TYPE_FREQUENCY_CHANGED:
            type = IRVOS_RESEARCH_NOTIFICATION_GAZE_OUTPUT_FREQUENCY_CHANGED;
            notification->value.output_frequency = client.value.float_value;
            break;
        case IRVOS_NOTIFICATION_TYPE_NUMBER_KEY_7_CHANGED: type = IRVOS_RESEARCH_NOTIFICATION_NUMBER_KEY_7_CHANGED; break;
        case IRVOS_NOTIFICATION_TYPE_TEXT_KEY_5_CHANGED:
        case IRVOS_NOTIFICATION_TYPE_TEXT_KEY_6_CHANGED:
            type = client_type == IRVOS_NOTIFICATION_TYPE_TEXT_KEY_5_CHANGED ? IRVOS_RESEARCH_NOTIFICATION_TEXT_KEY_5_CHANGED
                                                                             : IRVOS_RESEARCH_NOTIFICATION_TEXT_KEY_6_CHANGED;
            // With equal sizes, the copy below can neither read past the client's text nor write
            // past the notification's.
            static_assert(sizeof notification->value.text == sizeof client.value.text);
            std::memcpy(notification->value.text, client.value.text, sizeof notification->value.text);
            // The client's text ends inside its 512 bytes; the copy ends there whatever arrived.
            notification->value.text[sizeof notification->value.text - 1] = '\0';
            break;
        case IRVOS_NOTIFICATION_TYPE_FACE_TYPE_CHANGED: type = IRVOS_RESEARCH_NOTIFICATION_EYE_TRACKING_MODE_CHANGED; break;
        // These are known but have no public type, so they stay internal and are dropped without
        // the error line that an unknown type gets.
        case IRVOS_NOTIFICATION_TYPE_STREAMS_STATE_CHANGED:
        case IRVOS_NOTIFICATION_TYPE_POWER_SAVE_STATE_CHANGED:
        case IRVOS_NOTIFICATION_TYPE_PAUSED_STATE_CHANGED: break;
        default:
            log_message(IRVOS_RESEARCH_LOG_LEVEL_ERROR, "Unknown notification type (%d) received from veyra!",
                        static_cast<int>(client_type));
            break;
    }
    notification->notification_type = type;
}

// Converts at once, so that the work handed on holds its own copy and does not depend on the
// client's pointer after this call.
void notification_stream_on_client_notification(const irvos_notification_t* client, void* user_data) {
    const auto callback_id = static_cast<int32_t>(reinterpret_cast<intptr_t>(user_data));
    IrvosResearchNotification notification;
    notification_from_client(*client, &notification);
    deliver_after_processing([callback_id, notification] { deliver(callback_id, notification, From::kTracker); });
}

IrvosResearchStatus notification_stream_subscribe(QalvoEyeTracker* eyetracker, IrvosResearchNotificationCallback callback,
                                                  void* user_data) {
    return stream_subscription_add(stream->registry, eyetracker, reinterpret_cast<stream_callback_t>(callback),
                                   subscribe_item, unsubscribe_item, release_item, user_data);
}

IrvosResearchStatus notification_stream_unsubscribe(QalvoEyeTracker* eyetracker,
                                                    IrvosResearchNotificationCallback callback) {
    // Read before the removal, because afterwards the tracker may have no id left to look up.
    const int32_t before = stream_get_callback_id(stream->registry, eyetracker);
    const IrvosResearchStatus status = stream_subscription_remove(
        stream->registry, eyetracker, reinterpret_cast<stream_callback_t>(callback), unsubscribe_item);
    // The receiver goes only when this call ended the tracker's subscription. If the tracker had
    // id 4 and now has none, receiver 4 is removed; if it still has an id, the remaining callbacks
    // need the receiver.
    if (before != kNoCallbackId && stream_get_callback_id(stream->registry, eyetracker) == kNoCallbackId) {
        remove_internal_notification_callback(before);
    }
    return status;
}

void notification_stream_set_clock_hook(void (*hook)()) { clock_hook.store(hook); }

void notification_stream_initialize() {}
// Empties the registry but keeps the stream object, which a later start uses again; that is why
// the start step has nothing to do.
void notification_stream_terminate() { stream_data_clear(stream->registry); }

extern "C" {

IrvosResearchStatus qalvo_subscribe_to_notifications(IrvosResearchEyeTracker eyetracker,
                                                     IrvosResearchNotificationCallback callback, void* user_data) {
    return at_boundary([&]() -> IrvosResearchStatus {
        QalvoEyeTracker* acting = nullptr;
        // The null test of the callback goes into the handle check, so a single call judges both
        // arguments, and `acting` is used only when the answer is OK.
        const IrvosResearchStatus checked = eyetracker_check_handle(eyetracker, callback != nullptr, &acting);
        return checked != QALVO_STATUS_OK ? checked : notification_stream_subscribe(acting, callback, user_data);
    });
}

IrvosResearchStatus qalvo_unsubscribe_from_notifications(IrvosResearchEyeTracker eyetracker,
                                                         IrvosResearchNotificationCallback callback) {
    return at_boundary([&]() -> IrvosResearchStatus {
        QalvoEyeTracker* acting = nullptr;
        const IrvosResearchStatus checked = eyetracker_check_handle(eyetracker, callback != nullptr, &acting);
        return checked != QALVO_STATUS_OK ? checked : notification_stream_unsubscribe(acting, callback);
    });
}

// This stream does not use the registry or the delivery turn above; only the argument check is the
// same.
IrvosResearchStatus qalvo_subscribe_to_external_signal_data(IrvosResearchEyeTracker eyetracker,
                                                            IrvosResearchExternalSignalDataCallback callback,
                                                            void* user_data) {
    return at_boundary([&]() -> IrvosResearchStatus {
        QalvoEyeTracker* acting = nullptr;
        const IrvosResearchStatus checked = eyetracker_check_handle(eyetracker, callback != nullptr, &acting);
        return checked != QALVO_STATUS_OK ? checked : external_signal_stream_subscribe(acting, callback, user_data);
    });
}

IrvosResearchStatus qalvo_unsubscribe_from_external_signal_data(IrvosResearchEyeTracker eyetracker,
                                                                IrvosResearchExternalSignalDataCallback callback) {
    return at_boundary([&]() -> IrvosResearchStatus {
        QalvoEyeTracker* acting = nullptr;
        const IrvosResearchStatus checked = eyetracker_check_handle(eyetracker, callback != nullptr, &acting);
        return checked != QALVO_STATUS_OK ? checked : external_signal_stream_unsubscribe(acting, callback);
    });
}

}  // extern "C"
