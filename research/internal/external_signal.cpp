// The external signal stream: sync-port events with their change type. While a tracker has external
// signal callbacks the stream keeps a notification callback of its own on that tracker, through
// which it learns of a restored connection.
#include <list>
#include <mutex>

#include "research/internal/logging.h"
#include "research/internal/modules.h"
#include "research/internal/no_destructor.h"
#include "research/internal/notification_stream.h"
#include "research/internal/status.h"
#include "research/internal/stream_errors.h"
#include "research/internal/stream_registry.h"
#include "research/internal/subscriptions.h"
#include "research/internal/time_synchronization.h"
#include "src/api/irvos_advanced.h"

using irvos::research::NoDestructor;

// The record crosses to the program's callbacks by pointer, so its layout is pinned at compile
// time: two time stamps at 0 and 8, the value at 16, the change type at 20, 24 bytes in all.
static_assert(sizeof(IrvosResearchExternalSignalData) == 24);
static_assert(offsetof(IrvosResearchExternalSignalData, device_time_stamp) == 0);
static_assert(offsetof(IrvosResearchExternalSignalData, system_time_stamp) == 8);
static_assert(offsetof(IrvosResearchExternalSignalData, value) == 16);
static_assert(offsetof(IrvosResearchExternalSignalData, change_type) == 20);

namespace {

// One entry stands for one tracker's notification subscription, however many external signal
// callbacks the tracker has.
struct Entry {
    QalvoEyeTracker* eyetracker;
    int32_t callback_id;  // 0 until the client subscription is made
    // What the next sync-port event reports as its change type. It is used up by that one event
    // and then falls back to the value-changed type.
    uint32_t pending_change_type;
};

struct ExternalSignalStream {
    StreamRegistry registry;
    // Held while a tracker's notification subscription is made or ended, so that the two never
    // cross. Taken before entries_mutex.
    std::recursive_mutex changes_mutex;
    // Guards the entries only: the notification callback takes it, and ending that callback's
    // subscription waits for it to return.
    std::recursive_mutex entries_mutex;
    std::list<Entry> entries;  // newest first
};
NoDestructor<ExternalSignalStream> stream;

// The caller holds entries_mutex, and keeps it as long as it uses the result: erasing the entry
// frees what the pointer refers to.
Entry* find_entry(QalvoEyeTracker* eyetracker) {
    for (Entry& entry : stream->entries) {
        if (entry.eyetracker == eyetracker) {
            return &entry;
        }
    }
    return nullptr;
}

// The user data is the tracker itself. A restored connection is only marked here, and the next
// sync-port event carries the mark to the program. Several restorations before that event leave
// one mark, which also replaces an initial-value mark not yet reported. Without an entry, as
// before it is added or after it is erased, the notification changes nothing.
void on_notification(IrvosResearchNotification* notification, void* user_data) {
    if (notification->notification_type != IRVOS_RESEARCH_NOTIFICATION_CONNECTION_RESTORED) {
        return;
    }
    const std::lock_guard lock(stream->entries_mutex);
    if (Entry* entry = find_entry(static_cast<QalvoEyeTracker*>(user_data)); entry != nullptr) {
        entry->pending_change_type = IRVOS_RESEARCH_EXTERNAL_SIGNAL_CONNECTION_RESTORED;
    }
}

void end_notification_subscription_when_unused(QalvoEyeTracker* eyetracker) {
    if (eyetracker == nullptr) {
        return;
    }
    // Held from the check to the unsubscribing, so that no other thread makes a new notification
    // subscription for this tracker in between.
    const std::lock_guard changes(stream->changes_mutex);
    if (stream_eyetracker_has_callbacks(stream->registry, eyetracker) != 0) {
        return;
    }
    bool had_entry = false;
    {
        const std::lock_guard lock(stream->entries_mutex);
        for (auto it = stream->entries.begin(); it != stream->entries.end(); ++it) {
            if (it->eyetracker == eyetracker) {
                stream->entries.erase(it);
                had_entry = true;
                break;
            }
        }
    }
    // Only the call that erased the entry ends the subscription, so a repeated call for the same
    // tracker does nothing. By now entries_mutex is released, which the unsubscribing needs.
    if (had_entry) {
        notification_stream_unsubscribe(eyetracker, on_notification);
    }
}

// The user data is a callback id rather than a pointer, so an event that arrives after its
// registration has gone finds no tracker and is dropped.
void on_syncport(uint32_t value, int64_t device_time_stamp, int64_t system_time_stamp, void* user_data) {
    const auto callback_id = static_cast<int32_t>(reinterpret_cast<intptr_t>(user_data));
    QalvoEyeTracker* eyetracker = stream_get_callback_eyetracker(stream->registry, callback_id);
    if (eyetracker == nullptr) {
        return;
    }
    IrvosResearchExternalSignalData data{};
    data.device_time_stamp = device_time_stamp;
    data.system_time_stamp =
        time_synchronization_calculate_system_time_stamp(eyetracker, device_time_stamp, system_time_stamp);
    data.value = value;
    data.change_type = IRVOS_RESEARCH_EXTERNAL_SIGNAL_VALUE_CHANGED;
    {
        // Takes the pending type and resets it under one lock, so a mark is reported once. After a
        // new subscription the first event reports the initial value and the second a changed
        // value; after a restored connection one event reports that, and the following ones are
        // changed values again.
        const std::lock_guard lock(stream->entries_mutex);
        for (Entry& entry : stream->entries) {
            if (entry.callback_id == callback_id) {
                data.change_type = entry.pending_change_type;
                entry.pending_change_type = IRVOS_RESEARCH_EXTERNAL_SIGNAL_VALUE_CHANGED;
                break;
            }
        }
    }
    // The id and the record are captured by value, because this function's locals are gone once it
    // returns. The lambda is mutable since the callbacks take a pointer to a record that is not
    // const.
    deliver_after_processing([callback_id, data]() mutable {
        stream_deliver(stream->registry, callback_id, [&](stream_callback_t callback, void* callback_user_data) {
            reinterpret_cast<IrvosResearchExternalSignalDataCallback>(callback)(&data, callback_user_data);
        });
    });
}

// The format needs exactly three %s, in the order address, serial number, status text.
void log_failure(const char* format, QalvoEyeTracker* eyetracker, IrvosResearchStatus status) {
    log_message(IRVOS_RESEARCH_LOG_LEVEL_ERROR, format, eyetracker_get_address(eyetracker).c_str(),
                eyetracker_get_serial_number(eyetracker).c_str(), convert_status_to_string(status));
}

IrvosResearchStatus subscribe_item(QalvoEyeTracker* eyetracker, irvos_device_t** device, int32_t callback_id) {
    {
        // The id is stored before the client subscription is made: an event may arrive at once,
        // and on_syncport finds the entry by this id. Stored later, the first event could go out
        // as a changed value instead of the initial one.
        const std::lock_guard lock(stream->entries_mutex);
        if (Entry* entry = find_entry(eyetracker); entry != nullptr) {
            entry->callback_id = callback_id;
        }
    }
    const IrvosResearchStatus status = convert_vy_error_code(
        irvos_digital_syncport_subscribe(*device, on_syncport, reinterpret_cast<void*>(static_cast<intptr_t>(callback_id))));
    if (status != QALVO_STATUS_OK) {
        log_failure("Failed to subscribe to external signal for eye tracker %s (%s) Error: %s", eyetracker, status);
        report_stream_error(eyetracker, status, IRVOS_RESEARCH_STREAM_ERROR_SOURCE_SUBSCRIPTION_EXTERNAL_SIGNAL,
                            "Failed to subscribe to external signal.");
    }
    return status;
}

// The client call needs only the device, so the id is unused. A failure is logged and returned,
// but unlike a failed subscription it raises no stream error.
IrvosResearchStatus unsubscribe_item(QalvoEyeTracker* eyetracker, irvos_device_t** device, int32_t) {
    const IrvosResearchStatus status = convert_vy_error_code(irvos_digital_syncport_unsubscribe(*device));
    if (status != QALVO_STATUS_OK) {
        log_failure("Failed to unsubscribe from external signal for eye tracker %s (%s) Error: %s", eyetracker, status);
    }
    return status;
}

// The order matters: the tracker is looked up while the id is still registered, and the
// registration is removed before the check, which would otherwise still count this callback.
void release_item(int32_t callback_id) {
    QalvoEyeTracker* eyetracker = stream_get_callback_eyetracker(stream->registry, callback_id);
    stream_data_remove(stream->registry, callback_id);
    end_notification_subscription_when_unused(eyetracker);
}

}  // namespace

