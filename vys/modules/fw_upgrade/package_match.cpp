// Comparing a firmware package with a tracker.
#include "vys/modules/fw_upgrade/package_match.h"

#include <cctype>
#include <cstring>

namespace irvos::fwupgrade {
namespace {

constexpr uint64_t kLargestPart = (UINT64_MAX - 9) / 10;  // more digits saturate

// The number at the start of `text` (0 without digits); `text` moves past it.
uint64_t leading_number(std::string_view& text) {
    uint64_t value = 0;
    size_t i = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0) {
        value = value > kLargestPart ? UINT64_MAX : value * 10 + static_cast<uint64_t>(text[i] - '0');
        ++i;
    }
    text.remove_prefix(i);
    return value;
}

// The text of a metadata field, up to its NUL (or the field's end).
std::string_view text_of(const char (&field)[512]) { return {field, strnlen(field, sizeof field)}; }

}  // namespace

FirmwareVersion parse_firmware_version(std::string_view text) {
    FirmwareVersion version{};
    for (uint64_t& part : version.parts) {
        part = leading_number(text);
        if (text.empty() || text.front() != '.') {
            break;
        }
        text.remove_prefix(1);
    }
    return version;
}

bool version_greater(const FirmwareVersion& a, const FirmwareVersion& b) {
    for (size_t i = 0; i < 4; ++i) {
        if (a.parts[i] != b.parts[i]) {
            return a.parts[i] > b.parts[i];
        }
    }
    return false;
}

PackageFit package_fit(const irvos_fwupgrade_metadata_t& tracker, const irvos_fwupgrade_metadata_t& package) {
    if (text_of(tracker.generation) != text_of(package.generation) ||
        text_of(tracker.platform_type) != text_of(package.platform_type)) {
        return PackageFit::kOtherTracker;
    }
    if (!version_greater(parse_firmware_version(text_of(package.firmware_version)),
                         parse_firmware_version(text_of(tracker.firmware_version)))) {
        return PackageFit::kNotNewer;
    }
    return PackageFit::kFits;
}

}  // namespace irvos::fwupgrade
