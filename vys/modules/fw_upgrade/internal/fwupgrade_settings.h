// The firmware upgrade library's settings table (docs/settings.md).
#pragma once

#include <chrono>

#include "platform/settings/settings.h"

namespace irvos::fwupgrade {

// How long an upgrade waits for the tracker's next firmware status record (from the end of the
// image push on) before it gives up. Generous: a tracker restarts into upgrade mode and writes
// its flash between records.
inline constexpr settings::Setting kStatusWait{
    "fwupgrade_status_wait_ms", "IRVOS_FWUPGRADE_STATUS_WAIT_MS", "300000",
    "Milliseconds an upgrade waits for the tracker's next firmware status record before it fails."};

// kStatusWait; a value that is not a positive decimal number gives the default.
std::chrono::milliseconds status_wait();

}  // namespace irvos::fwupgrade
