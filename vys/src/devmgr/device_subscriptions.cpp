// Stream subscriptions: per device one subscriber table per stream, the module subscribed while a
// table is not empty (and the device connected), samples queued by the module's callbacks and
// delivered by the processing thread.
#include <array>

#include "src/core/sif_lock.h"
#include "vys/src/devmgr/internal/device_manager_types.h"
#include "vys/src/engine_log/engine_log.h"

using irvos::core::SifLock;

namespace irvos::vys {
namespace {

// Joins subscribers to a device's streams and carries samples from the module to them. Subscribing
// and unsubscribing are templates filled in by one small struct per stream; the first subscriber
// starts the module stream and the last one ends it. Module callbacks put samples into the
// record's rings and signal data_event, after which dispatch_device_data empties the rings and
// calls the subscribers. subscriber_lock guards the tables, device_lock the module's device and
// the running flags, data_lock the rings, and no two of them are held together here. The wanted
// flag links the table side to the module side.
template <typename Function>
const void* address_of(Function function) {
    return reinterpret_cast<const void*>(function);
}

// What differs between the three streams.
struct GazeStream {
    using Callback = devmgr_gaze_point_callback_t;
    // This name and the next two are used only in log messages.
    static constexpr const char* kTable = "gaze_point_subscribers";
    static constexpr const char* kSubscribe = "devmgr_gaze_point_subscribe";
    static constexpr const char* kUnsubscribe = "devmgr_gaze_point_unsubscribe";
    // A format string: unsubscribe passes the subscriber count first and the URL second, so a new
    // wording must keep both in that order.
    static constexpr const char* kNotFound = "Gaze point subscriber could not be found in %zu subscribers for device %s";
    // A subscriber whose module subscription failed stays registered; the stream starts when the
    // module reports the device back (start_waiting_streams).
    static constexpr bool kDropWhenStartFails = false;
    static SubscriberTable<Callback>& table(devmgr_device_t* device) { return device->gaze_subscribers; }
    static StreamState& state(devmgr_device_t* device) { return device->gaze_stream; }
    // The context is the record's own callback_context, through which gaze_point_callback finds
    // the ring to fill.
    static platmod_error_t start(platform_module_device_t* module_device, callback_context_t* context) {
        return platmod_gaze_point_subscribe(module_device, gaze_point_callback, context);
    }
    static platmod_error_t stop(platform_module_device_t* module_device) {
        return platmod_gaze_point_unsubscribe(module_device);
    }
};

// Follows the gaze stream in its rules: a subscriber stays registered when the module refuses the
// start.
struct PresenceStream {
    using Callback = devmgr_user_presence_callback_t;
    static constexpr const char* kTable = "user_presence_subscribers";
    static constexpr const char* kSubscribe = "devmgr_user_presence_subscribe";
    static constexpr const char* kUnsubscribe = "devmgr_user_presence_unsubscribe";
    static constexpr const char* kNotFound =
        "User presence subscriber could not be found in %zu subscribers for device %s";
    static constexpr bool kDropWhenStartFails = false;
    static SubscriberTable<Callback>& table(devmgr_device_t* device) { return device->presence_subscribers; }
    static StreamState& state(devmgr_device_t* device) { return device->presence_stream; }
    static platmod_error_t start(platform_module_device_t* module_device, callback_context_t* context) {
        return platmod_user_presence_subscribe(module_device, user_presence_callback, context);
    }
    static platmod_error_t stop(platform_module_device_t* module_device) {
        return platmod_user_presence_unsubscribe(module_device);
    }
};

// The one stream here that can take a subscriber out again after a failed start, so its callers
// may find themselves unregistered after a false result.
struct HeadPoseStream {
    using Callback = devmgr_head_pose_callback_t;
    static constexpr const char* kTable = "head_pose_subscribers";
    static constexpr const char* kSubscribe = "devmgr_head_pose_subscribe";
    static constexpr const char* kUnsubscribe = "devmgr_head_pose_unsubscribe";
    static constexpr const char* kNotFound = "Head pose subscriber could not be found in %zu subscribers for device %s";
    // A head-pose subscriber whose module subscription failed is taken out again, unless the
    // module only had no connection to start it on (the tracker is away).
    static constexpr bool kDropWhenStartFails = true;
    static SubscriberTable<Callback>& table(devmgr_device_t* device) { return device->head_pose_subscribers; }
    static StreamState& state(devmgr_device_t* device) { return device->head_pose_stream; }
    static platmod_error_t start(platform_module_device_t* module_device, callback_context_t* context) {
        return platmod_head_pose_subscribe(module_device, head_pose_callback, context);
    }
    static platmod_error_t stop(platform_module_device_t* module_device) {
        return platmod_head_pose_unsubscribe(module_device);
    }
};

// Ends the module stream of a table that has just been emptied, unless a subscriber came
// meanwhile (it found the stream running and kept it). `always`: tell the module also when no
// subscription of the manager is on record.
template <typename Stream>
void end_module_stream(devmgr_device_t* device, bool always) {
    // Held over the test and the stop, so no start can slip in between them.
    SifLock lock(device->device_lock);
    StreamState& stream = Stream::state(device);
    // Say A leaves as the last subscriber and B joins before A gets here. B has set wanted again
    // and either found the stream running or will start it, so A leaves it alone. If A gets the
    // lock before B has joined, it stops the stream and B starts a new one.
    if (stream.wanted) return;
    if (device->module_device != nullptr && (always || stream.running)) {
        Stream::stop(device->module_device);  // its result is of no use here
    }
    // Cleared even without a connected device, so the next first subscriber does not take the
    // stream for running.
    stream.running = false;
}

template <typename Stream>
bool subscribe(devmgr_t* devmgr, const char* url, typename Stream::Callback callback, void* context, uint64_t handle) {
    // True means the subscriber is in the table and, if it was the first, that the module stream
    // runs. False does not always mean that it was left out: after a missing connection, and for
    // gaze and presence after any failed start, it stays registered.
    if (devmgr == nullptr) return false;
    const vys_custom_log_t& log = devmgr->log;
    if (url == nullptr || callback == nullptr) {
        VYS_LOG_IN(log, VYS_LOG_LEVEL_ERROR, Stream::kSubscribe, "[FATAL] Invalid parameter url : %p callback : %p",
                   static_cast<const void*>(url), address_of(callback));
        return false;
    }
    devmgr_device_t* device = find_device(devmgr, url);
    if (device == nullptr) {
        VYS_LOG_IN(log, VYS_LOG_LEVEL_WARNING, Stream::kSubscribe, "Device %s could not be found!", url);
        return false;
    }
    // Identity is the whole triple. The same callback and context with handles 1 and 2 make two
    // subscribers, and each gets every sample.
    const Subscriber<typename Stream::Callback> subscriber{callback, context, handle};
    bool first;
    {
        // The search and the append share one hold of the lock, so two equal requests at the same
        // time cannot both get in.
        SifLock lock(device->subscriber_lock);
        auto& table = Stream::table(device);
        const int index = table.find(subscriber);
        if (index >= 0) {
            VYS_LOG_IN(log, VYS_LOG_LEVEL_INFO, Stream::kSubscribe,
                       "Device %s already subscribed to %s! Index : %d Count : %zu", url, Stream::kTable, index,
                       table.size());
            return false;
        }
        // Filled in by append so that the message can name the capacity it asked for.
        size_t wanted = 0;
        if (!table.append(subscriber, &wanted)) {
            VYS_LOG_IN(log, VYS_LOG_LEVEL_ERROR, Stream::kSubscribe, "Allocation failed with %s. Capacity : %zu",
                       Stream::kTable, wanted);
            return false;
        }
        // Set before device_lock is taken below. If the device reconnects in between,
        // start_waiting_streams already sees that the stream is wanted and starts it.
        Stream::state(device).wanted = true;
        // Decided under the lock, so of several subscribers that join an empty table at once only
        // one sees size 1 and goes on to start the module.
        first = table.size() == 1;
    }
    // Later subscribers do not touch the module: starting the stream is left to the first one or
    // to the processing thread.
    if (!first) return true;

    platmod_error_t result;
    {
        // The same lock that start_waiting_streams holds, so the check of running and the start
        // below form one step with respect to the processing thread.
        SifLock lock(device->device_lock);
        if (device->module_device == nullptr) {
            // The subscriber stays: the stream starts when the device connects again.
            VYS_LOG_IN(log, VYS_LOG_LEVEL_WARNING, Stream::kSubscribe, "Device %s not connected!", url);
            return false;
        }
        StreamState& stream = Stream::state(device);
        // Started meanwhile by the processing thread, for this table (the tracker came back).
        if (stream.running) return true;
        // Called with device_lock held and subscriber_lock free, so others can still join or leave
        // the table during the module call.
        result = Stream::start(device->module_device, &device->callback_context);
        stream.running = result == PLATMOD_ERROR_NO_ERROR;
    }
    if (result == PLATMOD_ERROR_NO_ERROR) return true;
    // Only codes up to the connection error are looked up by name; a higher one from a module is
    // logged as unknown.
    VYS_LOG_IN(log, VYS_LOG_LEVEL_WARNING, Stream::kSubscribe, "Device module error %s for device %s",
               result <= PLATMOD_ERROR_CONNECTION_FAILED ? string_from_platmod_error(result) : "Unknown Error", url);
    // A module without a connection to the tracker (it reconnects it and reports it back as a
    // change) is a device not connected: the subscriber stays, as above.
    if (Stream::kDropWhenStartFails && result != PLATMOD_ERROR_CONNECTION_FAILED) {
        bool now_empty;
        {
            SifLock lock(device->subscriber_lock);
            auto& table = Stream::table(device);
            // Searched again because the lock was free during the start: other entries may have
            // moved this one, or an unsubscribe may have removed it already.
            const int index = table.find(subscriber);
            if (index >= 0) table.remove_at(static_cast<size_t>(index));
            now_empty = table.empty();
            // Another subscriber may have joined during the failed start. With two in the table
            // and this one removed, one is left, so wanted stays set and a later change of the
            // device can still start the stream.
            Stream::state(device).wanted = !now_empty;
        }
        // The processing thread may have started the stream for this subscriber meanwhile.
        if (now_empty) end_module_stream<Stream>(device, false);
    }
    return false;
}

template <typename Stream>
void unsubscribe(devmgr_t* devmgr, const char* url, typename Stream::Callback callback, void* context, uint64_t handle) {
    // Takes one subscriber out and stops the module stream if the table becomes empty. Nothing is
    // returned; an unknown subscriber shows only in the log.
    if (devmgr == nullptr) return;
    const vys_custom_log_t& log = devmgr->log;
    if (url == nullptr || callback == nullptr) {
        VYS_LOG_IN(log, VYS_LOG_LEVEL_ERROR, Stream::kUnsubscribe, "[FATAL] Invalid parameter url : %p callback : %p",
                   static_cast<const void*>(url), address_of(callback));
        return;
    }
    devmgr_device_t* device = find_device(devmgr, url);
    if (device == nullptr) {
        VYS_LOG_IN(log, VYS_LOG_LEVEL_WARNING, Stream::kUnsubscribe, "Device %s could not be found!", url);
        return;
    }
    bool found;
    bool now_empty;
    size_t count;
    {
        SifLock lock(device->subscriber_lock);
        auto& table = Stream::table(device);
        // The triple must equal the one given to subscribe; a different handle alone is enough to
        // find nothing.
        const int index = table.find({callback, context, handle});
        found = index >= 0;
        if (found) table.remove_at(static_cast<size_t>(index));
        // Requires that this call removed something. An unknown subscriber on an empty table
        // therefore does not stop the module stream.
        now_empty = found && table.empty();
        if (now_empty) Stream::state(device).wanted = false;
        // Copied under the lock for the message below, which is written after the lock is gone.
        count = table.size();
    }
    // Runs after subscriber_lock is released, since it takes device_lock. With true, the module is
    // told to stop even if the manager has no running stream on record, provided that the device
    // is connected.
    if (now_empty) end_module_stream<Stream>(device, true);
    if (!found) VYS_LOG_IN(log, VYS_LOG_LEVEL_WARNING, Stream::kUnsubscribe, Stream::kNotFound, count, url);
}

}  // namespace

// Called by the module for each gaze sample. It converts and queues the sample and wakes the
// processing thread; no subscriber is called from here.
void gaze_point_callback(const platmod_gaze_point_t* gaze_point, void* context) {
    auto* target = static_cast<callback_context_t*>(context);
    if (target == nullptr || gaze_point == nullptr) return;
    devmgr_device_t* device = target->device;
    {
        SifLock lock(device->data_lock);
        // Validity counts only when it is exactly 1, so 0 and 2 both give false. The coordinates
        // are copied either way, and the subscriber has to look at the flag.
        device->gaze_ring.put({gaze_point->timestamp_us, gaze_point->validity == 1, gaze_point->position_xy[0],
                               gaze_point->position_xy[1]});
    }
    sif_simp_event_signal(target->devmgr->data_event);
}

void user_presence_callback(uint32_t status, int64_t timestamp_us, void* context) {
    auto* target = static_cast<callback_context_t*>(context);
    if (target == nullptr) return;
    devmgr_device_t* device = target->device;
    // Statuses 0 to 2 pass unchanged. A 3 or higher is logged and queued as 0, so the sample and
    // its time are kept and subscribers see only the known range.
    if (status >= 3) {
        VYS_LOG(target->devmgr->log, VYS_LOG_LEVEL_WARNING, "Unexpected presence status = %u at device %s !", status,
                device->url);
        status = 0;
    }
    {
        SifLock lock(device->data_lock);
        device->presence_ring.put({status, timestamp_us});
    }
    sif_simp_event_signal(target->devmgr->data_event);
}

// Called by the module for each head pose. Position has one validity for all three coordinates,
// while rotation has one per axis, so a pose may be valid in part.
void head_pose_callback(const platmod_head_pose_t* head_pose, void* context) {
    auto* target = static_cast<callback_context_t*>(context);
    if (target == nullptr || head_pose == nullptr) return;
    devmgr_device_t* device = target->device;
    // Built before the lock is taken, so data_lock covers only the copy into the ring.
    const devmgr_head_pose_sample_t sample{head_pose->timestamp_us,
                                           head_pose->position_validity == 1,
                                           head_pose->position_xyz[0],
                                           head_pose->position_xyz[1],
                                           head_pose->position_xyz[2],
                                           head_pose->rotation_validity_xyz[0] == 1,
                                           head_pose->rotation_validity_xyz[1] == 1,
                                           head_pose->rotation_validity_xyz[2] == 1,
                                           head_pose->rotation_xyz[0],
                                           head_pose->rotation_xyz[1],
                                           head_pose->rotation_xyz[2]};
    {
        SifLock lock(device->data_lock);
        device->head_pose_ring.put(sample);
    }
    sif_simp_event_signal(target->devmgr->data_event);
}

// Delivers what has been queued for one device. The copied tables live in the record and are
// walked without a lock, so two calls for the same device must not overlap; the processing thread
// is the one place to call it from.
void dispatch_device_data(devmgr_t* /*devmgr*/, devmgr_device_t* device) {
    // Each array is as large as its ring, so a full ring fits in one go.
    std::array<devmgr_gaze_point_sample_t, GazeRing::kCapacity> gaze;
    std::array<devmgr_presence_sample_t, PresenceRing::kCapacity> presence;
    std::array<devmgr_head_pose_sample_t, HeadPoseRing::kCapacity> head_pose;
    size_t gaze_count, presence_count, head_pose_count;
    {
        // All three rings are emptied under one short hold, so module callbacks wait only for the
        // copying and not for the subscribers.
        SifLock lock(device->data_lock);
        gaze_count = device->gaze_ring.take(gaze);
        presence_count = device->presence_ring.take(presence);
        head_pose_count = device->head_pose_ring.take(head_pose);
    }
    // Leaves early when nothing was queued, which saves copying three tables for an idle device.
    if (gaze_count + presence_count + head_pose_count == 0) return;
    {
        // The tables are copied after the samples are taken. Someone who joins or leaves while the
        // calls below run changes the live table, and that counts from the next batch.
        SifLock lock(device->subscriber_lock);
        device->gaze_copy.copy_from(device->gaze_subscribers);
        device->presence_copy.copy_from(device->presence_subscribers);
        device->head_pose_copy.copy_from(device->head_pose_subscribers);
    }
    // Every subscriber gets one sample before the next sample is sent: two samples and three
    // subscribers make six calls, the first three with sample 0.
    for (size_t i = 0; i < gaze_count; ++i) {
        for (const auto& subscriber : device->gaze_copy) subscriber.callback(&gaze[i], subscriber.context, subscriber.handle);
    }
    // Streams are delivered one after the other, gaze first, then presence, then head pose. Across
    // streams the time stamps may therefore step back within one batch.
    for (size_t i = 0; i < presence_count; ++i) {
        for (const auto& subscriber : device->presence_copy) {
            subscriber.callback(presence[i].status, presence[i].timestamp_us, subscriber.context, subscriber.handle);
        }
    }
    // The sample lies in a local array, so the pointer is good only during the call; a subscriber
    // that needs it later must copy it.
    for (size_t i = 0; i < head_pose_count; ++i) {
        for (const auto& subscriber : device->head_pose_copy) {
            subscriber.callback(&head_pose[i], subscriber.context, subscriber.handle);
        }
    }
}

}  // namespace irvos::vys

