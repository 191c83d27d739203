// Telling progress from repetition during an upgrade.
#include "vys/modules/fw_upgrade/internal/upgrade_watch.h"

#include "vys/modules/fw_upgrade/internal/fwupgrade_settings.h"

namespace irvos::fwupgrade {

// Sets two time limits from the settings, an overall end and a quiet period, and sorts reports so
// that only the first one, a changed state or a higher figure calls progressed().
UpgradeWatch::UpgradeWatch()
    : progress_wait_(progress_wait()),
      ends_at_(Clock::now() + overall_wait()),
      quiet_until_(Clock::now() + progress_wait_) {}

bool UpgradeWatch::note(irvos_fwupgrade_state_t state, int32_t progress) {
    if (heard_ && state == state_ && progress <= highest_progress_) {
        return false;  // a repetition
    }
    heard_ = true;
    state_ = state;
    // A changed state may bring a lower figure: after 90 in one state, 10 in the next is stored,
    // and 11 then counts.
    highest_progress_ = progress;
    progressed();
    return true;
}

}  // namespace irvos::fwupgrade
