// SCP: 24-byte requests of type 6 clients. Requests of kind 0 are answered here from what
// the service knows (version, firmware personality, status); requests of kind 1 go through
// the queue "scp_queue" to the SCP thread, which relays them to the tracker with vendor
// request 48 and passes the tracker's answer back unchanged.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "usb/libc/internal/device_state.h"
#include "usb/libc/internal/le.h"
#include "usb/libc/internal/server.h"
#include "usb/osal/imq.h"

namespace irvos::libc {
namespace {

constexpr uint32_t kScpProtocol = 1;
constexpr uint32_t kScpDirectionRequest = 0;
constexpr uint32_t kScpDirectionResponse = 1;
constexpr uint32_t kScpKindLocal = 0;
constexpr uint32_t kScpKindRelay = 1;
constexpr int32_t kScpNoState = -1;
constexpr int32_t kScpInvalid = -2;
constexpr int32_t kScpNotAvailable = -3;
constexpr uint32_t kScpWaitUs = 5'000'000;
constexpr uint32_t kScpHeaderSize = 24;

enum ScpCommand : uint32_t { kVersion = 1, kState = 2, kStatus = 3, kMetadata = 4 };

// State payload words: normal firmware, upgrade mode idle, upgrade mode downloading.
constexpr uint32_t kStateNormal = 4;
constexpr uint32_t kStateUpgradeIdle = 1;
constexpr uint32_t kStateUpgrading = 2;

// {1, 1, 0, command, status, payload size} followed by the payload, in one write.
void answer(ilc_t* context, int32_t slot, uint32_t command, int32_t status, const uint8_t* payload = nullptr,
            uint32_t payload_size = 0) {
    uint8_t message[kScpHeaderSize + 8] = {};
    const uint32_t header[6] = {kScpProtocol, kScpDirectionResponse, kScpKindLocal, command,
                                static_cast<uint32_t>(status), payload_size};
    for (int i = 0; i < 6; ++i) {
        put_u32(message + 4 * i, header[i]);
    }
    if (payload_size != 0) {
        std::memcpy(message + kScpHeaderSize, payload, payload_size);
    }
    // The SCP thread may be writing a relayed answer to the same client: the slot's lock
    // keeps the two answers whole.
    (void)send_to_client(context, slot, message, kScpHeaderSize + payload_size);
}

void answer_locally(ilc_t* context, int32_t slot, uint32_t command) {
    uint8_t payload[8] = {};
    switch (command) {
        case kVersion:
            put_u32(payload, 1);
            answer(context, slot, command, 0, payload, 4);
            return;
        case kState:
            if (is_normal_class(context->product_id)) {
                put_u32(payload, kStateNormal);
            } else if (is_upgrade_mode(context->product_id)) {
                put_u32(payload, context->upgrading != 0 ? kStateUpgrading : kStateUpgradeIdle);
            } else {
                answer(context, slot, command, kScpNoState);
                return;
            }
            answer(context, slot, command, 0, payload, 8);
            return;
        case kStatus:
            answer(context, slot, command, 0, payload, 8);
            return;
        case kMetadata:
            answer(context, slot, command, kScpInvalid);
            return;
        default:
            return;  // not a command of the service: no answer
    }
}

// Queues a relay request for the SCP thread; the client learns at once when that cannot be
// done, instead of waiting for an answer that will never come.
void relay(ilc_t* context, int32_t slot, const uint8_t* request, uint32_t command) {
    const bool has_tracker_scp = is_normal_class(context->product_id) || is_upgrade_mode(context->product_id);
    if (!has_tracker_scp || context->upgrading != 0) {
        answer(context, slot, command, kScpNotAvailable);
        return;
    }
    auto* message = static_cast<scp_queue_msg*>(imq_alloc_msg(sizeof(scp_queue_msg)));
    if (message == nullptr) {
        answer(context, slot, command, kScpNotAvailable);
        return;
    }
    message->type = kScpMessageRelay;
    std::memcpy(message->request, request, kScpRequestSize);
    message->client_socket = word(context->clients[slot].socket).load();
    message->slot = slot;
    message->generation = slot_generation(context, slot);
    if (imq_post_msg(0, context->scp_queue, message) != 0) {
        imq_free_msg(message);
        answer(context, slot, command, kScpNotAvailable);
    }
}

bool well_formed(const uint8_t* request) {
    return get_u32(request) == kScpProtocol && get_u32(request + 4) == kScpDirectionRequest &&
           get_u32(request + 8) <= kScpKindRelay && get_u32(request + 16) == 0 && get_u32(request + 20) == 0;
}

void handle_one(ilc_t* context, int32_t slot, const uint8_t* request) {
    const uint32_t command = get_u32(request + 12);
    if (!well_formed(request)) {
        answer(context, slot, command, kScpInvalid);
    } else if (get_u32(request + 8) == kScpKindRelay) {
        relay(context, slot, request, command);
    } else {
        answer_locally(context, slot, command);
    }
}

bool send_control(ilc_t* context, uint32_t kind, uint16_t length, void* data, int* done) {
    control_header_t request{};
    ilc_set_control_header(&request, kind, context->request_index, 0, 0, data);
    request.wLength = length;
    *done = osal_send_on_endpoint_0_timed_out(context, &request, kControlTimeoutMs);
    return *done >= 0;
}

// One relay: the request out, the answer in, the answer to the client that asked (when it
// is still connected).
void relay_to_tracker(ilc_t* context, scp_queue_msg& message) {
    int done = 0;
    if (!send_control(context, kIlcScpRequest, kScpRequestSize, message.request, &done)) {
        return;
    }
    uint8_t reply[kScpAnswerMax];
    if (!send_control(context, kIlcScpAnswer, kScpAnswerMax, reply, &done) || done < static_cast<int>(kScpHeaderSize)) {
        return;
    }
    const uint64_t announced = kScpHeaderSize + static_cast<uint64_t>(get_u32(reply + 20));
    const uint64_t length = std::min<uint64_t>(announced, static_cast<uint64_t>(done));
    (void)send_to_slot(context, message.slot, message.generation, message.client_socket, reply, length);
}

}  // namespace
}  // namespace irvos::libc

