// The two sources of a display listing, chosen by list_displays().
#pragma once

#include <string_view>

#include "platform/displays/displays.h"

namespace irvos::displays::internal {

// Parses the display-list setting's text (format in displays.h).
Listing list_from_text(std::string_view text);

// Asks the X display named by $DISPLAY for its active outputs.
Listing list_from_xrandr();

}  // namespace irvos::displays::internal
