// The displays layer: which displays the computer drives right now, with a number for each
// that stays the same across restarts. Two backends: XRandR on the X display named by
// $DISPLAY, and a list given by a setting (tests and headless machines). See docs/framework.md.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings/settings.h"

namespace irvos::displays {

// When set (not empty), the displays are this list and XRandR is not asked. Format:
// entries separated by ';', each a ','-separated list of key=value fields and the word
// `primary`: id (required, 0 to 4294967295, decimal or 0x hex), name (output name), x, y,
// width, height (desktop rectangle in pixels), width_mm, height_mm (physical size).
inline constexpr settings::Setting kDisplayList{
    "display_list", "IRVOS_DISPLAYS", "",
    "Displays to report instead of asking XRandR, for tests and machines without an X display."};

struct Display {
    std::uint32_t id = 0;
    std::string output;  // the output's name ("DP-1"); empty when a listed display names none
    double x = 0;        // desktop rectangle, pixels, origin at the top left of the desktop
    double y = 0;
    double width = 0;
    double height = 0;
    double width_mm = 0;  // physical size as the display reports it (0 when unknown)
    double height_mm = 0;
    bool primary = false;  // the main display; exactly one of a non-empty listing
};

// The displays that are active now, in the display system's order; or why they cannot be
// listed (then `displays` is empty).
struct Listing {
    std::vector<Display> displays;
    std::string error;
    bool ok() const { return error.empty(); }
};

// The setting's list when it is set, otherwise the active outputs of the X display.
Listing list_displays();

// The number of the active display whose output has this name (as Qt's screens name theirs);
// nothing when no active display has it or the displays cannot be listed.
std::optional<std::uint32_t> id_for_output(std::string_view output);

// Display numbers. A number depends on the monitor and its output alone, never on which other
// monitors are plugged in. A monitor is named by the 32-bit FNV-1a hash of what tells it apart
// in its EDID: the manufacturer, product code and serial number (bytes 8 to 15) and, when the
// base block has one, the text of its serial-number descriptor (tag 0xFF), where many monitors
// keep their serial while the numeric one is 0. When the EDID carries no serial number at all
// (numeric serial 0 and no descriptor, or a blank one), two monitors of one model look alike,
// so that hash is taken over the EDID bytes followed by the output's name: such a monitor keeps
// its number as long as it stays on its output. A monitor without a usable EDID (shorter than
// 16 bytes, or without the EDID header) is named by the hash of its output's name.
std::uint32_t fnv1a_32(std::span<const std::uint8_t> bytes);
std::uint32_t id_from_output_name(std::string_view output);

// One active output and the EDID of its monitor (empty when it has none).
struct Monitor {
    std::string output;
    std::vector<std::uint8_t> edid;
};
// The number of one monitor on its output, by the rule above.
std::uint32_t id_for(const Monitor& monitor);
// The numbers of the monitors listed together, in their order: each one's id_for.
std::vector<std::uint32_t> ids_for(std::span<const Monitor> monitors);

}  // namespace irvos::displays