IrvosResearchStatus external_signal_stream_subscribe(QalvoEyeTracker* eyetracker,
                                                     IrvosResearchExternalSignalDataCallback callback, void* user_data) {
    if (eyetracker == nullptr || callback == nullptr) {
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    {
        // Keeps two first subscribers of one tracker from both finding no entry and subscribing to
        // its notifications twice.
        const std::lock_guard changes(stream->changes_mutex);
        bool known = false;
        {
            const std::lock_guard lock(stream->entries_mutex);
            known = find_entry(eyetracker) != nullptr;
        }
        if (!known) {
            const IrvosResearchStatus status = notification_stream_subscribe(eyetracker, on_notification, eyetracker);
            if (status != QALVO_STATUS_OK) {
                return status;
            }
            const std::lock_guard lock(stream->entries_mutex);
            // Added only after the notification subscription succeeded, and before the registry
            // runs subscribe_item, which fills in the id that is 0 here.
            stream->entries.push_front({eyetracker, 0, IRVOS_RESEARCH_EXTERNAL_SIGNAL_INITIAL_VALUE});
        }
    }
    const IrvosResearchStatus status =
        stream_subscription_add(stream->registry, eyetracker, reinterpret_cast<stream_callback_t>(callback),
                                subscribe_item, unsubscribe_item, release_item, user_data);
    // A failure may leave the tracker without callbacks, and then the entry made above must go
    // again. If other callbacks remain, the entry stays.
    if (status != QALVO_STATUS_OK) {
        end_notification_subscription_when_unused(eyetracker);
    }
    return status;
}

// The returned status is that of removing the callback; the cleanup after it runs whether or not
// the removal succeeded.
IrvosResearchStatus external_signal_stream_unsubscribe(QalvoEyeTracker* eyetracker,
                                                       IrvosResearchExternalSignalDataCallback callback) {
    const IrvosResearchStatus status = stream_subscription_remove(
        stream->registry, eyetracker, reinterpret_cast<stream_callback_t>(callback), unsubscribe_item);
    end_notification_subscription_when_unused(eyetracker);
    return status;
}

bool external_signal_stream_has_notification_entry(QalvoEyeTracker* eyetracker) {
    const std::lock_guard lock(stream->entries_mutex);
    return find_entry(eyetracker) != nullptr;
}

void external_signal_stream_initialize() {}
void external_signal_stream_terminate() {
    stream_data_clear(stream->registry);
    const std::lock_guard lock(stream->entries_mutex);
    // A notification that still arrives finds no entry and has no effect.
    stream->entries.clear();
}
