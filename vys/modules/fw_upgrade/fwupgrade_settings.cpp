// Reading the firmware upgrade library's settings.
#include "vys/modules/fw_upgrade/internal/fwupgrade_settings.h"

#include <charconv>
#include <cstdint>
#include <string>

namespace irvos::fwupgrade {

std::chrono::milliseconds status_wait() {
    constexpr uint64_t kDefaultMs = 300'000;  // kStatusWait's default
    constexpr uint64_t kLongestMs = 86'400'000;
    const std::string text = settings::value(kStatusWait);
    uint64_t ms = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (error != std::errc() || end != text.data() + text.size() || ms == 0 || ms > kLongestMs) {
        ms = kDefaultMs;
    }
    return std::chrono::milliseconds(ms);
}

}  // namespace irvos::fwupgrade
