// Device-list-change subscriptions: a new subscriber is told, through the event ring, "added" for
// every connected device; the processing thread announces every change to every subscriber.
#include <cstdio>

#include "src/core/sif_lock.h"
#include "vys/src/devmgr/internal/device_manager_types.h"
#include "vys/src/engine_log/engine_log.h"

using irvos::core::SifLock;

namespace irvos::vys {
namespace {

struct Replay {
    devmgr_t* devmgr;
    devmgr_device_list_change_callback_t target;
    size_t written;
};

// The enumeration's receiver: queues one replay event for a connected device.
void queue_replay(const char* url, int64_t timestamp_us, uint32_t /*kind*/, uint32_t readiness, void* context,
                  uint64_t /*handle*/) {
    auto* replay = static_cast<Replay*>(context);
    devmgr_device_event_t event{};
    event.change.kind = PLATMOD_DEVICE_ADDED;
    event.change.readiness = clamped_readiness(readiness);
    event.change.timestamp_us = timestamp_us;
    std::snprintf(event.change.url, sizeof event.change.url, "%s", url);
    event.target = replay->target;
    SifLock lock(replay->devmgr->event_lock);
    replay->devmgr->events.put(event);
    ++replay->written;
}

}  // namespace

}  // namespace irvos::vys

using namespace irvos::vys;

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
    Replay replay{devmgr, callback, 0};
    devmgr_enumerate_devices(devmgr, &queue_replay, &replay, handle);
    if (replay.written > 0) sif_simp_event_signal(devmgr->data_event);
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
    devmgr->list_subscribers.remove_at(static_cast<size_t>(index));
}
