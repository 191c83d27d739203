// Building SCP requests and reading their answers.
#include "vys/modules/fw_upgrade/scp_codec.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// Writes fixed-size query messages and decodes the answers to them. The four public builders
// differ only in the target and item they hand to build. scp_parse checks the header in a fixed
// order, then either reads one number or passes the payload to read_metadata, which picks known
// keys out of text lines. Nothing is kept between calls, and `kind` tells the caller which member
// of the answer's union is valid.
constexpr uint32_t kProtocol = 1;
constexpr uint32_t kTargetService = 0;
constexpr uint32_t kTargetTracker = 1;
constexpr uint32_t kStateCap = 6;

// Wire numbers, which start at 1, while scp_item_kind_t starts at 0; scp_parse translates between
// them, so the two must not be cast into each other.
enum Item : uint32_t { kVersion = 1, kState = 2, kStatus = 3, kMetadata = 4 };

uint32_t get_u32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void put_u32(uint8_t* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

size_t build(void* buffer, size_t size, uint32_t target, uint32_t item) {
    if (buffer == nullptr || size < SCP_REQUEST_SIZE) {
        return 0;
    }
    auto* bytes = static_cast<uint8_t*>(buffer);
    // Clears the whole buffer, including bytes beyond the request; the words at 4, 16 and 20 stay
    // zero.
    std::memset(bytes, 0, size);
    put_u32(bytes, kProtocol);
    put_u32(bytes + 8, target);
    put_u32(bytes + 12, item);
    return SCP_REQUEST_SIZE;
}

int32_t status_result(int32_t status) {
    switch (status) {
        case -5:
            return 5;
        case -2:
            return 2;
        default:
            return 1;
    }
}

void copy_text(char (&text)[SCP_TEXT_SIZE], std::string_view value) {
    // Cuts the value to 511 bytes to keep room for the NUL, which `value` does not bring itself.
    const size_t length = std::min(value.size(), sizeof text - 1);
    std::memcpy(text, value.data(), length);
    text[length] = '\0';
}

void read_metadata(std::string_view payload, scp_answer_t* answer) {
    std::memset(&answer->metadata, 0, sizeof answer->metadata);
    while (!payload.empty()) {
        const size_t end = payload.find('\n');
        if (end == std::string_view::npos) {
            return;  // a line cut off: reading stops there
        }
        const std::string_view line = payload.substr(0, end);
        payload.remove_prefix(end + 1);
        // Splits at the first "=", so "a=b=c" has the key "a" and the value "b=c". A line without
        // one is skipped and reading goes on.
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (key == "/fw/upgradeprotocolversion") {
            copy_text(answer->metadata.upgrade_protocol_version, value);
        } else if (key == "/hw/platformtype") {
            copy_text(answer->metadata.platform_type, value);
        } else if (key == "/fw/i2serverversion") {
            copy_text(answer->metadata.i2_server_version, value);
        }
    }
}

}  // namespace

extern "C" {

size_t scp_version(void* buffer, size_t size) { return build(buffer, size, kTargetService, kVersion); }
size_t scp_state(void* buffer, size_t size) { return build(buffer, size, kTargetService, kState); }
size_t scp_status(void* buffer, size_t size) { return build(buffer, size, kTargetService, kStatus); }
size_t scp_metadata(void* buffer, size_t size) { return build(buffer, size, kTargetTracker, kMetadata); }

int32_t scp_parse(const void* bytes, size_t size, scp_answer_t* answer) {
    if (bytes == nullptr || answer == nullptr || size < SCP_ANSWER_HEADER_SIZE) {
        return 2;
    }
    const auto* header = static_cast<const uint8_t*>(bytes);
    if (get_u32(header) != kProtocol) {
        return 3;
    }
    // The status is signed on the wire: 0xFFFFFFFB becomes -5. It is judged before the item, so a
    // failure is reported whatever item it names.
    const auto status = static_cast<int32_t>(get_u32(header + 16));
    if (status != 0) {
        return status_result(status);
    }
    const uint32_t item = get_u32(header + 12);
    if (item < kVersion || item > kMetadata) {
        return 5;
    }
    // Takes the smaller of what came and what was announced: 30 bytes with an announced 100 leave
    // 6, and bytes after the announced payload are ignored.
    const size_t arrived = std::min<size_t>(size - SCP_ANSWER_HEADER_SIZE, get_u32(header + 20));
    const uint8_t* payload = header + SCP_ANSWER_HEADER_SIZE;
    if (item == kMetadata) {
        answer->kind = SCP_ITEM_METADATA;
        read_metadata({reinterpret_cast<const char*>(payload), std::min<size_t>(arrived, SCP_METADATA_MAX)}, answer);
        return 0;
    }
    // Checked before `answer` is written, so a failed parse leaves it as it was.
    if (arrived < 4) {
        return 2;
    }
    const uint32_t value = get_u32(payload);
    answer->kind = item == kVersion ? SCP_ITEM_VERSION : item == kState ? SCP_ITEM_STATE : SCP_ITEM_STATUS;
    answer->value = item == kState ? std::min(value, kStateCap) : value;
    return 0;
}

}  // extern "C"
