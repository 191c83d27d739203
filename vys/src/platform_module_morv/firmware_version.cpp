// Firmware versions as packages and trackers write them ("1.10", "2.3.0.1"), compared as numbers.
#include <cctype>

#include "vys/src/platform_module_morv/firmware_handler.h"

namespace irvos::platmod {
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

}  // namespace

FirmwareVersion parse_firmware_version(std::string_view text) {
    FirmwareVersion version{};
    for (uint64_t& part : version.parts) {
        part = leading_number(text);
        if (text.empty() || text.front() != '.') break;
        text.remove_prefix(1);
    }
    return version;
}

bool version_greater(const FirmwareVersion& a, const FirmwareVersion& b) {
    for (size_t i = 0; i < 4; ++i) {
        if (a.parts[i] != b.parts[i]) return a.parts[i] > b.parts[i];
    }
    return false;
}

}  // namespace irvos::platmod
