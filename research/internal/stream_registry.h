// The callback registry of one stream kind: per tracker the program's callbacks (newest first) and
// the callback id that the client runtime's callback carries as its user data, so that a sample can
// be handed to every callback of its tracker. Callbacks are always called with no registry lock held,
// so a callback may unsubscribe itself or others.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "research/internal/callback_threads.h"
#include "research/irvos_research.h"
#include "src/api/irvos.h"

struct QalvoEyeTracker;

// A stream's callback, stored without its record type; each stream module casts it back.
typedef void (*stream_callback_t)(void);

// Subscriber item functions of a stream kind (run on the tracker's task thread).
typedef IrvosResearchStatus (*stream_subscribe_function_t)(QalvoEyeTracker* eyetracker, irvos_device_t** device,
                                                           int32_t callback_id);
typedef void (*stream_release_function_t)(int32_t callback_id);

// Optional per-callback data: the delivery function called in place of the node's callback, and a
// release function run with the context when the last reference goes.
struct StreamMetaData {
    int32_t references = 0;  // guarded by the registry's mutex
    stream_callback_t deliver = nullptr;
    void (*release)(void* context) = nullptr;
    void* context = nullptr;
};

struct StreamCallbackNode {
    stream_callback_t callback;
    void* user_data;
    StreamMetaData* meta;
    uint64_t order;  // registration order; newer nodes have larger values
};

struct StreamRecord {
    QalvoEyeTracker* eyetracker;
    int32_t callback_id;
    std::list<StreamCallbackNode> nodes;  // newest first
};

// Where one delivery stands: each delivery keeps its own, so deliveries from two threads never move
// each other's place.
struct StreamDelivery {
    int32_t callback_id = -1;
    uint64_t last_order = UINT64_MAX;  // the node last handed out; nodes below it come next
    StreamMetaData* meta = nullptr;    // the reference the last hand-out took, if any
    // The call in progress: the tracker and the callback (the node's key) last handed out, on the
    // delivering thread; null while none is.
    QalvoEyeTracker* eyetracker = nullptr;
    stream_callback_t calling = nullptr;
    pthread_t thread{};
    std::shared_ptr<CallbackThread> runner;  // the delivering thread's record, null for another thread
};

struct StreamRegistry {
    std::recursive_mutex mutex;
    std::list<StreamRecord> records;  // newest first; guarded by mutex
    uint64_t next_order = 1;          // guarded by mutex
    // Deliveries with a call in progress: an unsubscription returns only once its callback no
    // longer runs on another thread.
    std::list<const StreamDelivery*> calling;  // guarded by mutex
    // The wake-up of those waiting for a call to end; taken after `mutex`.
    std::mutex call_ended_mutex;
    std::condition_variable call_ended;
    uint64_t calls_ended = 0;  // guarded by call_ended_mutex
};

inline constexpr int32_t kNoCallbackId = -1;

// Registers `callback` for the tracker: 10 for a null tracker or callback; 0 when the callback is
// registered already or joins other callbacks of the tracker; for the tracker's first callback the
// answer of subscription_add with a new callback id (on failure nothing stays registered). The
// registry owns `meta` from the call on: it is released when its last reference goes, at once when
// it is not kept (10, a duplicate, a failure).
IrvosResearchStatus stream_subscription_add_with_meta_data(StreamRegistry& registry, QalvoEyeTracker* eyetracker,
                                                           stream_callback_t callback,
                                                           stream_subscribe_function_t subscribe,
                                                           stream_subscribe_function_t unsubscribe,
                                                           stream_release_function_t release, void* user_data,
                                                           StreamMetaData* meta);
IrvosResearchStatus stream_subscription_add(StreamRegistry& registry, QalvoEyeTracker* eyetracker,
                                            stream_callback_t callback, stream_subscribe_function_t subscribe,
                                            stream_subscribe_function_t unsubscribe, stream_release_function_t release,
                                            void* user_data);
// Removes `callback`, then waits until no call of it runs on another thread, as CallbackCallWait
// allows (a call on the caller's own thread, or on the thread running the library's stop, is not
// waited for; in a circle of unsubscriptions this one gives way); when the tracker has no callback
// left, the answer of subscription_remove.
IrvosResearchStatus stream_subscription_remove(StreamRegistry& registry, QalvoEyeTracker* eyetracker,
                                               stream_callback_t callback, stream_subscribe_function_t unsubscribe);
// Drops the record of `callback_id` with all its callbacks.
void stream_data_remove(StreamRegistry& registry, int32_t callback_id);
// Drops every record (library stop).
void stream_data_clear(StreamRegistry& registry);

// Hands out the newest callback (1) or none (0); a callback with meta data hands out its delivery
// function and the context, and holds a reference until the next hand-out or stream_delivery_end.
int stream_get_first_callback_with_meta(StreamRegistry& registry, StreamDelivery& delivery, int32_t callback_id,
                                        stream_callback_t* callback, void** user_data);
// The next older callback still registered; callbacks removed meanwhile are skipped.
int stream_get_next_callback_with_meta(StreamRegistry& registry, StreamDelivery& delivery,
                                       stream_callback_t* callback, void** user_data);
// Drops the reference of the last hand-out.
void stream_delivery_end(StreamRegistry& registry, StreamDelivery& delivery);

// Calls `call(callback, user_data)` for every callback of the id, newest first.
template <typename Call>
void stream_deliver(StreamRegistry& registry, int32_t callback_id, Call&& call) {
    StreamDelivery delivery;
    stream_callback_t callback = nullptr;
    void* user_data = nullptr;
    for (int more = stream_get_first_callback_with_meta(registry, delivery, callback_id, &callback, &user_data);
         more != 0; more = stream_get_next_callback_with_meta(registry, delivery, &callback, &user_data)) {
        call(callback, user_data);
    }
    stream_delivery_end(registry, delivery);
}

QalvoEyeTracker* stream_get_callback_eyetracker(StreamRegistry& registry, int32_t callback_id);
void* stream_get_user_data(StreamRegistry& registry, QalvoEyeTracker* eyetracker, stream_callback_t callback);
int32_t stream_get_callback_id(StreamRegistry& registry, QalvoEyeTracker* eyetracker);
int stream_eyetracker_has_callbacks(StreamRegistry& registry, QalvoEyeTracker* eyetracker);

// One counter for every stream kind: 1, 2, ...; never reused.
int32_t next_callback_id();
