// Reading the transport's settings.
#include "modules/tracker/modules/transport/internal/transport_settings.h"

#include <charconv>
#include <string>

namespace irvos::transport {

uint64_t send_stall_limit_us() {
    const std::string text = settings::value(kSendStallLimit);
    constexpr uint64_t kDefaultMs = 5000;  // kSendStallLimit's default
    constexpr uint64_t kLongestMs = 86'400'000;
    uint64_t ms = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
    // The number must fill the whole text: "5s", an empty text and "-1" all fall back to the
    // default, as do 0 and anything above one day (86'400'000 ms).
    if (error != std::errc() || end != text.data() + text.size() || ms == 0 || ms > kLongestMs) {
        ms = kDefaultMs;
    }
    return ms * 1000;
}

}  // namespace irvos::transport
