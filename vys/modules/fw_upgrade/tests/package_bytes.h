// Firmware packages for tests, written byte by byte after the package layout: the 268-byte
// header ("UPKG", the format version, zeros), then records [u32 type][4 bytes][u32 length]
// [12 bytes][body], numbers big-endian. Key records hold a 100-byte key field, image records
// 255 bytes before the image.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace irvos::fwupgrade::testing {

class PackageBytes {
public:
    explicit PackageBytes(std::string_view format_version = "100") : bytes_(268, 0) {
        bytes_[0] = 'U';
        bytes_[1] = 'P';
        bytes_[2] = 'K';
        bytes_[3] = 'G';
        for (size_t i = 0; i < format_version.size() && i < 3; ++i) {
            bytes_[4 + i] = static_cast<uint8_t>(format_version[i]);
        }
    }

    // A record of any type with this body; `length` overrides the body length it announces.
    PackageBytes& record(uint32_t type, const std::vector<uint8_t>& body, int64_t length = -1) {
        put_be32(type);
        put_be32(0);
        put_be32(length < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(length));
        bytes_.insert(bytes_.end(), 12, 0);
        bytes_.insert(bytes_.end(), body.begin(), body.end());
        return *this;
    }

    // A key record: the key in its 100-byte field (NUL-padded, cut when longer), then the value.
    PackageBytes& key(std::string_view key, std::string_view value) {
        // Sized once and filled in place: g++ 12 misreads a range insert after the field as
        // writing past it.
        std::vector<uint8_t> body(100 + value.size(), 0);
        std::copy_n(key.begin(), std::min<size_t>(key.size(), 100), body.begin());
        std::copy(value.begin(), value.end(), body.begin() + 100);
        return record(1, body);
    }

    PackageBytes& image(const std::vector<uint8_t>& image) {
        std::vector<uint8_t> body(255 + image.size(), 0xEE);
        std::copy(image.begin(), image.end(), body.begin() + 255);
        return record(2, body);
    }

    PackageBytes& metadata(std::string_view generation, std::string_view platform, std::string_view firmware) {
        return key("generation", generation).key("platformtype", platform).key("firmware", firmware);
    }

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    void put_be32(uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes_.push_back(static_cast<uint8_t>(value >> shift));
        }
    }

    std::vector<uint8_t> bytes_;
};

// A firmware image: a 24-byte header and a payload of `payload` bytes, in a recognisable pattern.
inline std::vector<uint8_t> image_of(size_t payload) {
    std::vector<uint8_t> image(24 + payload);
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<uint8_t>(i * 13 + 5);
    }
    return image;
}

}  // namespace irvos::fwupgrade::testing
