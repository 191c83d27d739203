// The client slots of the per-device server: new and handed-over connections, closing a
// client, data channel ownership, and writes from other threads that must only reach the
// connection they were meant for.
#include <sys/socket.h>
#include <unistd.h>

#include "usb/libc/internal/device_state.h"
#include "usb/libc/internal/requests.h"
#include "usb/libc/internal/server.h"

namespace irvos::libc {
namespace {

bool valid_slot(int slot) { return slot >= 0 && slot < kIlcClientSlots; }

std::mutex& slot_lock(ilc_t* context, int slot) { return context->libc_state->slot_locks[slot]; }

}  // namespace

// A new connection starts without a type, so its first bytes go to the handshake, and with channel
// -1, as 0 is a valid channel.
void install_client(ilc_t* context, int slot, int32_t socket) {
    fd_pair_t record{};
    record.socket = socket;
    record.channel = -1;
    record.type = kClientNone;
    install_record(context, slot, record);
}

// Also takes complete records, so a handed-over connection can keep its type and buffered bytes.
// The old buffer is overwritten without being freed, so the slot must have been released or closed
// before.
void install_record(ilc_t* context, int slot, const fd_pair_t& record) {
    fd_pair_t& client = context->clients[slot];
    std::lock_guard lock(slot_lock(context, slot));
    // Each change of occupant raises the generation, which is how late writers notice that the
    // slot has changed hands even when the new socket has the same descriptor number.
    ++context->libc_state->generation[slot];
    client.buffer = record.buffer;
    client.type = record.type;
    word(client.channel).store(record.channel);
    word(client.socket).store(record.socket);
}

// Empties the slot without closing the socket, for connections that now belong to the stash. It
// leaves the channel table alone; a data channel is given back in close_client.
void release_slot(ilc_t* context, int slot) {
    fd_pair_t& client = context->clients[slot];
    {
        std::lock_guard lock(slot_lock(context, slot));
        ++context->libc_state->generation[slot];
        word(client.socket).store(-1);
        word(client.channel).store(-1);
        client.type = kClientNone;
    }
    // The senders that take the lock read only the socket and the generation, never the buffer, so
    // it is cleared outside the lock.
    var_buffer_clear(&client.buffer);
}

uint32_t slot_generation(ilc_t* context, int slot) {
    std::lock_guard lock(slot_lock(context, slot));
    return context->libc_state->generation[slot];
}

// Every open gets a fresh sequence from a counter shared by all channels. If channel 3 was last
// opened with 6 and the counter stands at 8, this open gets 9, and a payload whose header saw 6 is
// dropped in send_to_channel.
void assign_channel(ilc_t* context, int slot, int channel) {
    ilc_channel_t& entry = context->channels[channel];
    std::lock_guard lock(slot_lock(context, slot));
    word(context->clients[slot].channel).store(channel);
    word(entry.open_sequence).store(++context->open_counter);
    context->libc_state->owner_generation[channel].store(context->libc_state->generation[slot]);
    // The owner is published last, when its sequence and generation are already in place.
    word(entry.client_slot).store(slot);
}

// For answers that may come late: the caller passes the generation it noted earlier. If that was
// 4, closing the client makes it 5 and a new connection 6, so the write is refused. A socket of -1
// skips the descriptor comparison.
bool send_to_slot(ilc_t* context, int slot, uint32_t generation, int32_t socket, const void* bytes,
                  uint64_t length) {
    if (!valid_slot(slot)) {
        return false;
    }
    std::lock_guard lock(slot_lock(context, slot));
    const int32_t current = word(context->clients[slot].socket).load();
    if (context->libc_state->generation[slot] != generation || current == -1 ||
        (socket != -1 && current != socket)) {
        return false;  // that client has gone; whoever holds the slot now is someone else
    }
    uint64_t written = length;
    return util_send_all(current, bytes, &written) == 0;
}

// Writes to whoever holds the slot now, without a generation check, so it suits only callers that
// are handling this very client.
bool send_to_client(ilc_t* context, int slot, const void* bytes, uint64_t length) {
    if (!valid_slot(slot)) {
        return false;
    }
    std::lock_guard lock(slot_lock(context, slot));
    const int32_t socket = word(context->clients[slot].socket).load();
    if (socket == -1) {
        return false;
    }
    uint64_t written = length;
    return util_send_all(socket, bytes, &written) == 0;
}

void send_to_channel(ilc_t* context, int channel, uint32_t sequence, const void* bytes, uint64_t length) {
    ilc_channel_t& entry = context->channels[channel];
    if (word(entry.open_sequence).load() != sequence) {
        return;  // reopened since the record's header came: the payload was the earlier owner's
    }
    // The owner has to be read before locking, because it decides which slot's lock to take. It
    // may change in between, so everything is checked again under the lock.
    const int32_t slot = word(entry.client_slot).load();
    if (!valid_slot(slot)) {
        return;
    }
    std::lock_guard lock(slot_lock(context, slot));
    const int32_t socket = word(context->clients[slot].socket).load();
    if (word(entry.client_slot).load() != slot || word(entry.open_sequence).load() != sequence ||
        context->libc_state->owner_generation[channel].load() != context->libc_state->generation[slot] ||
        socket == -1) {
        return;
    }
    uint64_t written = length;
    (void)util_send_all(socket, bytes, &written);  // logged there; the record is consumed anyway
}

}  // namespace irvos::libc

