// Matching serial numbers and generations against the client runtime's setting lists.
#include "src/core/settings.h"

#include <string>

namespace irvos::core {
namespace {

constexpr size_t kModelCodeLength = 5;
constexpr size_t kGenerationCodeLength = 3;

// Whether `matches` holds for any entry of the comma-separated list.
template <typename Match>
bool any_entry(const settings::Setting& list, Match matches) {
    // The views below point into this string, so it must live as long as the loop.
    const std::string value = settings::value(list);
    std::string_view rest = value;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view entry = rest.substr(0, comma);
        // Empty entries are skipped: "MRV22,,MRV23" yields two entries. Spaces are not trimmed, so
        // " MRV23" would not match "MRV23".
        if (!entry.empty() && matches(entry)) return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

bool prefix_listed(const settings::Setting& list, std::string_view text, size_t length) {
    // Without this, a shorter text would be compared whole and could match an equally short entry.
    if (text.size() < length) return false;
    // The entry must equal the prefix exactly: "MRV21-05" matches the entry "MRV21" but not
    // "MRV2".
    return any_entry(list, [&](std::string_view entry) { return entry == text.substr(0, length); });
}

}  // namespace

bool model_code_listed(const settings::Setting& list, std::string_view serial_number) {
    return prefix_listed(list, serial_number, kModelCodeLength);
}

bool generation_code_listed(const settings::Setting& list, std::string_view generation) {
    return prefix_listed(list, generation, kGenerationCodeLength);
}

bool generation_listed(const settings::Setting& list, std::string_view generation) {
    // No prefix is cut, so "MRV3-W" matches only that full string.
    return any_entry(list, [&](std::string_view entry) { return entry == generation; });
}

}  // namespace irvos::core
