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

// How long a network tracker may stay silent while the upgrader awaits its response to a
// command. Each response that arrives (a state report during an upload among them) starts the
// wait again. Generous for the same reason: the tracker writes its flash before it answers.
inline constexpr settings::Setting kResponseWait{
    "fwupgrade_response_wait_ms", "IRVOS_FWUPGRADE_RESPONSE_WAIT_MS", "300000",
    "Milliseconds the upgrader for network trackers waits for the tracker's next response before it fails."};

// kStatusWait; a value that is not a positive decimal number gives the default.
std::chrono::milliseconds status_wait();
// kResponseWait, read the same way.
std::chrono::milliseconds response_wait();

}  // namespace irvos::fwupgrade
