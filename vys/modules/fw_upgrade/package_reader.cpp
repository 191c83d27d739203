// The firmware package reader: the header, then one pass over the records. Every length is
// checked against the bytes that are left before anything is read, in 64-bit arithmetic, so
// a damaged package is refused instead of read past its end.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "vys/modules/fw_upgrade/package_info.h"

namespace {

constexpr char kMagic[4] = {'U', 'P', 'K', 'G'};
constexpr size_t kRecordHeaderSize = 24;
constexpr size_t kLengthOffset = 8;
constexpr size_t kKeySize = 100;
constexpr size_t kImageOffset = 255;
constexpr size_t kValueMax = PACKAGE_TEXT_SIZE - 1;
constexpr uint32_t kKeyValueRecord = 1;
constexpr uint32_t kImageRecord = 2;

uint32_t get_be32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
}

// The key is the text up to its NUL inside its 100 bytes; a key without one matches nothing.
std::string_view key_of(const uint8_t* body) {
    const auto* end = static_cast<const uint8_t*>(std::memchr(body, 0, kKeySize));
    if (end == nullptr) {
        return {};
    }
    return {reinterpret_cast<const char*>(body), static_cast<size_t>(end - body)};
}

char* text_for(package_info* info, std::string_view key) {
    if (key == "generation") {
        return info->generation;
    }
    if (key == "firmware") {
        return info->firmware_version;
    }
    if (key == "platformtype") {
        return info->platform_type;
    }
    return nullptr;
}

}  // namespace

extern "C" int32_t get_package_info(const void* package, size_t size, package_info* info) {
    if (package == nullptr || info == nullptr || size < PACKAGE_HEADER_SIZE ||
        std::memcmp(package, kMagic, sizeof kMagic) != 0) {
        return -1;
    }
    const auto* bytes = static_cast<const uint8_t*>(package);
    std::memcpy(info->header, bytes, PACKAGE_HEADER_SIZE);
    std::memset(info->platform_type, 0, sizeof info->platform_type);
    std::memset(info->generation, 0, sizeof info->generation);
    std::memset(info->firmware_version, 0, sizeof info->firmware_version);
    info->image = nullptr;
    info->image_size = 0;

    size_t at = PACKAGE_HEADER_SIZE;
    while (at != size) {
        // A record needs its header and its whole body inside the package.
        if (size - at < kRecordHeaderSize) {
            return -1;
        }
        const uint8_t* record = bytes + at;
        const uint32_t type = get_be32(record);
        const size_t length = get_be32(record + kLengthOffset);
        if (length > size - at - kRecordHeaderSize) {
            return -1;
        }
        const uint8_t* body = record + kRecordHeaderSize;
        if (type == kImageRecord) {
            if (length < kImageOffset) {
                return -1;
            }
            info->image = body + kImageOffset;  // a later image record replaces an earlier one
            info->image_size = length - kImageOffset;
        } else if (type == kKeyValueRecord) {
            if (length < kKeySize) {
                return -1;
            }
            if (char* text = text_for(info, key_of(body)); text != nullptr) {
                // A repeated key replaces the earlier value whole, not only its first bytes.
                std::memset(text, 0, PACKAGE_TEXT_SIZE);
                std::memcpy(text, body + kKeySize, std::min(length - kKeySize, kValueMax));
            }
        }
        at += kRecordHeaderSize + length;
    }
    return 0;
}
