// Display numbers that survive restarts: a hash of what identifies the monitor itself.
#include <algorithm>
#include <array>

#include "platform/displays/displays.h"

namespace irvos::displays {

std::uint32_t fnv1a_32(std::span<const std::uint8_t> bytes) {
    std::uint32_t hash = 2166136261u;
    for (const std::uint8_t byte : bytes) {
        hash ^= byte;
        hash *= 16777619u;
    }
    return hash;
}

std::optional<std::uint32_t> id_from_edid(std::span<const std::uint8_t> edid) {
    static constexpr std::array<std::uint8_t, 8> kHeader{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    if (edid.size() < 16 || !std::equal(kHeader.begin(), kHeader.end(), edid.begin())) {
        return std::nullopt;
    }
    // Manufacturer (2 bytes), product code (2), serial number (4).
    return fnv1a_32(edid.subspan(8, 8));
}

std::uint32_t id_from_output_name(std::string_view output) {
    return fnv1a_32({reinterpret_cast<const std::uint8_t*>(output.data()), output.size()});
}

}  // namespace irvos::displays
