// The state request on a firmware-upgrade context of its own.
#include "vys/src/platform_module_morv/upgrade_mode_probe.h"

#include "vys/modules/fw_upgrade/irvos_fwupgrade.h"

namespace irvos::platmod {

bool upgrade_mode_confirmed(const char* url) {
    if (url == nullptr) return false;
    irvos_fwupgrade_context_t* context = nullptr;
    const irvos_fwupgrade_error_t created = irvos_fwupgrade_context_create(&context, url, nullptr, nullptr);
    irvos_fwupgrade_state_t state = IRVOS_FWUPGRADE_STATE_OTHER;
    const bool answered = created == IRVOS_FWUPGRADE_ERROR_NO_ERROR &&
                          irvos_fwupgrade_get_state(context, &state) == IRVOS_FWUPGRADE_ERROR_NO_ERROR;
    if (context != nullptr) irvos_fwupgrade_context_destroy(context);
    // The service reports an idle tracker in upgrade mode, and one whose download runs.
    return answered && (state == IRVOS_FWUPGRADE_STATE_UPGRADE_MODE || state == IRVOS_FWUPGRADE_STATE_TRANSFERRING);
}

}  // namespace irvos::platmod
