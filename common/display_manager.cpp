/*
 * Turns the platform layer's display records into DisplayInfo values. Both queries go through one
 * helper that takes a fresh listing and turns a failure into a log line and an empty list, so
 * callers cannot tell a failed listing from a computer without active displays.
 */
#include "common/display_manager.h"

#include <syslog.h>

#include "common/system_log.h"
#include "platform/displays/displays.h"

namespace {

DisplayInfo to_info(const irvos::displays::Display& display) {
    DisplayInfo info;
    info.id = static_cast<std::int64_t>(display.id);  // widened without sign
    info.bounds = DisplayRect{display.x, display.y, display.width, display.height};
    info.primary = display.primary;
    info.size = DisplaySize{display.width_mm, display.height_mm};
    return info;
}

std::vector<irvos::displays::Display> active_displays() {
    irvos::displays::Listing listing = irvos::displays::list_displays();
    if (!listing.ok()) {
        irvos::common::write_system_log(LOG_ERR, "Error listing active displays: " + listing.error);
        return {};
    }
    return std::move(listing.displays);
}

}  // namespace

std::vector<DisplayInfo> DisplayManager::listDisplays() const {
    std::vector<DisplayInfo> infos;
    for (const irvos::displays::Display& display : active_displays()) {
        infos.push_back(to_info(display));
    }
    return infos;
}

std::optional<DisplayInfo> DisplayManager::findById(std::int64_t id) const {
    for (const irvos::displays::Display& display : active_displays()) {
        // Compared in 64 bits: narrowing id to 32 bits instead would let 4294967297 match display
        // 1.
        if (static_cast<std::int64_t>(display.id) == id) {
            return to_info(display);
        }
    }
    return std::nullopt;
}
