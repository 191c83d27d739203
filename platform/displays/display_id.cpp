// Display numbers that survive restarts: a hash of what identifies the monitor itself.
#include <algorithm>
#include <array>
#include <map>

#include "platform/displays/displays.h"

namespace irvos::displays {
namespace {

constexpr std::size_t kIdentityStart = 8;  // manufacturer (2 bytes), product code (2), serial number (4)
constexpr std::size_t kIdentitySize = 8;
// The base block's four 18-byte descriptors; a display descriptor starts with three zero bytes
// and its tag, and the serial-number descriptor (tag 0xFF) holds 13 bytes of text after that.
constexpr std::size_t kDescriptorStart = 54;
constexpr std::size_t kDescriptorSize = 18;
constexpr std::size_t kDescriptorCount = 4;
constexpr std::uint8_t kSerialTag = 0xFF;
constexpr std::size_t kDescriptorTextStart = 5;

// The EDID bytes that tell the monitor apart; nothing without a usable EDID.
std::optional<std::vector<std::uint8_t>> identity_of(std::span<const std::uint8_t> edid) {
    static constexpr std::array<std::uint8_t, 8> kHeader{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    if (edid.size() < kIdentityStart + kIdentitySize || !std::equal(kHeader.begin(), kHeader.end(), edid.begin())) {
        return std::nullopt;
    }
    const std::span<const std::uint8_t> fixed = edid.subspan(kIdentityStart, kIdentitySize);
    std::vector<std::uint8_t> identity(fixed.begin(), fixed.end());
    for (std::size_t i = 0; i < kDescriptorCount; ++i) {
        const std::size_t at = kDescriptorStart + i * kDescriptorSize;
        if (edid.size() < at + kDescriptorSize) {
            break;
        }
        const std::span<const std::uint8_t> descriptor = edid.subspan(at, kDescriptorSize);
        if (descriptor[0] == 0 && descriptor[1] == 0 && descriptor[2] == 0 && descriptor[3] == kSerialTag) {
            const std::span<const std::uint8_t> text = descriptor.subspan(kDescriptorTextStart);
            identity.insert(identity.end(), text.begin(), text.end());
            break;
        }
    }
    return identity;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::uint32_t fnv1a_32(std::span<const std::uint8_t> bytes) {
    std::uint32_t hash = 2166136261u;
    for (const std::uint8_t byte : bytes) {
        hash ^= byte;
        hash *= 16777619u;
    }
    return hash;
}

std::optional<std::uint32_t> id_from_edid(std::span<const std::uint8_t> edid) {
    const std::optional<std::vector<std::uint8_t>> identity = identity_of(edid);
    if (!identity) {
        return std::nullopt;
    }
    return fnv1a_32(*identity);
}

std::uint32_t id_from_output_name(std::string_view output) { return fnv1a_32(bytes_of(output)); }

std::vector<std::uint32_t> ids_for(std::span<const Monitor> monitors) {
    std::vector<std::optional<std::vector<std::uint8_t>>> identities;
    std::map<std::vector<std::uint8_t>, int> listed;  // identity -> monitors that have it
    for (const Monitor& monitor : monitors) {
        identities.push_back(identity_of(monitor.edid));
        if (identities.back()) {
            ++listed[*identities.back()];
        }
    }
    std::vector<std::uint32_t> ids;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const std::optional<std::vector<std::uint8_t>>& identity = identities[i];
        if (!identity) {
            ids.push_back(id_from_output_name(monitors[i].output));
        } else if (listed[*identity] == 1) {
            ids.push_back(fnv1a_32(*identity));
        } else {
            std::vector<std::uint8_t> named = *identity;
            const std::span<const std::uint8_t> output = bytes_of(monitors[i].output);
            named.insert(named.end(), output.begin(), output.end());
            ids.push_back(fnv1a_32(named));
        }
    }
    return ids;
}

}  // namespace irvos::displays
