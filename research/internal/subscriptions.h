// Subscriber items and stream pumps: per tracker, one item per stream kind in use (what gets
// subscribed again after a reconnection), the thread that drives the client runtime's callbacks, and
// the periodic time synchronisation while that thread runs. Items are worked on only on the
// tracker's task thread, in the order the work was queued.
#pragma once

#include <functional>
#include <utility>

#include "research/internal/eyetracker.h"
#include "research/internal/stream_registry.h"

// Queues, without waiting, the item's registration and then its subscription (which connects the
// tracker and starts the pump); 1 when the work cannot be queued.
IrvosResearchStatus subscription_add(QalvoEyeTracker* eyetracker, stream_subscribe_function_t subscribe,
                                     stream_subscribe_function_t unsubscribe, stream_release_function_t release,
                                     int32_t callback_id);
// Queues, without waiting, the item's unsubscription and removal; the tracker's last item stops the
// pump and the periodic synchronisation. 1 when the work cannot be queued.
IrvosResearchStatus subscription_remove(QalvoEyeTracker* eyetracker, stream_subscribe_function_t unsubscribe);

// Called on the tracker's task thread after a device was opened.
void subscription_subscribe_all(QalvoEyeTracker* eyetracker, irvos_device_t* device);
// Called on the tracker's task thread to close the device: ends its subscriptions, then destroys
// the device and sets the field to null; the client runtime's result of the destruction. Nothing
// happens (0) for a null device.
irvos_error_t subscription_destroy_context(QalvoEyeTracker* eyetracker, irvos_device_t** device);
// Called when the tracker object ends: every item's release function, then the items go.
void subscription_destroy(QalvoEyeTracker* eyetracker);

// The pump thread of a tracker (stream_pump.cpp): 10 for a null tracker or device; a running pump
// of the tracker is stopped first; 1 when no thread can be started.
IrvosResearchStatus stream_pump_start(QalvoEyeTracker* eyetracker, irvos_device_t* device);
// Stops and joins the tracker's pump; 0 also when none runs.
IrvosResearchStatus stream_pump_stop(QalvoEyeTracker* eyetracker);
// Whether the caller is a pump thread inside the client runtime's processing.
bool pump_is_processing();
// Queues a delivery for the end of the pump thread's processing.
void defer_delivery(std::function<void()> delivery);
// Called from a client runtime callback: on a pump thread the program's callbacks then run once the
// client runtime's processing has returned, with none of its locks held; elsewhere at once. Without
// memory for it the delivery is dropped, like a sample the client runtime's ring dropped.
template <typename Delivery>
void deliver_after_processing(Delivery&& delivery) {
    if (!pump_is_processing()) {
        delivery();
        return;
    }
    try {
        defer_delivery(std::function<void()>(std::forward<Delivery>(delivery)));
    } catch (...) {
    }
}
// Whether a pump runs for the tracker (tests).
bool stream_pump_is_running(QalvoEyeTracker* eyetracker);
// Whether the tracker has subscriber items and a periodic synchronisation (tests).
bool subscription_has_items(QalvoEyeTracker* eyetracker);
bool subscription_has_periodic_synchronization(QalvoEyeTracker* eyetracker);
