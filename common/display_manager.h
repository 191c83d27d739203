// Which displays the computer drives right now. Holds nothing: every call asks the displays
// layer afresh (XRandR, or the display list of the setting IRVOS_DISPLAYS; docs/framework.md).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/display_info.h"

class DisplayManager {
public:
    DisplayManager() = default;

    // One record per active display, in the display system's order; empty when the displays
    // cannot be listed (logged as "Error listing active displays: " and the reason).
    std::vector<DisplayInfo> listDisplays() const;

    // The active display with this number; nothing for a number no active display has,
    // including every number outside 0 to 4294967295.
    std::optional<DisplayInfo> findById(std::int64_t id) const;
};
