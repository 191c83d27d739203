// The two bounds of one upgrade: time without progress and the time of the whole upgrade
// (fwupgrade_settings.h), on the monotonic clock. Both upgraders consult it while they push and
// wait, so neither a tracker that stays busy nor one that keeps reporting without end holds the
// caller's thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "vys/modules/fw_upgrade/irvos_fwupgrade.h"

namespace irvos::fwupgrade {

class UpgradeWatch {
public:
    using Clock = std::chrono::steady_clock;

    // Both bounds start now, with the settings' values.
    UpgradeWatch();

    // A state and progress value reported during the upgrade. True when it is progress: a
    // state other than the one reported last, or a progress value above the highest one heard
    // for this state. Progress restarts the bound on time without progress.
    bool note(irvos_fwupgrade_state_t state, int32_t progress);
    // A step of the upgrade done (a slice of the image pushed, an awaited response arrived).
    void progressed() { quiet_until_ = Clock::now() + progress_wait_; }

    // When the upgrade ends with the time-out unless it makes progress first.
    Clock::time_point deadline() const { return std::min(quiet_until_, ends_at_); }
    bool expired() const { return Clock::now() >= deadline(); }

private:
    Clock::duration progress_wait_;
    Clock::time_point ends_at_;
    Clock::time_point quiet_until_;
    bool heard_ = false;
    irvos_fwupgrade_state_t state_ = IRVOS_FWUPGRADE_STATE_OTHER;
    int32_t highest_progress_ = -1;
};

}  // namespace irvos::fwupgrade
