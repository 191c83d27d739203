// The base64 decoder of signature files.
#include <array>

#include "vys/src/security/module_signature.h"

namespace irvos::vys {
namespace {

// Value of every byte in the standard alphabet; every other byte counts as 0.
constexpr std::array<uint8_t, 256> kReverse = [] {
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::array<uint8_t, 256> table{};
    for (size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
    return table;
}();

}  // namespace

size_t base64_decode(std::string_view text, std::span<uint8_t> output) {
    if (text.empty() || text.size() % 4 != 0) return 0;
    // Whole groups give three bytes each and each closing "=" takes one off: "TQ==" starts at 3
    // and ends at 1.
    size_t length = text.size() / 4 * 3;
    if (text.back() == '=') --length;
    if (text[text.size() - 2] == '=') --length;
    if (length > output.size()) return 0;

    size_t written = 0;
    for (size_t group = 0; group < text.size(); group += 4) {
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i) {
            const char c = text[group + i];
            // The cast keeps bytes from 0x80 up from becoming negative indexes where char is
            // signed.
            value = value << 6 | (c == '=' ? 0u : kReverse[static_cast<uint8_t>(c)]);
        }
        // Takes the 24-bit group from its top byte down; `length` ends a padded group early, so
        // "TWE=" (0x4d6100) gives 0x4d and 0x61 and no third byte.
        for (int shift = 16; shift >= 0 && written < length; shift -= 8) {
            output[written++] = static_cast<uint8_t>(value >> shift);
        }
    }
    return length;
}

}  // namespace irvos::vys
