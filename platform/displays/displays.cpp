// Chooses the source of the listing and answers questions about it.
#include "platform/displays/displays.h"

#include "platform/displays/internal/backends.h"

namespace irvos::displays {

Listing list_displays() {
    const std::string given = settings::value(kDisplayList);
    if (!given.empty()) {
        return internal::list_from_text(given);
    }
    return internal::list_from_xrandr();
}

std::optional<std::uint32_t> id_for_output(std::string_view output) {
    if (output.empty()) {
        return std::nullopt;
    }
    for (const Display& display : list_displays().displays) {
        if (display.output == output) {
            return display.id;
        }
    }
    return std::nullopt;
}

}  // namespace irvos::displays
