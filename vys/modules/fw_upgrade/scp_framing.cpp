// Framing SCP answers in a byte stream.
#include "vys/modules/fw_upgrade/internal/scp_framing.h"

#include "vys/modules/fw_upgrade/scp_codec.h"

namespace irvos::fwupgrade {
namespace {

// Decides whether the front of a byte stream holds one whole SCP answer, needs more bytes or
// cannot be framed. `size` and `item` are set only for kWhole, and a non-zero status has no
// influence.
constexpr uint32_t kAnswerMark = 1;
constexpr uint32_t kLastItem = 4;

uint32_t get_u32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

ScpFrame scp_frame(std::span<const uint8_t> pending, size_t* size, uint32_t* item) {
    if (pending.size() < 4) {
        return ScpFrame::kNeedMore;
    }
    // Four bytes are enough to reject a foreign stream, without waiting for a full header.
    if (get_u32(pending.data()) != kAnswerMark) {
        return ScpFrame::kNotAnAnswer;
    }
    if (pending.size() < SCP_ANSWER_HEADER_SIZE) {
        return ScpFrame::kNeedMore;
    }
    const uint32_t payload_size = get_u32(pending.data() + 20);
    const uint32_t answered = get_u32(pending.data() + 12);
    // Bounds the wait: an accepted answer is at most 24 + 512 = 536 bytes.
    if (payload_size > SCP_METADATA_MAX || answered < 1 || answered > kLastItem) {
        return ScpFrame::kUnreadable;
    }
    const size_t whole = SCP_ANSWER_HEADER_SIZE + payload_size;
    if (pending.size() < whole) {
        return ScpFrame::kNeedMore;
    }
    *size = whole;
    *item = answered;
    return ScpFrame::kWhole;
}

}  // namespace irvos::fwupgrade
