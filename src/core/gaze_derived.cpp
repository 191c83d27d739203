// The gaze-derived presence estimate and sync-port events.
#include "src/core/gaze_derived.h"

#include "src/core/stream_records.h"

namespace {

// Derives presence and sync-port events from gaze samples and queues them in the device's rings.
// For presence, look_back walks the gaze ring from the newest sample and gathers counts and times
// in a Window, whose ratios and span then decide whether change_presence runs. Sync-port events
// need only the newest sample and the last value kept in the device. Both entry points rely on the
// caller holding the buffer lock and having already written the sample to the ring.
struct Window {
    int32_t samples = 0;
    int32_t left_valid = 0;
    int32_t right_valid = 0;
    int64_t span_us = 0;           // newest time minus the oldest positive time stamp met
    int64_t boundary_time_us = 0;  // the first sample not counted (or the oldest met)
};

// Walks from the newest sample back while the samples lie within `window_us` of it and get
// older step by step.
Window look_back(const irvos_device_t* device, int64_t window_us) {
    const auto& ring = device->gaze_ring;
    // `write` is the slot to be filled next, so the newest sample lies one before it.
    int32_t index = ring.previous(ring.write);
    const int64_t newest = ring.slots[index].timestamp_us;
    int64_t newer = newest;
    int64_t oldest_positive = newest;
    Window window;
    window.boundary_time_us = newest;
    for (int32_t step = 0; step < ring.kSlots - 1; ++step, index = ring.previous(index)) {
        const tracker_gaze_data_t& sample = ring.slots[index];
        // Updated before the end test, so the sample that stops the walk still counts towards the
        // span. Counted samples are all less than `window_us` old, so without it the span could
        // never reach the window. With a window of 50,000 and the newest at 1,000,000, a sample at
        // 950,000 ends the walk and makes the span exactly 50,000.
        if (sample.timestamp_us > 0) oldest_positive = sample.timestamp_us;
        window.boundary_time_us = sample.timestamp_us;
        if (sample.timestamp_us <= newest - window_us || sample.timestamp_us > newer) break;
        ++window.samples;
        window.left_valid += gaze_eye_valid(sample.left) ? 1 : 0;
        window.right_valid += gaze_eye_valid(sample.right) ? 1 : 0;
        newer = sample.timestamp_us;
    }
    window.span_us = newest - oldest_positive;
    return window;
}

float ratio(int32_t count, int32_t samples) {
    return samples == 0 ? 0.0f : static_cast<float>(count) / static_cast<float>(samples);
}

// Stores the state and queues its entry together, so the next comparison is made against what was
// last reported.
void change_presence(irvos_device_t* device, int32_t state, int64_t time_us) {
    device->gaze_presence_state = state;
    device->presence_ring.push({time_us, static_cast<uint32_t>(state)});
}

}  // namespace

void derive_presence_from_gaze(irvos_device_t* device) {
    // A countdown of 25 skips 25 calls; the 26th is the first to look at the history.
    if (device->gaze_presence_countdown > 0) {
        --device->gaze_presence_countdown;
        return;
    }
    constexpr float kPresentRatio = 0.9f;
    // Because the limit lies slightly above 0.1, 1 valid sample in 10 still counts as away. The
    // upper limit is strict: 9 in 10 is not enough for present, 10 in 11 is.
    constexpr float kAwayRatio = 0.100000024f;  // the float just above 0.1
    const int32_t state = device->gaze_presence_state;
    const int64_t window_us =
        state == IRVOS_USER_PRESENCE_STATUS_AWAY ? kAwayPresenceWindowUs : kPresencePresenceWindowUs;
    const Window window = look_back(device, window_us);
    const float left = ratio(window.left_valid, window.samples);
    const float right = ratio(window.right_valid, window.samples);
    // Too little history overrides the ratios, and an entry is queued only if the state was not
    // unknown already.
    if (window.span_us < window_us) {
        if (state != IRVOS_USER_PRESENCE_STATUS_UNKNOWN) {
            change_presence(device, IRVOS_USER_PRESENCE_STATUS_UNKNOWN, window.boundary_time_us);
        }
    } else if (state != IRVOS_USER_PRESENCE_STATUS_PRESENT && left > kPresentRatio && right > kPresentRatio) {
        // Dated at the far end of the window, not at the moment of detection. If one eye reaches
        // 95 % and the other 50 %, no branch applies and the state stays as it was.
        change_presence(device, IRVOS_USER_PRESENCE_STATUS_PRESENT, window.boundary_time_us);
    } else if (state == IRVOS_USER_PRESENCE_STATUS_AWAY) {
        // Away stays away until both eyes are seen again.
    } else if (left < kAwayRatio && right < kAwayRatio) {
        change_presence(device, IRVOS_USER_PRESENCE_STATUS_AWAY, window.boundary_time_us);
    }
}

void derive_syncport_from_gaze(irvos_device_t* device, const tracker_gaze_data_t& newest) {
    if (newest.syncport_presence == 0) return;
    // The known flag lets the first value through even if it equals the one the device happens to
    // hold.
    if (device->gaze_syncport_known && newest.syncport_value == device->gaze_syncport_value) return;
    device->gaze_syncport_known = true;
    device->gaze_syncport_value = newest.syncport_value;
    device->syncport_ring.push({newest.timestamp_us, newest.syncport_value, irvos::core::kGazeSyncportSource});
}
