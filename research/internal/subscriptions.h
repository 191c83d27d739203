// What the tracker objects ask of the subscriptions of their streams: subscribing them again on a
// new device, ending them when the device goes, and releasing them when the tracker goes.
#pragma once

#include "research/internal/eyetracker.h"

// Called on the tracker's task thread after a device was opened.
void subscription_subscribe_all(QalvoEyeTracker* eyetracker, irvos_device_t* device);
// Called on the tracker's task thread to close the device: ends its subscriptions, then destroys
// the device and sets the field to null; the client runtime's result of the destruction. Nothing
// happens (0) for a null device.
irvos_error_t subscription_destroy_context(QalvoEyeTracker* eyetracker, irvos_device_t** device);
// Called when the tracker object ends.
void subscription_destroy(QalvoEyeTracker* eyetracker);
