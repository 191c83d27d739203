// Device-list-change subscriptions: a new subscriber's callback waits for the processing thread,
// which tells its subscribers "added" for every connected device before it announces the next
// changes to every subscriber.
#include "src/core/sif_lock.h"
#include "vys/src/devmgr/internal/device_manager_types.h"
#include "vys/src/engine_log/engine_log.h"

using irvos::core::SifLock;

using namespace irvos::vys;

// Adds and removes the callbacks that are told about device list changes. Subscribing stores the
// callback, context and handle under list_subscriber_lock, then queues the callback for its replay
// under event_lock, and finally signals data_event. Unsubscribing looks up the same three values
// and removes that entry under list_subscriber_lock. The two locks are taken one after the other
// and never held together here.
extern "C" bool devmgr_device_list_changes_subscribe(devmgr_t* devmgr, devmgr_device_list_change_callback_t callback,
                                                     void* context, uint64_t handle) {
    if (devmgr == nullptr) return false;
    if (callback == nullptr) {
        VYS_LOG(devmgr->log, VYS_LOG_LEVEL_ERROR, "[FATAL] Invalid parameter callback : %p",
                reinterpret_cast<const void*>(callback));
        return false;
    }
    {
        SifLock lock(devmgr->list_subscriber_lock);
        const Subscriber<devmgr_device_list_change_callback_t> subscriber{callback, context, handle};
        const int index = devmgr->list_subscribers.find(subscriber);
        // A repeated subscription is refused and leaves the existing entry as it was.
        if (index >= 0) {
            VYS_LOG(devmgr->log, VYS_LOG_LEVEL_INFO, "Device list changes already has been subscribed %d in %zu", index,
                    devmgr->list_subscribers.size());
            return false;
        }
        size_t wanted = 0;
        if (!devmgr->list_subscribers.append(subscriber, &wanted)) {
            VYS_LOG(devmgr->log, VYS_LOG_LEVEL_ERROR,
                    "Allocation failed on device_list_changes_subscribers! Capacity : %zu", wanted);
            return false;
        }
    }
    bool waiting;
    {
        SifLock lock(devmgr->event_lock);
        waiting = devmgr->replay_targets.add(callback);
    }
    // A full replay queue costs the subscriber only its replay: it stays on the list and the call
    // still returns true.
    if (!waiting) {
        VYS_LOG(devmgr->log, VYS_LOG_LEVEL_ERROR, "Device list replays are full! Capacity : %zu", kReplayTargets);
    }
    // Signalled last, so that a thread woken by it finds both the subscriber and its replay
    // request in place.
    sif_simp_event_signal(devmgr->data_event);
    return true;
}

extern "C" void devmgr_device_list_changes_unsubscribe(devmgr_t* devmgr, devmgr_device_list_change_callback_t callback,
                                                       void* context, uint64_t handle) {
    if (devmgr == nullptr) return;
    SifLock lock(devmgr->list_subscriber_lock);
    const int index = devmgr->list_subscribers.find({callback, context, handle});
    if (index < 0) {
        VYS_LOG(devmgr->log, VYS_LOG_LEVEL_INFO, "Device list subscriber could not be found in %zu subscriber!",
                devmgr->list_subscribers.size());
        return;
    }
    // The index is valid only while the lock from the lookup is still held.
    devmgr->list_subscribers.remove_at(static_cast<size_t>(index));
}
