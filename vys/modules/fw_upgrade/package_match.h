// Whether a firmware package is meant for a tracker, compared as the platform module's firmware
// handler compares them: the same generation and the same platform type, exact texts both, and
// firmware newer than the tracker's, versions compared number by number.
#pragma once

#include <cstdint>
#include <string_view>

#include "vys/modules/fw_upgrade/irvos_fwupgrade.h"

namespace irvos::fwupgrade {

// A firmware version: up to four decimal numbers separated by "." ("1.10", "2.3.0.1"); missing
// ones are 0, so an empty text (a tracker in its firmware loader) is 0.0.0.0.
struct FirmwareVersion {
    uint64_t parts[4];
};

// Reads each number in base 10 (saturating) and stops at the first not followed by a ".".
FirmwareVersion parse_firmware_version(std::string_view text);
// Compared number by number from the first; four equal numbers are not greater.
bool version_greater(const FirmwareVersion& a, const FirmwareVersion& b);

enum class PackageFit {
    kFits,
    kOtherTracker,  // another generation or platform type
    kNotNewer,      // the tracker's firmware is the same or newer
};

PackageFit package_fit(const irvos_fwupgrade_metadata_t& tracker, const irvos_fwupgrade_metadata_t& package);

}  // namespace irvos::fwupgrade
