// Writing and reading the frame header, and handing finished frames to the send function.
#include "modules/vysp/internal/frame.h"

#include <cstring>

namespace irvos::vysp {
namespace {

void put_u32(uint8_t* out, uint32_t v) {
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
    out[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t get_u32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

}  // namespace

void write_header(uint8_t* out, uint32_t payload_size) {
    put_u32(out, kMagic);
    put_u32(out + 4, payload_size);
    put_u32(out + 8, payload_size ^ kMagic);
}

FrameHeader read_header(const uint8_t* in) {
    return {get_u32(in), get_u32(in + 4), get_u32(in + 8)};
}

bool emit_frame(vysp_context& context, std::span<const uint8_t> payload, vysp_send_func_t send,
                void* send_user_data) {
    const size_t frame_size = kHeaderSize + payload.size();
    // The output buffer only ever holds the frame being sent, so nothing is kept on growth.
    if (!context.reserve(context.output, frame_size, 0)) {
        return false;
    }
    write_header(context.output.data, static_cast<uint32_t>(payload.size()));
    if (!payload.empty()) {
        std::memcpy(context.output.data + kHeaderSize, payload.data(), payload.size());
    }
    send(context.output.data, frame_size, send_user_data);
    return true;
}

}  // namespace irvos::vysp
