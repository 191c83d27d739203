// The notification stream (the tracker's notifications and the library's own, both handed to the
// same callbacks of a tracker, one delivery at a time) and the external signal stream (sync-port
// events with a change type that marks the first sample after subscribing and after a reconnection).
#pragma once

#include "research/internal/eyetracker.h"
#include "research/irvos_research.h"
#include "src/api/irvos.h"

IrvosResearchStatus notification_stream_subscribe(QalvoEyeTracker* eyetracker, IrvosResearchNotificationCallback callback,
                                                  void* user_data);
IrvosResearchStatus notification_stream_unsubscribe(QalvoEyeTracker* eyetracker,
                                                    IrvosResearchNotificationCallback callback);
// The research record of a client notification (zeroed first); type 11 for those never delivered.
void notification_from_client(const irvos_notification_t& client, IrvosResearchNotification* notification);
// The client runtime's notification callback (user data: the callback id); tests call it directly.
void notification_stream_on_client_notification(const irvos_notification_t* client, void* user_data);
// Tests: called on the execution thread by each delivery of a library notification, after it took the
// library's API context and before it reads that context's clock; null for none.
void notification_stream_set_clock_hook(void (*hook)());

IrvosResearchStatus external_signal_stream_subscribe(QalvoEyeTracker* eyetracker,
                                                     IrvosResearchExternalSignalDataCallback callback, void* user_data);
IrvosResearchStatus external_signal_stream_unsubscribe(QalvoEyeTracker* eyetracker,
                                                       IrvosResearchExternalSignalDataCallback callback);
// Whether the external signal stream keeps its own notification subscription for the tracker.
bool external_signal_stream_has_notification_entry(QalvoEyeTracker* eyetracker);
