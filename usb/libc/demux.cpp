// The read thread: it reads the tracker's bulk-IN stream of records
// [u32 channel mask][u32 length including this header][payload] and hands each payload to
// every data channel in the mask whose owner is still the one the record was meant for.
#include <algorithm>
#include <cstring>

#include "usb/libc/internal/device_state.h"
#include "usb/libc/internal/le.h"
#include "usb/libc/internal/server.h"

namespace irvos::libc {
namespace {

// The payload buffer is kept for the next record unless it grew beyond this.
constexpr int64_t kPayloadKeepLimit = 524288;
// The largest record accepted from the tracker; a longer one is treated like a broken header,
// so a corrupt length cannot make the service collect gigabytes.
constexpr uint32_t kMaxRecordLength = 16u << 20;

void take_header_byte(ilc_demux_state_t& state, uint8_t byte) {
    const unsigned index = state.header_count++;
    if (index < 4) {
        state.channel_mask |= static_cast<uint32_t>(byte) << (8 * index);
    } else {
        state.remaining |= static_cast<uint32_t>(byte) << (8 * (index - 4));
    }
}

void deliver(ilc_t* context, ilc_demux_state_t& state) {
    if (state.dropping == 0 && state.payload.length != 0) {
        for (int channel = 0; channel < kIlcChannels; ++channel) {
            if ((state.channel_mask & (1u << channel)) != 0) {
                send_to_channel(context, channel, state.sequence_snapshot[channel], state.payload.data,
                                state.payload.length);
            }
        }
    }
    var_buffer_reset(&state.payload, kPayloadKeepLimit);
    state.in_record = 0;
    state.header_count = 0;
    state.dropping = 0;
}

}  // namespace
}  // namespace irvos::libc

extern "C" {

void handle_device_response(ilc_t* context, const uint8_t* bytes, int64_t length, void* user) {
    using namespace irvos::libc;
    auto& state = *static_cast<ilc_demux_state_t*>(user);
    const uint64_t total = length > 0 ? static_cast<uint64_t>(length) : 0;
    uint64_t at = 0;
    while (at < total) {
        if (state.in_record == 0) {
            if (state.header_count == 0) {
                state.channel_mask = 0;
                state.remaining = 0;
            }
            if (state.header_count == 0 && total - at >= kDataRecordHeader) {
                state.channel_mask = get_u32(bytes + at);
                state.remaining = get_u32(bytes + at + 4);
                state.header_count = kDataRecordHeader;
                at += kDataRecordHeader;
            } else {
                while (state.header_count < kDataRecordHeader && at < total) {
                    take_header_byte(state, bytes[at++]);
                }
                if (state.header_count < kDataRecordHeader) {
                    return;  // the rest of the header comes with the next read
                }
            }
            const uint32_t record_length = state.remaining;
            if (record_length < kDataRecordHeader || record_length > kMaxRecordLength) {
                state.header_count = 0;  // the rest of this read is dropped
                return;
            }
            state.remaining = record_length - kDataRecordHeader;
            state.in_record = 1;
            for (int channel = 0; channel < kIlcChannels; ++channel) {
                if ((state.channel_mask & (1u << channel)) != 0) {
                    state.sequence_snapshot[channel] = word(context->channels[channel].open_sequence).load();
                }
            }
        }
        const uint64_t take = std::min<uint64_t>(state.remaining, total - at);
        if (take != 0 && state.dropping == 0 && var_buffer_push(&state.payload, bytes + at, take) != 0) {
            state.dropping = 1;
        }
        state.remaining -= static_cast<uint32_t>(take);
        at += take;
        if (state.remaining == 0) {
            deliver(context, state);
        }
    }
}

void read_thread(sif_thread*, const char*, void* user) {
    auto* context = static_cast<ilc_t*>(user);
    ilc_demux_state_t state{};
    (void)osal_usb_read_loop(context, handle_device_response, &state);
    var_buffer_clear(&state.payload);
}

}  // extern "C"
