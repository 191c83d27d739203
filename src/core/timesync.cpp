// The time-sync receiver and the choice of the clock offset.
#include "src/core/timesync.h"

#include "src/core/monotonic_clock.h"
#include "src/core/receivers.h"
#include "src/core/sif_lock.h"

// The caller must hold the buffer lock, as receive_timesync_data does, because the ring and the
// clock offset are changed here.
void add_timesync_sample(irvos_device_t* device, const tracker_timesync_t& sample) {
    // A rejected sample still counts as a synchronisation for the 30-second schedule.
    device->last_timesync_us = irvos::core::monotonic_us();
    const int64_t round_trip = sample.system_response_time_us - sample.system_request_time_us;
    // The earlier clock offset stays in force when a sample is dropped here.
    if (round_trip > kMaximumRoundTripUs) return;
    // The tracker's reading is matched to the middle of the round trip: request 1000, response
    // 1400 and tracker time 700 give 1200 - 700 = 500.
    const int64_t offset =
        (sample.system_request_time_us + sample.system_response_time_us) / 2 - sample.tracker_time_us;
    auto& ring = device->timesync;
    ring.push({sample.system_request_time_us, sample.system_response_time_us, round_trip, sample.tracker_time_us,
               offset});

    int64_t best_weight = round_trip;
    int64_t chosen = offset;
    const int64_t newest_response = sample.system_response_time_us;
    // Walks from the newest entry back to the oldest, so the first one beyond the horizon ends the
    // search.
    for (int32_t i = ring.previous(ring.write);; i = ring.previous(i)) {
        const irvos::core::TimesyncEntry& entry = ring.slots[i];
        const int64_t age = newest_response - entry.response_us;
        if (age > kTimesyncHorizonUs) break;
        // An entry 45,000 us old with an 800 us round trip weighs (1 + 1) * 800 = 1600, so it
        // beats a new sample of 1700 but not one of 1500.
        const int64_t weight = (age / kTimesyncAgeStepUs + 1) * entry.round_trip_us;
        if (weight < best_weight) {
            best_weight = weight;
            chosen = entry.offset_us;
        }
        if (i == ring.read) break;
    }
    device->clock_offset_us = chosen;
}

int receive_timesync_data(void* user_data, tracker_timesync_t* data) {
    auto* device = static_cast<irvos_device_t*>(user_data);
    irvos::core::SifLock lock(device->buffer_lock);
    add_timesync_sample(device, *data);
    return 1;
}

tracker_error_t synchronise_clock(irvos_device_t* device, tracker_t* tracker) {
    tracker_timesync_t sample{};
    const tracker_error_t synced = tracker_timesync(tracker, &sample);
    // Locked only after the round trip, since receive_timesync_data takes the same lock to store
    // the sample.
    irvos::core::SifLock lock(device->buffer_lock);
    device->last_timesync_us = irvos::core::monotonic_us();
    return synced;
}
