// Framing iup responses in a byte stream.
#include "vys/modules/fw_upgrade/internal/iup_framing.h"

#include "vys/modules/fw_upgrade/iup_codec.h"

namespace irvos::fwupgrade {
namespace {

// Finds how many bytes at the front of a receive buffer form one complete iup response, reading
// its header words as little-endian.
uint32_t get_u32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

size_t iup_framed_size(std::span<const uint8_t> pending) {
    if (pending.size() < IUP_HEADER_SIZE) {
        return 0;
    }
    // A non-zero status, a wrong first word or an unknown type is framed as the bare 20-byte
    // header.
    const bool framable = get_u32(pending.data()) == 1 && get_u32(pending.data() + 12) == 0 &&
                          get_iup_response_size(get_u32(pending.data() + 8)) != 0;
    const size_t size = framable ? get_iup_response_size(get_u32(pending.data() + 8)) : IUP_HEADER_SIZE;
    return pending.size() >= size ? size : 0;
}

}  // namespace irvos::fwupgrade
