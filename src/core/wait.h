// Waiting for data of several devices: on each tracker's command connection and request
// wake-up (or, while another thread holds the tracker, its data wake-up), then the overdue
// time synchronisations.
#pragma once

#include <cstdint>

#include "src/core/device.h"

// How long irvos_wait_for_callbacks waits.
inline constexpr uint64_t kCallbackWaitUs = 100'000;
// Time synchronisation runs again when the last one is older than this.
inline constexpr int64_t kTimesyncPeriodUs = 30'000'000;

enum WaitResult : int32_t { kWaitData = 0, kWaitTimedOut = 1 };

// Waits up to `timeout_us` until a device has data buffered or readable, or another thread
// needs a tracker. Takes no API lock.
WaitResult wait_for_callbacks(int32_t count, irvos_device_t* const* devices, uint64_t timeout_us);