using namespace irvos::vys;

// The C functions from here on only choose the stream struct. The compiler checks the callback
// type against it, so a gaze callback cannot end up in another stream's table.
extern "C" bool devmgr_gaze_point_subscribe(devmgr_t* devmgr, const char* url, devmgr_gaze_point_callback_t callback,
                                            void* context, uint64_t handle) {
    return subscribe<GazeStream>(devmgr, url, callback, context, handle);
}
extern "C" bool devmgr_user_presence_subscribe(devmgr_t* devmgr, const char* url,
                                               devmgr_user_presence_callback_t callback, void* context,
                                               uint64_t handle) {
    return subscribe<PresenceStream>(devmgr, url, callback, context, handle);
}
// Unlike the two above, a refused start may also remove the subscriber, unless the module reported
// a failed connection.
extern "C" bool devmgr_head_pose_subscribe(devmgr_t* devmgr, const char* url, devmgr_head_pose_callback_t callback,
                                           void* context, uint64_t handle) {
    return subscribe<HeadPoseStream>(devmgr, url, callback, context, handle);
}
// Takes the same callback, context and handle as the subscription. Leaving is allowed while the
// device is away, as the record and its table are still there.
extern "C" void devmgr_gaze_point_unsubscribe(devmgr_t* devmgr, const char* url, devmgr_gaze_point_callback_t callback,
                                              void* context, uint64_t handle) {
    unsubscribe<GazeStream>(devmgr, url, callback, context, handle);
}
extern "C" void devmgr_user_presence_unsubscribe(devmgr_t* devmgr, const char* url,
                                                 devmgr_user_presence_callback_t callback, void* context,
                                                 uint64_t handle) {
    unsubscribe<PresenceStream>(devmgr, url, callback, context, handle);
}
extern "C" void devmgr_head_pose_unsubscribe(devmgr_t* devmgr, const char* url, devmgr_head_pose_callback_t callback,
                                             void* context, uint64_t handle) {
    unsubscribe<HeadPoseStream>(devmgr, url, callback, context, handle);
}
