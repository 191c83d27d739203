// Delivery of buffered data to the subscribed callbacks, on the thread that drives the device,
// and the emptying of the buffers.
#pragma once

#include "src/core/device.h"

// Whether any ring that has a subscriber's data kind holds an entry (the custom-stream and
// time-sync rings are not looked at). Takes the buffer lock.
bool data_in_buffer(irvos_device_t* device);

// Lets the tracker read what arrived (the receivers fill the rings), then hands every buffered
// entry to its callback with this thread's callback-in-progress flag set. A failure of the
// reading is returned after the delivery.
device_error_t process_callbacks(irvos_device_t* device);

// The delivery half of process_callbacks: with this thread's callback-in-progress flag set,
// the subscription lock and then the buffer lock held, every ring is drained into its callback
// (or dropped without one). A (un)subscription from another thread waits for it to end.
void deliver_callbacks(irvos_device_t* device);

// Lets the tracker read what arrived, then empties every ring.
void clear_callback_buffers(irvos_device_t* device);
