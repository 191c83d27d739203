// The gaze and head-mounted gaze data streams: client runtime samples as research samples on the
// system clock of the tracker's clock model, out-of-order samples dropped, invalid groups as NaN.
#pragma once

#include "research/qalvo.h"
#include "src/api/irvos.h"

IrvosResearchStatus gaze_data_stream_subscribe(QalvoEyeTracker* eyetracker, QalvoGazeDataCallback callback,
                                               void* user_data, const QalvoCallbackKey* key);
IrvosResearchStatus gaze_data_stream_unsubscribe(QalvoEyeTracker* eyetracker, void (*callback)(void));
IrvosResearchStatus hmd_gaze_data_stream_subscribe(QalvoEyeTracker* eyetracker, QalvoHMDGazeDataCallback callback,
                                                   void* user_data, const QalvoCallbackKey* key);
IrvosResearchStatus hmd_gaze_data_stream_unsubscribe(QalvoEyeTracker* eyetracker, void (*callback)(void));

// The conversions, on their own for tests: groups whose validity is not 1 become quiet NaN; the
// system time stamp is left to the caller.
void gaze_data_from_client(const irvos_gaze_data_t& client, QalvoGazeData* sample);
void hmd_gaze_data_from_client(const irvos_wearable_data_t& client, QalvoHMDGazeData* sample);
// The public layouts.
void gaze_data_to_public(const QalvoGazeData& sample, IrvosResearchGazeData* data);
void hmd_gaze_data_to_public(const QalvoHMDGazeData& sample, IrvosResearchHMDGazeData* data);