extern "C" {

void scp_handle_request(ilc_t* context, int32_t slot, const uint8_t* bytes, uint64_t length) {
    using namespace irvos::libc;
    // Requests are taken from the start of each receive, and what is left under 24 bytes is
    // dropped rather than kept for the next one: a stray write then costs only itself, instead
    // of shifting every later request of the connection.
    for (uint64_t used = 0; length - used >= kScpRequestSize; used += kScpRequestSize) {
        handle_one(context, slot, bytes + used);
    }
}

void scp_refuse_pending(ilc_t* context, int32_t slot) {
    using namespace irvos::libc;
    const int32_t socket = word(context->clients[slot].socket).load();
    // One receive's worth: a client that keeps writing cannot hold the server's end up.
    uint8_t bytes[kScpReceiveMax];
    ssize_t got = -1;
    do {
        got = recv(socket, bytes, sizeof bytes, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    for (ssize_t used = 0; got - used >= static_cast<ssize_t>(kScpRequestSize); used += kScpRequestSize) {
        const uint8_t* request = bytes + used;
        answer(context, slot, get_u32(request + 12), well_formed(request) ? kScpNotAvailable : kScpInvalid);
    }
}

int scp_message_is_type(void* message, void* wanted_type) {
    const uint32_t type = *static_cast<const uint32_t*>(message);
    return type == kScpMessageStop || type == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(wanted_type)) ? 1 : 0;
}

void scp_thread(sif_thread*, const char*, void* user) {
    using irvos::libc::word;
    auto* context = static_cast<ilc_t*>(user);
    void* const wanted = reinterpret_cast<void*>(static_cast<uintptr_t>(kScpMessageRelay));
    while (word(context->scp_stop).load() == 0) {
        auto* message = static_cast<scp_queue_msg*>(
            imq_timedretr_msg(context->scp_queue, scp_message_is_type, wanted, irvos::libc::kScpWaitUs));
        if (message == nullptr) {
            continue;
        }
        if (message->type == kScpMessageStop) {
            imq_free_msg(message);
            return;
        }
        scp_queue_msg relay = *message;
        imq_free_msg(message);
        irvos::libc::relay_to_tracker(context, relay);
    }
}

void scp_end_thread(ilc_t* context) {
    static const char* const kFunction = "scp_end_thread";
    irvos::libc::word(context->scp_stop).store(1);
    if (irvos::libc::word(ilc_imq_initialized).load() == 0) {
        irvos_log_err("%s: IMQ not initialized", kFunction);
        return;
    }
    if (context->scp_queue < 0) {
        return;
    }
    auto* message = static_cast<uint32_t*>(imq_alloc_msg(sizeof(uint32_t)));
    if (message == nullptr) {
        irvos_log_err("%s ERROR: failed allocating message", kFunction);
        return;
    }
    *message = kScpMessageStop;
    if (imq_post_msg(0, context->scp_queue, message) != 0) {
        irvos_log_err("%s ERROR: failed posting message", kFunction);
        imq_free_msg(message);
    }
}

}  // extern "C"
