// Reading the per-device server's settings.
#include "usb/libc/internal/libc_settings.h"

#include <charconv>
#include <string>

namespace irvos::libc {

uint64_t image_max_bytes() {
    constexpr uint64_t kDefault = 67'108'864;  // kImageMaxBytes's default
    const std::string text = settings::value(kImageMaxBytes);
    uint64_t bytes = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    // from_chars stops at the first non-digit without an error, so the end check is what turns
    // "64M" into the default instead of 64 bytes; empty, signed or overflowing text fails through
    // the error code.
    if (error != std::errc() || end != text.data() + text.size() || bytes == 0) {
        return kDefault;
    }
    return bytes;
}

uint64_t download_max_ns() {
    constexpr uint64_t kDefaultMs = 1'800'000;  // kDownloadMaxMs's default
    constexpr uint64_t kLongestMs = 86'400'000;
    const std::string text = settings::value(kDownloadMaxMs);
    uint64_t ms = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (error != std::errc() || end != text.data() + text.size() || ms == 0 || ms > kLongestMs) {
        ms = kDefaultMs;
    }
    // Cannot overflow: the longest accepted value, 86,400,000 ms, gives 8.64e13 ns, far below the
    // 64-bit limit.
    return ms * 1'000'000u;
}

}  // namespace irvos::libc
