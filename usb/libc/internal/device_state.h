// The per-device state that libirvos_libc keeps beside ilc_t: one lock and one connection
// generation per client slot, so that the read and SCP threads never write to a socket the
// server has closed, or to a later client that got the same slot or socket number.
//
// Who touches what: the server thread alone accepts, closes, hands over and retypes clients
// and opens or frees data channels; it changes a slot's socket, type and channel, and the
// channel table entries that slot owns, only while holding that slot's lock. The read thread
// (data channels) and the SCP thread (relayed answers) hold a slot's lock while they check
// the slot's generation and write to its socket; the server thread holds it for its own
// writes to a client too, so two answers to one client never interleave. Lock order: a thread holds at most one slot
// lock at a time and takes no other lock (stash mutexes, imq) while holding it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "usb/osal/osal.h"

struct ilc_libc_state {
    std::array<std::mutex, kIlcClientSlots> slot_locks;
    // Incremented each time a slot gets or loses a connection; guarded by the slot's lock.
    std::array<uint32_t, kIlcClientSlots> generation{};
    // The generation of the slot that opened each channel; written under that slot's lock.
    std::array<std::atomic<uint32_t>, kIlcChannels> owner_generation{};
};

namespace irvos::libc {

inline std::atomic_ref<int32_t> word(int32_t& field) { return std::atomic_ref<int32_t>(field); }
inline std::atomic_ref<uint32_t> word(uint32_t& field) { return std::atomic_ref<uint32_t>(field); }

using osal::is_normal_class;
using osal::is_upgrade_mode;

// Server thread: puts a new connection into a free slot (type 0, no channel).
void install_client(ilc_t* context, int slot, int32_t socket);
// Server thread: puts a handed-over record (socket, channel, type, buffer) into a free slot.
void install_record(ilc_t* context, int slot, const fd_pair_t& record);
// Server thread: empties a slot whose socket now belongs to someone else (the stash); the
// socket stays open.
void release_slot(ilc_t* context, int slot);
// Server thread: the connection generation of a slot (for messages that answer it later).
uint32_t slot_generation(ilc_t* context, int slot);
// Server thread: gives channel `channel` to the client in `slot` with the next open sequence.
void assign_channel(ilc_t* context, int slot, int channel);

// Any thread: writes `bytes` to the client in `slot` when its connection is still
// `generation` (and its socket still `socket` when that is not -1). False when the client
// has gone or the write failed.
bool send_to_slot(ilc_t* context, int slot, uint32_t generation, int32_t socket, const void* bytes,
                  uint64_t length);
// Server thread: writes `bytes` to the client in `slot` under the slot's lock, so that the
// write never interleaves with another thread's write to the same client.
bool send_to_client(ilc_t* context, int slot, const void* bytes, uint64_t length);
// Read thread: writes `bytes` to the client that holds `channel`, when that channel has not
// been reopened since its open sequence was `sequence`.
void send_to_channel(ilc_t* context, int channel, uint32_t sequence, const void* bytes, uint64_t length);

}  // namespace irvos::libc
