// The subscriber items of the trackers and what starts and stops their stream pumps.
#include "research/internal/subscriptions.h"

#include <list>
#include <memory>
#include <mutex>
#include <new>

#include "research/internal/logging.h"
#include "research/internal/modules.h"
#include "research/internal/no_destructor.h"
#include "research/internal/status.h"
#include "research/internal/stream_errors.h"
#include "research/internal/time_synchronization.h"

using irvos::research::NoDestructor;

namespace {

// Keeps a record per eye tracker of the streams in use, and runs the stream pump and a periodic
// time synchronisation for as long as they are needed. Adding and removing a stream each queue two
// pieces of work, which find their record again when they run. Being registered and being
// subscribed are separate states: closing the device clears only the second, so opening it again
// can subscribe what is still registered. The first piece of an addition creates the record, and
// removing the last item or ending the tracker takes it out.
constexpr uint32_t kTimeSynchronizationPeriodMs = 100;

// Two items with the same unsubscribe function count as the same stream, whatever their
// callback_id. The subscribed flag is true only after subscribe returned QALVO_STATUS_OK, and it
// decides whether unsubscribe is called later.
struct SubscriberItem {
    stream_subscribe_function_t subscribe;
    stream_subscribe_function_t unsubscribe;  // also the key of the item
    stream_release_function_t release;
    int32_t callback_id;
    bool subscribed = false;
};

struct TrackerSubscriptions {
    QalvoEyeTracker* eyetracker;
    // Result of the latest synchronisation, kept so that a lasting failure is reported once and
    // not on every period.
    IrvosResearchStatus last_time_synchronization_status = QALVO_STATUS_OK;
    // Null when no periodic call was added, which can be the case even while pump_started is true.
    PeriodicCall* time_synchronization = nullptr;
    bool pump_started = false;
    std::list<SubscriberItem> items;
};

// A record is worked on only on its tracker's task thread (and by subscription_destroy when the
// tracker ends); the mutex guards the list itself, which every tracker shares.
struct AllSubscriptions {
    std::mutex mutex;
    std::list<std::unique_ptr<TrackerSubscriptions>> list;
};
NoDestructor<AllSubscriptions> eyetracker_subscriptions;

// The pointer stays usable after the lock is released: the list holds owning pointers, so adding
// or erasing other trackers' records doesn't move this one. It ends when the record is taken out
// and freed, or when subscription_terminate clears the list.
TrackerSubscriptions* find_record(QalvoEyeTracker* eyetracker) {
    const std::lock_guard lock(eyetracker_subscriptions->mutex);
    for (const auto& record : eyetracker_subscriptions->list) {
        if (record->eyetracker == eyetracker) {
            return record.get();
        }
    }
    return nullptr;
}

// Hands ownership to the caller, so the record is freed after the mutex is released and can still
// be used for stopping the pump. Null when the tracker has no record.
std::unique_ptr<TrackerSubscriptions> take_record(QalvoEyeTracker* eyetracker) {
    const std::lock_guard lock(eyetracker_subscriptions->mutex);
    for (auto record = eyetracker_subscriptions->list.begin(); record != eyetracker_subscriptions->list.end(); ++record) {
        if ((*record)->eyetracker == eyetracker) {
            std::unique_ptr<TrackerSubscriptions> taken = std::move(*record);
            eyetracker_subscriptions->list.erase(record);
            return taken;
        }
    }
    return nullptr;
}

// Takes no lock, so register_item can call it while holding the mutex. A null record gives null,
// which lets callers pass the result of find_record straight in.
SubscriberItem* find_item(TrackerSubscriptions* record, stream_subscribe_function_t unsubscribe) {
    if (record == nullptr) {
        return nullptr;
    }
    for (SubscriberItem& item : record->items) {
        if (item.unsubscribe == unsubscribe) {
            return &item;
        }
    }
    return nullptr;
}

IrvosResearchStatus time_synchronize(QalvoEyeTracker* eyetracker, irvos_device_t**, void* data) {
    auto* record = static_cast<TrackerSubscriptions*>(data);
    const IrvosResearchStatus status = time_synchronization_eyetracker_synchronize(eyetracker);
    // Reports only a change to a failure. For the results OK, A, A, B, OK, A, with A and B two
    // different errors, the second, fourth and sixth are reported.
    if (status != record->last_time_synchronization_status && status != QALVO_STATUS_OK) {
        log_message(IRVOS_RESEARCH_LOG_LEVEL_ERROR, "Failed to time synchronize eye tracker %s (%s) Error: %s",
                    eyetracker_get_address(eyetracker).c_str(), eyetracker_get_serial_number(eyetracker).c_str(),
                    convert_status_to_string(status));
        report_stream_error(eyetracker, status, IRVOS_RESEARCH_STREAM_ERROR_SOURCE_STREAM_PUMP,
                            "Failed to synchronize time stamps!");
    }
    record->last_time_synchronization_status = status;
    return status;
}

// On the task thread.
void start_stream_pump(QalvoEyeTracker* eyetracker, irvos_device_t* device, TrackerSubscriptions* record) {
    // A failure here leaves out the periodic call but not the pump, which is started below in
    // either case.
    const IrvosResearchStatus status = time_synchronization_eyetracker_initialize(eyetracker, device);
    if (status != QALVO_STATUS_OK) {
        log_message(IRVOS_RESEARCH_LOG_LEVEL_ERROR,
                    "Failed to initialize time synchronization for eye tracker %s (%s) Error: %s",
                    eyetracker_get_address(eyetracker).c_str(), eyetracker_get_serial_number(eyetracker).c_str(),
                    convert_status_to_string(status));
        report_stream_error(eyetracker, status, IRVOS_RESEARCH_STREAM_ERROR_SOURCE_STREAM_PUMP,
                            "Failed to initialize time synchronization!");
    } else {
        // Forgets the failure of an earlier pump run, so the same error is reported again if it
        // comes back.
        record->last_time_synchronization_status = QALVO_STATUS_OK;
        // The record itself is the data of the call, so it must outlive the call: stop_stream_pump
        // has to run before the record is freed.
        if (eyetracker_periodic_call_add(eyetracker, time_synchronize, record, kTimeSynchronizationPeriodMs,
                                         &record->time_synchronization) != QALVO_STATUS_OK) {
            // Keeps stop_stream_pump from removing a call that was never added.
            record->time_synchronization = nullptr;
            log_message(IRVOS_RESEARCH_LOG_LEVEL_ERROR, "Failed to start time synchronization thread for eye tracker %s (%s)",
                        eyetracker_get_address(eyetracker).c_str(), eyetracker_get_serial_number(eyetracker).c_str());
        }
    }
    stream_pump_start(eyetracker, device);
    record->pump_started = true;
}

// On the task thread.
void stop_stream_pump(QalvoEyeTracker* eyetracker, TrackerSubscriptions* record) {
    stream_pump_stop(eyetracker);
    if (record->time_synchronization != nullptr) {
        eyetracker_periodic_call_remove(eyetracker, record->time_synchronization);
        record->time_synchronization = nullptr;
    }
    record->pump_started = false;
}

// Heap copy of the arguments, since the work runs after the queuing function may have returned.
// The function that runs it takes ownership and frees it on every path.
struct ItemWork {
    QalvoEyeTracker* eyetracker;
    SubscriberItem item;
};

// Task thread, first piece of subscription_add.
IrvosResearchStatus register_item(void* data) {
    const std::unique_ptr<ItemWork> work(static_cast<ItemWork*>(data));
    // Held to the end, so a new record never shows in the list without its item. find_record can't
    // be used below: it would lock the same non-recursive mutex again.
    const std::lock_guard lock(eyetracker_subscriptions->mutex);
    TrackerSubscriptions* record = nullptr;
    for (const auto& each : eyetracker_subscriptions->list) {
        if (each->eyetracker == work->eyetracker) {
            record = each.get();
        }
    }
    if (record == nullptr) {
        eyetracker_subscriptions->list.push_back(std::make_unique<TrackerSubscriptions>());
        record = eyetracker_subscriptions->list.back().get();
        record->eyetracker = work->eyetracker;
    }
    // A duplicate is dropped without an error: the first item stays, with its own callback_id and
    // subscribed flag.
    if (find_item(record, work->item.unsubscribe) == nullptr) {
        record->items.push_back(work->item);
    }
    return QALVO_STATUS_OK;
}

// Task thread, second piece of subscription_add: connects the tracker first.
IrvosResearchStatus subscribe_item(void* data) {
    const std::unique_ptr<ItemWork> work(static_cast<ItemWork*>(data));
    QalvoEyeTracker* eyetracker = work->eyetracker;
    if (ensure_connected(eyetracker) != QALVO_STATUS_OK) {
        return QALVO_STATUS_OK;  // subscribed when the device is opened (subscription_subscribe_all)
    }
    // Looked up only after connecting, because opening the device can run
    // subscription_subscribe_all. The checks of pump_started and subscribed below then keep the
    // pump from being started twice and the item from being subscribed twice.
    TrackerSubscriptions* record = find_record(eyetracker);
    if (record == nullptr) {
        return QALVO_STATUS_OK;
    }
    if (!record->pump_started) {
        start_stream_pump(eyetracker, eyetracker->device, record);
    }
    // Uses the registered item and not the copy in the work, whose subscribed flag is false from
    // the start and is not updated.
    SubscriberItem* item = find_item(record, work->item.unsubscribe);
    if (item != nullptr && !item->subscribed && eyetracker->device != nullptr) {
        // After a failure the flag stays false, so the next subscription_subscribe_all tries this
        // item again.
        item->subscribed = item->subscribe(eyetracker, &eyetracker->device, item->callback_id) == QALVO_STATUS_OK;
    }
    return QALVO_STATUS_OK;
}

// Task thread, first piece of subscription_remove.
IrvosResearchStatus unsubscribe_item(void* data) {
    const std::unique_ptr<ItemWork> work(static_cast<ItemWork*>(data));
    QalvoEyeTracker* eyetracker = work->eyetracker;
    SubscriberItem* item = find_item(find_record(eyetracker), work->item.unsubscribe);
    // The flag is already false if the device was closed in the meantime, so unsubscribe is not
    // called for a destroyed device.
    if (item != nullptr && item->subscribed) {
        item->unsubscribe(eyetracker, &eyetracker->device, item->callback_id);
        item->subscribed = false;
    }
    return QALVO_STATUS_OK;
}

// Task thread, second piece of subscription_remove.
IrvosResearchStatus remove_item(void* data) {
    const std::unique_ptr<ItemWork> work(static_cast<ItemWork*>(data));
    QalvoEyeTracker* eyetracker = work->eyetracker;
    TrackerSubscriptions* record = find_record(eyetracker);
    if (record == nullptr) {
        return QALVO_STATUS_OK;
    }
    record->items.remove_if([&](const SubscriberItem& item) { return item.unsubscribe == work->item.unsubscribe; });
    if (record->items.empty()) {
        // Owns the record until the end of this block, past stop_stream_pump, which still reads
        // and writes it.
        const std::unique_ptr<TrackerSubscriptions> ending = take_record(eyetracker);
        stop_stream_pump(eyetracker, ending.get());
    }
    return QALVO_STATUS_OK;
}

}  // namespace