using irvos::libc::word;

extern "C" {

int32_t close_client(ilc_t* context, int32_t slot, ilc_close_reason reason) {
    if (context == nullptr || context->libc_state == nullptr || !irvos::libc::valid_slot(slot)) {
        return 0;
    }
    fd_pair_t& client = context->clients[slot];
    // Type and channel are noted first because check_firmware_upgrade may release the slot, which
    // resets both. The socket is read after it: when the stash has taken the connection it is -1,
    // and nothing is shut down or closed here.
    const int32_t type = client.type;
    const int32_t channel = word(client.channel).load();
    const bool normal = irvos::libc::is_normal_class(context->product_id);
    const int32_t result = check_firmware_upgrade(context, slot, reason);

    const int32_t socket = word(client.socket).load();
    if (socket != -1) {
        // Another thread may be blocked writing to this client while holding the slot's
        // lock; shutting the socket down makes that write fail at once.
        shutdown(socket, SHUT_RDWR);
    }
    {
        std::lock_guard lock(irvos::libc::slot_lock(context, slot));
        ++context->libc_state->generation[slot];
        word(client.socket).store(-1);
        word(client.channel).store(-1);
        client.type = kClientNone;
        // The channel is freed only while it still names this slot, so an entry that another
        // client owns is left as it is.
        if (type == kClientData && normal && channel >= 0 && channel < kIlcChannels &&
            word(context->channels[channel].client_slot).load() == slot) {
            word(context->channels[channel].client_slot).store(-1);  // the open sequence stays
        }
    }
    if (socket != -1) {
        // Closed only after the slot has dropped the descriptor under the lock; otherwise a writer
        // could still use the number after the system had given it to another connection.
        close(socket);
    }
    var_buffer_clear(&client.buffer);
    // A push refused as busy has its own type and is left out here, because the flag belongs to
    // the push still under way.
    if (type == kClientImagePush || type == kClientRefusedPush) {
        context->push_active = 0;
    }
    // The tracker is told last and outside the lock, so a slow control request does not hold up
    // writers to this slot.
    if (type == kClientData && normal) {
        if (channel < 0 || channel >= kIlcChannels) {
            irvos_log_err("%s ERROR: bad itp index %d", "close_client", channel);
        } else {
            (void)irvos::libc::send_request(context, kIlcChannelClose, 0, static_cast<uint16_t>(channel));
        }
    }
    // 1 only when a tracker in upgrade mode has had its image stashed by this close; 0 otherwise.
    return result;
}

}  // extern "C"
