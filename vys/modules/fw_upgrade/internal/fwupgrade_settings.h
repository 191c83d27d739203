// The firmware upgrade library's settings table (docs/settings.md).
#pragma once

#include <chrono>

#include "platform/settings/settings.h"

namespace irvos::fwupgrade {

// How long an upgrade may go without progress before it fails with 10: progress is a state the
// tracker had not reported just before, a higher progress value, or a step of the upgrade done
// (the image pushed, an awaited response). Records or reports that only repeat themselves do
// not count, so a tracker that stays busy cannot hold the caller. Also how long a query to a
// network tracker waits for its answer. Generous: a tracker restarts into upgrade mode and
// writes its flash between reports.
inline constexpr settings::Setting kProgressWait{
    "fwupgrade_progress_wait_ms", "IRVOS_FWUPGRADE_PROGRESS_WAIT_MS", "300000",
    "Milliseconds an upgrade may go without progress (a new state, a higher progress value, a step done) "
    "before it fails; also the wait for a network tracker's answer to a query."};

// How long one upgrade may take in all, from its start to the tracker's final state, however
// much progress it reports.
inline constexpr settings::Setting kOverallWait{
    "fwupgrade_overall_wait_ms", "IRVOS_FWUPGRADE_OVERALL_WAIT_MS", "1800000",
    "Milliseconds one upgrade may take in all before it fails."};

// kProgressWait; a value that is not a decimal number from 1 to a day gives the default.
std::chrono::milliseconds progress_wait();
// kOverallWait, read the same way.
std::chrono::milliseconds overall_wait();

}  // namespace irvos::fwupgrade
