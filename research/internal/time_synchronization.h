// Time synchronisation and clock mapping: per tracker a ring of time-synchronisation packages (each
// the shortest of a few round trips), collected fast at first and then at growing intervals, a
// linear clock model fitted over the ring by least squares, and a blend of the previous and the new
// model for half an interval after each switch. Also the wrong-order check of the gaze streams and
// the time-synchronisation data stream.
#pragma once

#include <cstdint>
#include <vector>

#include "research/irvos_research.h"
#include "src/api/irvos.h"

struct QalvoEyeTracker;

// Sets one option from its text: 10 for an unknown name; a text that does not parse leaves the
// option as it is (0); a value the clock model cannot work with (a ring or call count below 1, an
// interval below 1 ms, a multiplier that is not a finite positive number) answers 10 and the option
// keeps its value.
IrvosResearchStatus time_synchronization_set_global_option(const char* name, const char* value);
// Every option back to its default.
void time_synchronization_reset_global_options();

// On the task thread when the pump starts: a fresh state, then the initial synchronisations.
IrvosResearchStatus time_synchronization_eyetracker_initialize(QalvoEyeTracker* eyetracker, irvos_device_t* device);
// One synchronisation step: a new package when the interval has passed.
IrvosResearchStatus time_synchronization_eyetracker_synchronize(QalvoEyeTracker* eyetracker);
// The system time stamp of `device_time_stamp`, or `fallback` while the model cannot tell.
int64_t time_synchronization_calculate_system_time_stamp(QalvoEyeTracker* eyetracker, int64_t device_time_stamp,
                                                         int64_t fallback);
void time_synchronization_eyetracker_terminate(QalvoEyeTracker* eyetracker);

// Wrong-order states of the gaze-kind subscriptions.
void time_synchronization_gaze_time_stamps_add(int32_t callback_id, QalvoEyeTracker* eyetracker);
void time_synchronization_gaze_time_stamps_remove(int32_t callback_id);
// 1 (and a debug log line) when either stamp is below the last one of the subscription.
int time_synchronization_gaze_time_stamps_are_in_wrong_order(int32_t callback_id, int64_t device_time_stamp,
                                                             int64_t system_time_stamp);

// The time-synchronisation data stream.
IrvosResearchStatus time_synchronization_data_stream_subscribe(QalvoEyeTracker* eyetracker,
                                                               IrvosResearchTimeSynchronizationDataCallback callback,
                                                               void* user_data);
IrvosResearchStatus time_synchronization_data_stream_unsubscribe(QalvoEyeTracker* eyetracker,
                                                                 IrvosResearchTimeSynchronizationDataCallback callback);
// Queues the package for the tracker's delivery thread, which hands the packages out in order.
void time_synchronization_data_call_callbacks(QalvoEyeTracker* eyetracker,
                                              const IrvosResearchTimeSynchronizationData& package);

// What a synchronisation uses of the world; tests put fakes in.
struct TimeSynchronizationHooks {
    irvos_error_t (*round_trip)(irvos_device_t* device, irvos_timesync_data_t* data);
    int64_t (*now_ms)();  // a monotonic clock in milliseconds
    void (*sleep_ms)(int64_t milliseconds);
};
TimeSynchronizationHooks time_synchronization_default_hooks();
void time_synchronization_set_hooks(const TimeSynchronizationHooks& hooks);

// A copy of the tracker's package ring and its current interval in milliseconds (empty and 0 with no
// state), for tests.
std::vector<IrvosResearchTimeSynchronizationData> time_synchronization_get_ring(QalvoEyeTracker* eyetracker,
                                                                                uint64_t* interval_ms);