void subscription_initialize() {}

// Only frees the records: no unsubscribe or release function is called here.
void subscription_terminate() {
    const std::lock_guard lock(eyetracker_subscriptions->mutex);
    eyetracker_subscriptions->list.clear();
}

IrvosResearchStatus subscription_add(QalvoEyeTracker* eyetracker, stream_subscribe_function_t subscribe,
                                     stream_subscribe_function_t unsubscribe, stream_release_function_t release,
                                     int32_t callback_id) {
    const SubscriberItem item{subscribe, unsubscribe, release, callback_id, false};
    // Both pieces are allocated before either is queued, so running out of memory leaves nothing
    // half done.
    std::unique_ptr<ItemWork> registration(new (std::nothrow) ItemWork{eyetracker, item});
    std::unique_ptr<ItemWork> subscription(new (std::nothrow) ItemWork{eyetracker, item});
    if (registration == nullptr || subscription == nullptr) {
        return QALVO_STATUS_FATAL_ERROR;
    }
    if (eyetracker_call_no_context(eyetracker, register_item, registration.get(), false) != QALVO_STATUS_OK) {
        return QALVO_STATUS_FATAL_ERROR;
    }
    registration.release();  // freed by register_item
    // A failure to queue this piece still returns QALVO_STATUS_OK: the registration is queued, and
    // the item is subscribed when the device is next opened.
    if (eyetracker_call_no_context(eyetracker, subscribe_item, subscription.get(), false) == QALVO_STATUS_OK) {
        subscription.release();  // freed by subscribe_item
    }
    return QALVO_STATUS_OK;
}

