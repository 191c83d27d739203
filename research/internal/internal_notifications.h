// Notifications that the library raises itself (connection lost and restored, calibration mode,
// output frequency), handed on the execution thread to the receiver that the tracker's
// notification subscription registered, keyed by that subscription's callback id.
#pragma once

#include <cstdint>

#include "research/irvos_research.h"

typedef void (*internal_notification_callback_t)(IrvosResearchNotification* notification, int32_t key);

// 1 when `key` has a receiver already; else puts one first and answers 0.
IrvosResearchStatus add_internal_notification_callback(int32_t key, QalvoEyeTracker* eyetracker,
                                                       internal_notification_callback_t callback);
bool has_internal_notification_callback(int32_t key);
// Removes the first receiver with that key.
void remove_internal_notification_callback(int32_t key);
void clear_internal_notification_callbacks();

// Queues a copy for the first receiver of the tracker; without one it is dropped at delivery.
void report_notification(QalvoEyeTracker* eyetracker, const IrvosResearchNotification& notification);
