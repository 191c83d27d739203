// The device manager's thread, "devmgr processing_thread": applies the queued device changes to
// the table, announces them to the device-list subscribers and hands every record's queued
// samples to its stream subscribers.
#include "src/core/sif_lock.h"
#include "vys/src/devmgr/internal/device_manager_types.h"

using irvos::core::SifLock;

namespace irvos::vys {
namespace {

// Applies one change to the table; the kind it is announced as.
uint32_t apply(devmgr_t* devmgr, const devmgr_device_event_t& event) {
    switch (event.change.kind) {
        case PLATMOD_DEVICE_REMOVED:
            reset_device(devmgr, event);
            return DEVMGR_DEVICE_REMOVED;
        case PLATMOD_DEVICE_CHANGED:
            update_device_readiness(devmgr, event);
            return DEVMGR_DEVICE_CHANGED;
        case PLATMOD_DEVICE_ADDED:
            if (devmgr_device_t* known = find_device(devmgr, event.change.url)) {
                restart_after_reconnect(devmgr, known, event);
            } else {
                add_device(devmgr, event);
            }
            return DEVMGR_DEVICE_ADDED;
        default:
            return DEVMGR_DEVICE_CHANGED;
    }
}

// Tells the subscribers of `target` (every one when there is none) of one change.
void announce(devmgr_t* devmgr, devmgr_device_list_change_callback_t target, const char* url, int64_t timestamp_us,
              uint32_t kind, uint32_t readiness) {
    for (const auto& subscriber : devmgr->list_subscriber_copy) {
        if (target != nullptr && subscriber.callback != target) continue;
        subscriber.callback(url, timestamp_us, kind, readiness, subscriber.context, subscriber.handle);
    }
}

void announce(devmgr_t* devmgr, const devmgr_device_event_t& event, uint32_t kind) {
    announce(devmgr, nullptr, event.change.url, event.change.timestamp_us, kind,
             clamped_readiness(event.change.readiness));
}

// "Added" for every device connected now, to the subscribers of one waiting target.
void replay(devmgr_t* devmgr, devmgr_device_list_change_callback_t target) {
    struct Replay {
        devmgr_t* devmgr;
        devmgr_device_list_change_callback_t target;
    } context{devmgr, target};
    devmgr_enumerate_devices(
        devmgr,
        [](const char* url, int64_t timestamp_us, uint32_t kind, uint32_t readiness, void* replay, uint64_t) {
            const auto* r = static_cast<const Replay*>(replay);
            announce(r->devmgr, r->target, url, timestamp_us, kind, clamped_readiness(readiness));
        },
        &context, 0);
}

void pass(devmgr_t* devmgr) {
    size_t count;
    size_t replays;
    {
        SifLock lock(devmgr->event_lock);
        count = devmgr->events.take(devmgr->event_copy);
        replays = devmgr->replay_targets.take(devmgr->replay_copy);
    }
    {
        SifLock lock(devmgr->list_subscriber_lock);
        devmgr->list_subscriber_copy.copy_from(devmgr->list_subscribers);
    }
    // The replays tell of the table before this pass's changes, which follow them: a subscriber
    // hears the changes after the state they change.
    for (size_t i = 0; i < replays; ++i) replay(devmgr, devmgr->replay_copy[i]);
    for (size_t i = 0; i < count; ++i) {
        const devmgr_device_event_t& event = devmgr->event_copy[i];
        announce(devmgr, event, apply(devmgr, event));
    }

    devmgr_device_t* device;
    {
        SifLock lock(devmgr->list_lock);
        device = devmgr->devices;
    }
    while (device != nullptr) {
        dispatch_device_data(devmgr, device);
        SifLock lock(device->device_lock);
        device = device->next;
    }
}

}  // namespace

int devmgr_processing_thread_proc(sif_thread* /*thread*/, const char* /*name*/, void* context) {
    auto* devmgr = static_cast<devmgr_t*>(context);
    for (;;) {
        // A look at the exit event that keeps its signal until the look.
        if (sif_simp_event_timedwait(devmgr->exit_event, 0, 1) == 0) break;
        // Signals that came while the previous pass ran are forgotten: what they announced is
        // taken by this pass at the next signal or at the latest after the wait.
        sif_simp_event_timedwait(devmgr->data_event, 1, kProcessingWaitUs);
        pass(devmgr);
    }
    return 0;
}

}  // namespace irvos::vys
