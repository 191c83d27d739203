// Time synchronisation: each reply of the tracker's time-synchronisation channel gives one
// sample of the offset between the tracker's clock and the module's system clock. Samples whose
// round trip is short are kept in a ring, and the offset in use is that of the sample with the
// smallest round trip, an older sample's round trip counting once more for every started 30 ms
// of its age, so a slightly slower but fresh sample wins over an old fast one.
#include "vys/src/platform_module_morv/module_context.h"

namespace irvos::platmod {
namespace {

constexpr int64_t kLongestRoundTripUs = 6'000;
constexpr int64_t kOldestSampleUs = 30'000'000;
constexpr int64_t kAgeStepUs = 30'000;

uint32_t step(uint32_t index) { return (index + 1) % kTimesyncSlots; }
uint32_t step_back(uint32_t index) { return (index + kTimesyncSlots - 1) % kTimesyncSlots; }

// The offset of the best sample, starting from the newest one (just written at `newest`).
int64_t choose_offset(const platmod_device_t* record, uint32_t newest) {
    const TimesyncSample& latest = record->timesync[newest];
    int64_t best = latest.round_trip_us;
    int64_t offset = latest.offset_us;
    for (uint32_t i = newest;; i = step_back(i)) {
        const TimesyncSample& sample = record->timesync[i];
        const int64_t age = latest.response_us - sample.response_us;
        // Older than 30 s, or taken before the system clock was set back: out of date.
        if (age > kOldestSampleUs || age < 0) break;
        const int64_t weight = (age / kAgeStepUs + 1) * sample.round_trip_us;
        if (weight < best) {  // on equal weight the newer sample stays
            best = weight;
            offset = sample.offset_us;
        }
        if (i == record->timesync_tail) break;
    }
    return offset;
}

}  // namespace

// The tracker library requires 1 for a time-synchronisation reply.
int receive_timesync_data(void* context, tracker_timesync_t* data) {
    auto* record = static_cast<platmod_device_t*>(context);
    if (record == nullptr) return 0;
    if (data == nullptr) return 1;
    const int64_t request = data->system_request_time_us;
    const int64_t response = data->system_response_time_us;
    // A rejected reply postpones the next burst as well.
    record->last_timesync_reply_us = monotonic_us();
    const int64_t round_trip = response - request;
    if (round_trip > kLongestRoundTripUs) return 1;

    const int64_t offset = (request + response) / 2 - data->tracker_time_us;
    const uint32_t written = record->timesync_head;
    record->timesync[written] = {request, response, round_trip, data->tracker_time_us, offset};
    record->timesync_head = step(written);
    if (record->timesync_head == record->timesync_tail) record->timesync_tail = step(record->timesync_tail);
    record->clock_offset_us.store(choose_offset(record, written), std::memory_order_relaxed);
    return 1;
}

}  // namespace irvos::platmod
