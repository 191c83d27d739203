// User presence and sync-port events derived from the gaze stream, for trackers that have no
// stream of their own for them. Both run in the gaze receiver with the buffer lock held, right
// after the new sample was written to the gaze ring.
#pragma once

#include "modules/tracker/tracker.h"
#include "src/core/device.h"

// Window of gaze history looked at: short while the user is away (to notice a return at
// once), long otherwise.
inline constexpr int64_t kAwayPresenceWindowUs = 50'000;
inline constexpr int64_t kPresencePresenceWindowUs = 300'000;
// Gaze samples skipped after the gaze stream starts, before presence is derived.
inline constexpr int32_t kPresenceStartSkip = 25;

// Classifies the last window of gaze samples as unknown (not enough history), present (both
// eyes valid in more than 90 % of the samples) or away (in fewer than 10 %), and queues a
// presence entry when the class changes.
void derive_presence_from_gaze(irvos_device_t* device);
// Queues a sync-port event when the newest sample carries the sync-port column with a new value.
void derive_syncport_from_gaze(irvos_device_t* device, const tracker_gaze_data_t& newest);
