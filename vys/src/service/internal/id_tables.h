// The two tables that map a connection (client id, server id) to its client handle, one for
// command clients and one for subscription clients, and the list of connections waiting for
// clean-up.
//
// Servers report connections, data and disconnections on threads of their own, so both tables
// are guarded by one lock, the ids lock, and the pending list by the pending lock. Each is held
// only for a short step; the ids lock may be followed by the pending lock, and no other lock is
// taken while either is held.
//
// A server may hand a connection's client id to a new connection as soon as it has reported
// the old one's disconnection, before the clean-up pass. So a disconnection marks the old entry
// instead of removing it, and a look-up prefers the entry that is not marked: the new
// connection's requests never reach the old client's record, while the old client is still
// found until it is cleaned up.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "modules/sif/sif.h"

namespace irvos::vys {

enum class ClientKind { kCommand, kSubscription };

struct IdEntry {
    int32_t client_id;
    uint32_t server_id;
    uint64_t handle;
    bool disconnected;  // queued for clean-up
};

// One client waiting for clean-up: the connection it was and the record to clean.
struct PendingClient {
    int32_t client_id;
    uint32_t server_id;
    ClientKind kind;
    uint64_t handle;
};

class IdTables {
public:
    enum class Made { kAll, kNoPendingList, kNoCommandTable, kNoSubscriptionTable };
    // Room for `capacity` entries per table and, since every entry is queued at most once,
    // twice that many pending clients.
    Made create(sif_mutex* ids_lock, sif_mutex* pending_lock, int32_t capacity);

    // Appends the entry; false when the table is full.
    bool add(ClientKind kind, int32_t client_id, uint32_t server_id, uint64_t handle);
    // The handle of the connection's unmarked entry, else of a marked one; kNoHandle when none.
    uint64_t find(ClientKind kind, int32_t client_id, uint32_t server_id, bool marked_too = true) const;
    // Removes the entry of `handle` (the last entry moves into its place).
    void remove(ClientKind kind, uint64_t handle);

    // Marks the connection's unmarked entry (a command one first) and queues its client; false
    // when the connection has no unmarked entry (it was refused, or is queued already).
    // `pending_full` is set when the queue had no room (the entry stays unmarked).
    bool queue_disconnect(int32_t client_id, uint32_t server_id, bool* pending_full);
    // Marks and queues the client of `handle`; false when it is queued already or unknown.
    bool queue_client(ClientKind kind, uint64_t handle, bool* pending_full);
    // Takes the most recently queued client.
    std::optional<PendingClient> take_pending();

private:
    struct Table {
        std::unique_ptr<IdEntry[]> entries;
        int32_t count = 0;
    };
    Table& table(ClientKind kind) { return kind == ClientKind::kCommand ? command_ : subscription_; }
    const Table& table(ClientKind kind) const { return kind == ClientKind::kCommand ? command_ : subscription_; }
    bool queue_entry(ClientKind kind, IdEntry& entry, bool* pending_full);

    sif_mutex* ids_lock_ = nullptr;
    sif_mutex* pending_lock_ = nullptr;
    int32_t capacity_ = 0;
    Table command_;       // ids lock
    Table subscription_;  // ids lock
    std::unique_ptr<PendingClient[]> pending_;  // pending lock
    int32_t pending_count_ = 0;                 // pending lock
    int32_t pending_capacity_ = 0;
};

}  // namespace irvos::vys
