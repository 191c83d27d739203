// What the server does with the bytes of one receive from a client, by the client's type:
// the one-byte handshake, data channel bytes to the tracker's bulk OUT pipe, the time
// synchronisation relay, the collected firmware image and SCP requests.
#include <cstring>

#include "usb/libc/internal/device_state.h"
#include "usb/libc/internal/le.h"
#include "usb/libc/internal/requests.h"
#include "usb/libc/internal/server.h"
#include "usb/libc/internal/stash.h"

namespace irvos::libc {
namespace {

constexpr uint8_t kVendorIn = 0xC1;

int32_t open_data_channel(ilc_t* context, int32_t slot) {
    if (!is_normal_class(context->product_id)) {
        return -1;
    }
    for (int channel = 0; channel < kIlcChannels; ++channel) {
        if (word(context->channels[channel].client_slot).load() < 0) {
            assign_channel(context, slot, channel);
            return send_request(context, kIlcChannelOpen, 0, static_cast<uint16_t>(channel)) >= 0 ? 0 : -1;
        }
    }
    return -1;  // no channel free
}

int32_t handshake(ilc_t* context, int32_t slot, const uint8_t* bytes, uint64_t length) {
    if (length != 1 || bytes[0] < kClientData || bytes[0] > kClientScp) {
        return -1;
    }
    fd_pair_t& client = context->clients[slot];
    client.type = bytes[0];
    var_buffer_clear(&client.buffer);
    switch (client.type) {
        case kClientData:
            return open_data_channel(context, slot);
        case kClientImagePush:
            // Busy as well while an image pushed here waits for the tracker's instance in
            // upgrade mode: this instance is about to go with the tracker's switch.
            if (context->push_active != 0 || context->upgrading != 0 || image_waits_for(context->name)) {
                refuse_busy_push(context, slot);  // the push under way keeps its flag
                return 0;
            }
            context->push_active = 1;
            return 0;
        default:
            return 0;
    }
}

int32_t forward_data(ilc_t* context, int32_t slot, const uint8_t* bytes, uint64_t length) {
    if (!is_normal_class(context->product_id)) {
        return -1;
    }
    const int32_t channel = word(context->clients[slot].channel).load();
    if (channel < 0 || channel >= kIlcChannels) {
        irvos_log_err("%s ERROR: invalid itp index %d", "handle_client_request", channel);
        return -1;
    }
    if (length == 0 || length > kClientReceiveMax) {
        return -1;
    }
    uint8_t block[kDataRecordHeader + kClientReceiveMax];
    put_u32(block, static_cast<uint32_t>(channel));
    put_u32(block + 4, static_cast<uint32_t>(length));
    std::memcpy(block + kDataRecordHeader, bytes, length);
    const uint64_t total = kDataRecordHeader + length;
    return osal_send_bulk_transfer(context, context->data_out_pipe, block, total) == static_cast<int64_t>(total)
               ? 0
               : -1;
}

// One 18-byte packet to the tracker and its answer back to the client.
int32_t relay_time_sync(ilc_t* context, int32_t slot, const uint8_t* packet) {
    uint8_t block[kTimeSyncBlock];
    put_u32(block, static_cast<uint32_t>(slot));
    std::memcpy(block + 4, packet, kTimeSyncPacket);
    control_header_t request{};
    ilc_set_control_header(&request, kIlcTimeSync, context->request_index, 0, 0, block);
    request.wValue = 1;
    if (osal_send_on_endpoint_0_timed_out(context, &request, kControlTimeoutMs) < 0) {
        return -1;
    }
    request.bmRequestType = kVendorIn;
    // A short answer would hand the client back parts of its own request as the tracker's.
    if (osal_send_on_endpoint_0_timed_out(context, &request, kControlTimeoutMs) != static_cast<int>(kTimeSyncBlock)) {
        return -1;
    }
    return send_to_client(context, slot, block + 4, kTimeSyncPacket) ? 0 : -1;
}

// Time-sync packets are 18 bytes, but a stream socket may cut or join them: the slot's buffer
// keeps what has not made a whole packet yet.
int32_t time_sync(ilc_t* context, int32_t slot, const uint8_t* bytes, uint64_t length) {
    if (!is_normal_class(context->product_id)) {
        return -1;
    }
    var_buffer_t& pending = context->clients[slot].buffer;
    if (var_buffer_push(&pending, bytes, length) != 0) {
        return -1;
    }
    uint64_t used = 0;
    while (pending.length - used >= kTimeSyncPacket) {
        if (relay_time_sync(context, slot, pending.data + used) != 0) {
            return -1;
        }
        used += kTimeSyncPacket;
    }
    std::memmove(pending.data, pending.data + used, pending.length - used);
    pending.length -= used;
    return 0;
}

}  // namespace
}  // namespace irvos::libc

extern "C" {

int32_t handle_client_request(ilc_t* context, int32_t slot, const uint8_t* bytes, uint64_t length) {
    using namespace irvos::libc;
    fd_pair_t& client = context->clients[slot];
    switch (client.type) {
        case kClientNone:
            return handshake(context, slot, bytes, length);
        case kClientData:
            return forward_data(context, slot, bytes, length);
        case kClientTimeSync:
            return time_sync(context, slot, bytes, length);
        case kClientImagePush:
            return collect_image(context, slot, bytes, length);
        case kClientRefusedPush:
        case kClientBusyPush:
            return 0;  // dropped: the push was refused and told so
        case kClientScp:
            scp_handle_request(context, slot, bytes, length);
            return 0;
        default:  // 2 and 5 carry no data
            return -1;
    }
}

}  // extern "C"