IrvosResearchStatus subscription_remove(QalvoEyeTracker* eyetracker, stream_subscribe_function_t unsubscribe) {
    // Only the unsubscribe function matters here, as the key; the other fields are placeholders
    // that neither piece reads.
    const SubscriberItem key{nullptr, unsubscribe, nullptr, 0};
    std::unique_ptr<ItemWork> unsubscription(new (std::nothrow) ItemWork{eyetracker, key});
    std::unique_ptr<ItemWork> removal(new (std::nothrow) ItemWork{eyetracker, key});
    if (unsubscription == nullptr || removal == nullptr) {
        return QALVO_STATUS_FATAL_ERROR;
    }
    if (eyetracker_call_no_context(eyetracker, unsubscribe_item, unsubscription.get(), false) != QALVO_STATUS_OK) {
        return QALVO_STATUS_FATAL_ERROR;
    }
    unsubscription.release();  // freed by unsubscribe_item
    // If this fails, the unsubscription is already queued but the item stays registered, so a
    // later subscription_subscribe_all subscribes it again.
    if (eyetracker_call_no_context(eyetracker, remove_item, removal.get(), false) != QALVO_STATUS_OK) {
        return QALVO_STATUS_FATAL_ERROR;
    }
    removal.release();  // freed by remove_item
    return QALVO_STATUS_OK;
}

