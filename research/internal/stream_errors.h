// Stream errors: failures of a tracker's subscriptions, and errors the program reports itself,
// handed on the execution thread to every stream-error subscriber of a tracker with the same
// address.
#pragma once

#include "research/irvos_research.h"

// On the tracker's task thread, waiting: puts the subscription first; 1 when that cannot be
// queued.
IrvosResearchStatus add_stream_error_callback(QalvoEyeTracker* eyetracker, IrvosResearchStreamErrorCallback callback,
                                              void* user_data);
// On the tracker's task thread, waiting: removes the first subscription whose tracker has the
// same address and whose callback is `callback`; 0 also when none matched. Then, on the caller's
// thread, waits until that callback no longer runs for the address on another thread.
IrvosResearchStatus remove_stream_error_callback(QalvoEyeTracker* eyetracker, IrvosResearchStreamErrorCallback callback);
// Forgets every subscription (a call in progress ends on its own).
void clear_stream_error_callbacks();

// Queues the error with the current system time stamp and the tracker's address and serial
// number as they are now; dropped when it cannot be queued.
void report_stream_error(QalvoEyeTracker* eyetracker, IrvosResearchStatus status, int32_t source, const char* message);
