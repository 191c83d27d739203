// The per-kind callback registry shared by the stream modules.
#include "research/internal/stream_registry.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "research/internal/callback_threads.h"
#include "research/internal/subscriptions.h"

namespace {

// Matches samples to callbacks through a numeric id: adding a tracker's first callback creates a
// record and subscribes the kind with that id, and a delivery later finds the record by it. A
// delivery takes one node at a time under the registry's mutex and is listed as calling until its
// next hand-out or its end. Removing a callback takes the node out first, then uses that list to
// find calls still running and sleeps until one ends. The mutex is released before the
// subscription functions are called and before any sleep.
constinit std::atomic<int32_t> callback_id_counter{0};

// Upper bound of one sleep in stream_subscription_remove. The end of a call wakes the waiter
// earlier; this limit is for changes that notify nobody.
constexpr auto kLookAgain = std::chrono::milliseconds(50);

// The caller holds the registry's mutex and keeps it while using the result: the pointer leads
// into the list and dies with the record.
StreamRecord* find_by_tracker(StreamRegistry& registry, QalvoEyeTracker* eyetracker) {
    for (StreamRecord& record : registry.records) {
        if (record.eyetracker == eyetracker) {
            return &record;
        }
    }
    return nullptr;
}

StreamRecord* find_by_id(StreamRegistry& registry, int32_t callback_id) {
    for (StreamRecord& record : registry.records) {
        if (record.callback_id == callback_id) {
            return &record;
        }
    }
    return nullptr;
}

// Under the registry's mutex.
void ref_meta(StreamMetaData* meta) {
    // Null stands for a callback without meta data, so callers pass a node's field on unchecked.
    if (meta != nullptr) {
        ++meta->references;
    }
}

// Under the registry's mutex; the release function runs when the last reference goes.
void unref_meta(StreamMetaData* meta) {
    // With two references, a node's and a running delivery's, the first drop leaves 1 and returns
    // here; the second reaches 0 and goes on to the release.
    if (meta == nullptr || --meta->references > 0) {
        return;
    }
    // Takes ownership, so the structure itself is deleted after its release function has run, also
    // when there is none. It must therefore come from new.
    const std::unique_ptr<StreamMetaData> owned(meta);
    if (meta->release != nullptr) {
        meta->release(meta->context);
    }
}

// Under the registry's mutex: the delivery's call in progress has ended.
void end_call_locked(StreamRegistry& registry, StreamDelivery& delivery) {
    unref_meta(delivery.meta);
    delivery.meta = nullptr;
    // Null before the first hand-out and after an end already recorded, so a repeated end neither
    // counts nor wakes anyone.
    if (delivery.calling != nullptr) {
        delivery.calling = nullptr;
        delivery.runner.reset();
        registry.calling.remove(&delivery);
        {
            // The count changes under the mutex the waiters sleep with, so a waiter between
            // testing the count and falling asleep cannot miss the change.
            const std::lock_guard ended(registry.call_ended_mutex);
            ++registry.calls_ended;
        }
        registry.call_ended.notify_all();
    }
}

// The delivery calling `callback` of the tracker on a thread the caller may wait for, or null.
const StreamDelivery* called_elsewhere_locked(const StreamRegistry& registry, QalvoEyeTracker* eyetracker,
                                              stream_callback_t callback) {
    // Compares the delivery's own copies of tracker and callback, because the record and node may
    // be erased by now. Both must match: the same function can be registered for several trackers.
    for (const StreamDelivery* delivery : registry.calling) {
        if (delivery->eyetracker == eyetracker && delivery->calling == callback && !must_not_wait_for(delivery->thread)) {
            return delivery;
        }
    }
    return nullptr;
}

// Hands out the newest node older than the delivery's last one.
int hand_out(StreamRegistry& registry, StreamDelivery& delivery, stream_callback_t* callback, void** user_data) {
    const std::lock_guard lock(registry.mutex);
    // Asking for the next callback is what proves that the previous one has returned, so its call
    // ends here, even if nothing more is handed out.
    end_call_locked(registry, delivery);
    StreamRecord* record = find_by_id(registry, delivery.callback_id);
    if (record == nullptr) {
        return 0;
    }
    // Orders fall along the list, so the first one below last_order is next. With nodes 5, 3, 2
    // and 5 just handed out, 3 follows, or 2 if 3 was removed meanwhile. A node added during the
    // delivery gets 6 and is passed over.
    for (const StreamCallbackNode& node : record->nodes) {
        if (node.order >= delivery.last_order) {
            continue;
        }
        delivery.last_order = node.order;
        delivery.eyetracker = record->eyetracker;
        // The node's key is recorded, not the deliver function handed out for meta data, since an
        // unsubscription searches by the key.
        delivery.calling = node.callback;
        delivery.thread = pthread_self();
        delivery.runner = current_callback_thread_record();
        registry.calling.push_back(&delivery);
        if (node.meta != nullptr) {
            // Keeps the context alive during the call, even if the node is removed before the call
            // returns.
            ref_meta(node.meta);
            delivery.meta = node.meta;
            *callback = node.meta->deliver;
            *user_data = node.meta->context;
        } else {
            *callback = node.callback;
            *user_data = node.user_data;
        }
        return 1;
    }
    return 0;
}

}  // namespace

