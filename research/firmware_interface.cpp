// The research interface's firmware functions: arguments checked, the internal layer called.
#include "research/irvos_research.h"
#include "research/qalvo.h"

// Both entry points refuse a null tracker handle before anything is forwarded, then return the
// internal layer's status unchanged; the size check stops the build if the compatibility record's
// layout changes.
static_assert(sizeof(IrvosResearchFirmwareCompatibility) == 1032);

extern "C" {

IrvosResearchStatus irvos_research_check_firmware_package_compatibility(
    IrvosResearchEyeTracker eyetracker, const void* package, uint64_t package_size,
    IrvosResearchFirmwareCompatibility* compatibility) {
    // The package pointer and its size are not tested here; they go down as given.
    if (eyetracker == nullptr || compatibility == nullptr) {
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    return qalvo_check_firmware_package_compatibility(eyetracker, package, package_size, compatibility);
}

IrvosResearchStatus irvos_research_upgrade_firmware(IrvosResearchEyeTracker eyetracker, const void* package,
                                                    uint64_t package_size) {
    if (eyetracker == nullptr) {
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    return qalvo_upgrade_firmware(eyetracker, package, package_size);
}

}  // extern "C"
