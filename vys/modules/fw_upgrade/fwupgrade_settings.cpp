// Reading the firmware upgrade library's settings.
#include "vys/modules/fw_upgrade/internal/fwupgrade_settings.h"

#include <charconv>
#include <cstdint>
#include <string>

namespace irvos::fwupgrade {

namespace {

// A wait in milliseconds from a setting; a value that is not a decimal number from 1 to a day
// gives the default.
std::chrono::milliseconds wait_of(const settings::Setting& setting, uint64_t default_ms) {
    constexpr uint64_t kLongestMs = 86'400'000;
    const std::string text = settings::value(setting);
    uint64_t ms = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (error != std::errc() || end != text.data() + text.size() || ms == 0 || ms > kLongestMs) {
        ms = default_ms;
    }
    return std::chrono::milliseconds(ms);
}

}  // namespace

std::chrono::milliseconds progress_wait() { return wait_of(kProgressWait, 300'000); }

std::chrono::milliseconds overall_wait() { return wait_of(kOverallWait, 1'800'000); }

}  // namespace irvos::fwupgrade
