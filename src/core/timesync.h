// Clock sampling: the device's offset between the tracker's clock and the system clock, chosen
// from the last ten time-synchronisation samples.
#pragma once

#include <cstdint>

#include "src/core/device.h"

// Round trips above this are too uncertain to use.
inline constexpr int64_t kMaximumRoundTripUs = 6'000;
// Samples older than this (by response time) are not looked at.
inline constexpr int64_t kTimesyncHorizonUs = 30'000'000;
// Each 30 ms of age counts like one more round trip.
inline constexpr int64_t kTimesyncAgeStepUs = 30'000;

// Adds one sample (the time-sync receiver's work, buffer lock held) and chooses the offset:
// the sample of the smallest round trip weighted by its age; ties keep the newer sample.
void add_timesync_sample(irvos_device_t* device, const tracker_timesync_t& sample);

// One time-synchronisation round trip (its sample reaches the time-sync receiver). The attempt
// counts for the 30-second schedule whatever its outcome, so that a tracker whose time-sync
// channel stays silent costs one bounded attempt a period instead of one per wait.
tracker_error_t synchronise_clock(irvos_device_t* device, tracker_t* tracker);