int32_t next_callback_id() { return callback_id_counter.fetch_add(1) + 1; }

IrvosResearchStatus stream_subscription_add_with_meta_data(StreamRegistry& registry, QalvoEyeTracker* eyetracker,
                                                           stream_callback_t callback,
                                                           stream_subscribe_function_t subscribe,
                                                           stream_subscribe_function_t unsubscribe,
                                                           stream_release_function_t release, void* user_data,
                                                           StreamMetaData* meta) {
    if (eyetracker == nullptr || callback == nullptr) {
        const std::lock_guard lock(registry.mutex);
        // Taking a reference before dropping it releases fresh meta data (0, 1, 0) but spares one
        // that a node still holds (1, 2, 1).
        ref_meta(meta);
        unref_meta(meta);
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    int32_t new_id = kNoCallbackId;
    {
        const std::lock_guard lock(registry.mutex);
        StreamRecord* record = find_by_tracker(registry, eyetracker);
        if (record != nullptr) {
            for (const StreamCallbackNode& node : record->nodes) {
                if (node.callback == callback) {
                    // Registered already: no second registration; the new meta data goes at once.
                    ref_meta(meta);
                    unref_meta(meta);
                    return QALVO_STATUS_OK;
                }
            }
        } else {
            new_id = next_callback_id();
            // The record is empty only until the node is added below, under the same lock. Other
            // threads thus find at least one callback in every record.
            registry.records.push_front(StreamRecord{eyetracker, new_id, {}});
            record = &registry.records.front();
        }
        ref_meta(meta);
        record->nodes.push_front(StreamCallbackNode{callback, user_data, meta, registry.next_order++});
    }
    if (new_id == kNoCallbackId) {
        return QALVO_STATUS_OK;
    }
    // Reached only by the call that created the record. The record is already in place, so a
    // sample that arrives at once finds its callback by the id.
    const IrvosResearchStatus added = subscription_add(eyetracker, subscribe, unsubscribe, release, new_id);
    if (added != QALVO_STATUS_OK) {
        // Nothing will ever subscribe the kind: the record goes, and with it the meta data.
        stream_data_remove(registry, new_id);
    }
    return added;
}

IrvosResearchStatus stream_subscription_add(StreamRegistry& registry, QalvoEyeTracker* eyetracker,
                                            stream_callback_t callback, stream_subscribe_function_t subscribe,
                                            stream_subscribe_function_t unsubscribe, stream_release_function_t release,
                                            void* user_data) {
    return stream_subscription_add_with_meta_data(registry, eyetracker, callback, subscribe, unsubscribe, release,
                                                  user_data, nullptr);
}

IrvosResearchStatus stream_subscription_remove(StreamRegistry& registry, QalvoEyeTracker* eyetracker,
                                               stream_callback_t callback, stream_subscribe_function_t unsubscribe) {
    if (eyetracker == nullptr || callback == nullptr) {
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    // Stays false for a tracker without a record too; the answer then also comes from
    // subscription_remove.
    bool tracker_has_callbacks = false;
    {
        const std::lock_guard lock(registry.mutex);
        for (auto record = registry.records.begin(); record != registry.records.end(); ++record) {
            if (record->eyetracker != eyetracker) {
                continue;
            }
            for (auto node = record->nodes.begin(); node != record->nodes.end(); ++node) {
                if (node->callback == callback) {
                    // Drops the node's reference only. A delivery inside this callback holds its
                    // own, so the context lasts until that call ends.
                    unref_meta(node->meta);
                    record->nodes.erase(node);
                    break;
                }
            }
            tracker_has_callbacks = !record->nodes.empty();
            if (!tracker_has_callbacks) {
                registry.records.erase(record);
            }
            break;
        }
    }
    // The stream's end is queued before the wait below: a callback that waits for its tracker
    // meanwhile learns from it that the library waits for its thread.
    const IrvosResearchStatus status =
        tracker_has_callbacks ? QALVO_STATUS_OK : subscription_remove(eyetracker, unsubscribe);
    // No delivery hands the callback out any more; one that did may still be calling it. Looked at
    // again now and then: a thread may become one not to wait for (the library's stop, a circle).
    std::optional<CallbackCallWait> wait;
    for (;;) {
        uint64_t ended = 0;
        pthread_t thread{};
        std::shared_ptr<CallbackThread> runner;
        {
            const std::lock_guard lock(registry.mutex);
            const StreamDelivery* call = called_elsewhere_locked(registry, eyetracker, callback);
            if (call == nullptr) {
                return status;
            }
            // The delivery belongs to the other thread and may vanish once the mutex is released,
            // so what the wait needs is copied out here.
            thread = call->thread;
            runner = call->runner;
            const std::lock_guard ended_lock(registry.call_ended_mutex);
            // Read while the registry's mutex still keeps the found call from ending. If the count
            // is 7 here and the call ends before the sleep below, it is 8 by then and the sleep
            // returns at once.
            ended = registry.calls_ended;
        }
        // The wait object is kept from round to round while the same thread is in the way, and
        // replaced when the call found runs on another one.
        if (!wait.has_value() || pthread_equal(wait->thread(), thread) == 0) {
            wait.reset();
            wait.emplace(thread, std::move(runner), CallbackCallWait::InCircle::kGivesWay);
        }
        // Returns although the callback may still be running; its removal has already taken
        // effect.
        if (wait->must_stop()) {
            return status;
        }
        // Sleeps without the registry's mutex, which the delivering thread needs to end its call.
        // The end of any call of this kind wakes it, hence the new search in each round.
        std::unique_lock ended_lock(registry.call_ended_mutex);
        registry.call_ended.wait_for(ended_lock, kLookAgain, [&] { return registry.calls_ended != ended; });
    }
}

void stream_data_remove(StreamRegistry& registry, int32_t callback_id) {
    const std::lock_guard lock(registry.mutex);
    for (auto record = registry.records.begin(); record != registry.records.end(); ++record) {
        if (record->callback_id == callback_id) {
            for (const StreamCallbackNode& node : record->nodes) {
                // Nodes hold plain pointers, so erasing the record alone would not drop their
                // references.
                unref_meta(node.meta);
            }
            registry.records.erase(record);
            return;
        }
    }
}

// Does not wait for calls in progress. Their deliveries keep their own references and find no
// record at the next hand-out.
void stream_data_clear(StreamRegistry& registry) {
    const std::lock_guard lock(registry.mutex);
    for (const StreamRecord& record : registry.records) {
        for (const StreamCallbackNode& node : record.nodes) {
            unref_meta(node.meta);
        }
    }
    registry.records.clear();
}

int stream_get_first_callback_with_meta(StreamRegistry& registry, StreamDelivery& delivery, int32_t callback_id,
                                        stream_callback_t* callback, void** user_data) {
    delivery.callback_id = callback_id;
    // Lies above every order given out, so the newest node qualifies and a delivery object can
    // start afresh.
    delivery.last_order = UINT64_MAX;
    return hand_out(registry, delivery, callback, user_data);
}

int stream_get_next_callback_with_meta(StreamRegistry& registry, StreamDelivery& delivery,
                                       stream_callback_t* callback, void** user_data) {
    return hand_out(registry, delivery, callback, user_data);
}

void stream_delivery_end(StreamRegistry& registry, StreamDelivery& delivery) {
    const std::lock_guard lock(registry.mutex);
    // Needed when a delivery stops before it was answered 0; after a 0 the call has already ended
    // and this changes nothing.
    end_call_locked(registry, delivery);
}

QalvoEyeTracker* stream_get_callback_eyetracker(StreamRegistry& registry, int32_t callback_id) {
    const std::lock_guard lock(registry.mutex);
    const StreamRecord* record = find_by_id(registry, callback_id);
    return record != nullptr ? record->eyetracker : nullptr;
}

void* stream_get_user_data(StreamRegistry& registry, QalvoEyeTracker* eyetracker, stream_callback_t callback) {
    const std::lock_guard lock(registry.mutex);
    const StreamRecord* record = find_by_tracker(registry, eyetracker);
    if (record != nullptr) {
        for (const StreamCallbackNode& node : record->nodes) {
            if (node.callback == callback) {
                // Gives the pointer passed at registration, also for a node with meta data, whose
                // context is a separate one. Null can mean a null registered or no such callback.
                return node.user_data;
            }
        }
    }
    return nullptr;
}

int32_t stream_get_callback_id(StreamRegistry& registry, QalvoEyeTracker* eyetracker) {
    const std::lock_guard lock(registry.mutex);
    const StreamRecord* record = find_by_tracker(registry, eyetracker);
    return record != nullptr ? record->callback_id : kNoCallbackId;
}

int stream_eyetracker_has_callbacks(StreamRegistry& registry, QalvoEyeTracker* eyetracker) {
    const std::lock_guard lock(registry.mutex);
    // The record's existence is enough, since removing the last callback erases the record too.
    return find_by_tracker(registry, eyetracker) != nullptr ? 1 : 0;
}