void subscription_subscribe_all(QalvoEyeTracker* eyetracker, irvos_device_t* device) {
    TrackerSubscriptions* record = find_record(eyetracker);
    if (record == nullptr || device == nullptr) {
        return;
    }
    // After a reconnection the flags are all false, because subscription_destroy_context cleared
    // them. Items that are already subscribed are skipped, so calling this again does no harm to
    // them.
    for (SubscriberItem& item : record->items) {
        if (!item.subscribed) {
            item.subscribed = item.subscribe(eyetracker, &eyetracker->device, item.callback_id) == QALVO_STATUS_OK;
        }
    }
    if (!record->pump_started) {
        eyetracker_set_status(eyetracker, QALVO_STATUS_OK);
        start_stream_pump(eyetracker, device, record);
    }
}

irvos_error_t subscription_destroy_context(QalvoEyeTracker* eyetracker, irvos_device_t** device) {
    if (device == nullptr || *device == nullptr) {
        return IRVOS_ERROR_NO_ERROR;
    }
    // The record and its items stay in the list with their flags cleared; they are what
    // subscription_subscribe_all works from after a reconnection.
    if (TrackerSubscriptions* record = find_record(eyetracker); record != nullptr) {
        for (SubscriberItem& item : record->items) {
            if (item.subscribed) {
                item.unsubscribe(eyetracker, device, item.callback_id);
                item.subscribed = false;
            }
        }
        // Comes before the destruction, because the pump was started with this device and stopping
        // it joins its thread.
        stop_stream_pump(eyetracker, record);
    }
    // The field becomes null whatever the result, so a second call returns at the check above.
    const irvos_error_t destroyed = irvos_device_destroy(*device);
    *device = nullptr;
    return destroyed;
}

void subscription_destroy(QalvoEyeTracker* eyetracker) {
    // Taken out first, so the release functions run without the mutex held and lookups no longer
    // find the tracker.
    const std::unique_ptr<TrackerSubscriptions> record = take_record(eyetracker);
    if (record != nullptr) {
        for (const SubscriberItem& item : record->items) {
            item.release(item.callback_id);
        }
        stop_stream_pump(eyetracker, record.get());
    }
    // Runs even without a record.
    time_synchronization_eyetracker_terminate(eyetracker);
}

// A record stands for at least one item: register_item adds both under one lock, and remove_item
// takes the record out with its last item.
bool subscription_has_items(QalvoEyeTracker* eyetracker) { return find_record(eyetracker) != nullptr; }

bool subscription_has_periodic_synchronization(QalvoEyeTracker* eyetracker) {
    // Held while the field is read, so take_record can't hand the record to an owner that frees it
    // in between.
    const std::lock_guard lock(eyetracker_subscriptions->mutex);
    for (const auto& record : eyetracker_subscriptions->list) {
        if (record->eyetracker == eyetracker) {
            return record->time_synchronization != nullptr;
        }
    }
    return false;
}
