// The frame around every message: three little-endian u32 words, the magic "vysp", the
// payload size N and N XOR magic, then the N payload bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "modules/vysp/internal/context.h"

namespace irvos::vysp {

inline constexpr size_t kHeaderSize = 12;
// The bytes "vysp" read as a little-endian word.
inline constexpr uint32_t kMagic = 0x70737976u;

struct FrameHeader {
    uint32_t magic;
    uint32_t size;
    uint32_t check;

    [[nodiscard]] bool valid() const { return magic == kMagic && check == (size ^ kMagic); }
};

void write_header(uint8_t* out, uint32_t payload_size);
FrameHeader read_header(const uint8_t* in);

// Frames `payload` in the context's output buffer (grown when it is too small) and hands
// the whole frame to `send` once. False, with nothing sent, when the buffer could not grow.
[[nodiscard]] bool emit_frame(vysp_context& context, std::span<const uint8_t> payload,
                              vysp_send_func_t send, void* send_user_data);

}  // namespace irvos::vysp
