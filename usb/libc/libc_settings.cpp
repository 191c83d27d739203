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
    if (error != std::errc() || end != text.data() + text.size() || bytes == 0) {
        return kDefault;
    }
    return bytes;
}

}  // namespace irvos::libc
