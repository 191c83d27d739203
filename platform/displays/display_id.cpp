// Display numbers that survive restarts: a hash of what identifies the monitor itself and, for a
// monitor without a serial number, its output.
#include <algorithm>
#include <array>

#include "platform/displays/displays.h"

namespace irvos::displays {
namespace {

constexpr std::size_t kIdentityStart = 8;  // manufacturer (2 bytes), product code (2), serial number (4)
constexpr std::size_t kIdentitySize = 8;
constexpr std::size_t kSerialStart = 12;  // the numeric serial number, 0 when the maker gave none
constexpr std::size_t kSerialSize = 4;
// The base block's four 18-byte descriptors; a display descriptor starts with three zero bytes
// and its tag, and the serial-number descriptor (tag 0xFF) holds 13 bytes of text after that.
constexpr std::size_t kDescriptorStart = 54;
constexpr std::size_t kDescriptorSize = 18;
constexpr std::size_t kDescriptorCount = 4;
constexpr std::uint8_t kSerialTag = 0xFF;
constexpr std::size_t kDescriptorTextStart = 5;

// What the EDID tells of the monitor itself: the bytes that tell it apart, and whether a serial
// number is among them (a numeric one other than 0, or a serial-number descriptor whose text is
// not blank).
struct Identity {
    std::vector<std::uint8_t> bytes;
    bool has_serial = false;
};

// Nothing without a usable EDID.
std::optional<Identity> identity_of(std::span<const std::uint8_t> edid) {
    static constexpr std::array<std::uint8_t, 8> kHeader{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    if (edid.size() < kIdentityStart + kIdentitySize || !std::equal(kHeader.begin(), kHeader.end(), edid.begin())) {
        return std::nullopt;
    }
    const std::span<const std::uint8_t> fixed = edid.subspan(kIdentityStart, kIdentitySize);
    Identity identity{std::vector<std::uint8_t>(fixed.begin(), fixed.end()), false};
    const std::span<const std::uint8_t> numeric = fixed.subspan(kSerialStart - kIdentityStart, kSerialSize);
    identity.has_serial = std::any_of(numeric.begin(), numeric.end(), [](std::uint8_t byte) { return byte != 0; });
    for (std::size_t i = 0; i < kDescriptorCount; ++i) {
        const std::size_t at = kDescriptorStart + i * kDescriptorSize;
        if (edid.size() < at + kDescriptorSize) {
            break;
        }
        const std::span<const std::uint8_t> descriptor = edid.subspan(at, kDescriptorSize);
        if (descriptor[0] == 0 && descriptor[1] == 0 && descriptor[2] == 0 && descriptor[3] == kSerialTag) {
            const std::span<const std::uint8_t> text = descriptor.subspan(kDescriptorTextStart);
            identity.bytes.insert(identity.bytes.end(), text.begin(), text.end());
            // The text ends with a line feed and is padded with spaces.
            identity.has_serial = identity.has_serial || std::any_of(text.begin(), text.end(), [](std::uint8_t byte) {
                                      return byte != '\n' && byte != ' ' && byte != 0;
                                  });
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

std::uint32_t id_from_output_name(std::string_view output) { return fnv1a_32(bytes_of(output)); }

std::uint32_t id_for(const Monitor& monitor) {
    const std::optional<Identity> identity = identity_of(monitor.edid);
    if (!identity) {
        return id_from_output_name(monitor.output);
    }
    if (identity->has_serial) {
        return fnv1a_32(identity->bytes);
    }
    // Nothing in the EDID tells this monitor from another of its model: its output does, and
    // only its own output, so that its number does not depend on which others are plugged in.
    std::vector<std::uint8_t> named = identity->bytes;
    const std::span<const std::uint8_t> output = bytes_of(monitor.output);
    named.insert(named.end(), output.begin(), output.end());
    return fnv1a_32(named);
}

std::vector<std::uint32_t> ids_for(std::span<const Monitor> monitors) {
    std::vector<std::uint32_t> ids;
    ids.reserve(monitors.size());
    for (const Monitor& monitor : monitors) {
        ids.push_back(id_for(monitor));
    }
    return ids;
}

}  // namespace irvos::displays
