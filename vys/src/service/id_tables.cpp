// The connection-to-handle tables and the clean-up queue of the service core.
#include "vys/src/service/internal/id_tables.h"

#include "src/core/sif_lock.h"
#include "vys/src/service/internal/client_slots.h"

namespace irvos::vys {

using Hold = irvos::core::SifLock;

// Takes neither lock, so it has to finish before other threads use the tables. On a failure it
// returns at once and keeps what it had allocated; the result names the allocation that failed.
IdTables::Made IdTables::create(sif_mutex* ids_lock, sif_mutex* pending_lock, int32_t capacity) {
    ids_lock_ = ids_lock;
    pending_lock_ = pending_lock;
    pending_ = allocate_array<PendingClient>(static_cast<size_t>(capacity) * 2);
    if (pending_ == nullptr) return Made::kNoPendingList;
    pending_capacity_ = capacity * 2;
    command_.entries = allocate_array<IdEntry>(static_cast<size_t>(capacity));
    if (command_.entries == nullptr) return Made::kNoCommandTable;
    subscription_.entries = allocate_array<IdEntry>(static_cast<size_t>(capacity));
    if (subscription_.entries == nullptr) return Made::kNoSubscriptionTable;
    // Set last: until every array exists capacity_ stays 0, and add refuses each entry instead of
    // writing to a missing table.
    capacity_ = capacity;
    return Made::kAll;
}

// Does not look for an existing entry of the same connection, because a marked one may still be
// waiting for clean-up beside the new one.
bool IdTables::add(ClientKind kind, int32_t client_id, uint32_t server_id, uint64_t handle) {
    Hold hold(ids_lock_);
    Table& t = table(kind);
    if (t.count >= capacity_) return false;
    t.entries[t.count++] = IdEntry{client_id, server_id, handle, false};
    return true;
}

// Searches past a marked match, as an unmarked one may follow. With handle A marked and B unmarked
// for one connection the answer is B; with A alone it is A, or kNoHandle if marked_too is false.
// The client can be freed once the lock is released, so ClientSlots::acquire checks the handle
// again.
uint64_t IdTables::find(ClientKind kind, int32_t client_id, uint32_t server_id, bool marked_too) const {
    Hold hold(ids_lock_);
    const Table& t = table(kind);
    uint64_t marked = kNoHandle;
    for (int32_t i = 0; i < t.count; ++i) {
        const IdEntry& entry = t.entries[i];
        if (entry.client_id != client_id || entry.server_id != server_id) continue;
        if (!entry.disconnected) return entry.handle;
        if (marked_too && marked == kNoHandle) marked = entry.handle;
    }
    return marked;
}

void IdTables::remove(ClientKind kind, uint64_t handle) {
    if (handle == kNoHandle) return;
    Hold hold(ids_lock_);
    Table& t = table(kind);
    for (int32_t i = 0; i < t.count; ++i) {
        if (t.entries[i].handle == handle) {
            // Filling the gap keeps the entries contiguous but changes their order: removing the
            // first of three moves the third to the front.
            t.entries[i] = t.entries[--t.count];
            return;
        }
    }
}

// The caller holds the ids lock, which guards the mark set here; the pending lock is taken inside
// it.
bool IdTables::queue_entry(ClientKind kind, IdEntry& entry, bool* pending_full) {
    Hold hold(pending_lock_);
    // Tested before marking, so that a client that found no room can be queued by a later call.
    if (pending_count_ >= pending_capacity_) {
        *pending_full = true;
        return false;
    }
    entry.disconnected = true;
    // Stores copies, because remove may move or overwrite the table entry while the client waits.
    pending_[pending_count_++] = PendingClient{entry.client_id, entry.server_id, kind, entry.handle};
    return true;
}

bool IdTables::queue_disconnect(int32_t client_id, uint32_t server_id, bool* pending_full) {
    *pending_full = false;
    Hold hold(ids_lock_);
    for (ClientKind kind : {ClientKind::kCommand, ClientKind::kSubscription}) {
        Table& t = table(kind);
        for (int32_t i = 0; i < t.count; ++i) {
            IdEntry& entry = t.entries[i];
            if (entry.client_id == client_id && entry.server_id == server_id && !entry.disconnected) {
                // One call queues at most one client. If both tables hold the connection, a second
                // call is needed to reach the subscription entry.
                return queue_entry(kind, entry, pending_full);
            }
        }
    }
    return false;
}

bool IdTables::queue_client(ClientKind kind, uint64_t handle, bool* pending_full) {
    *pending_full = false;
    Hold hold(ids_lock_);
    Table& t = table(kind);
    for (int32_t i = 0; i < t.count; ++i) {
        IdEntry& entry = t.entries[i];
        if (entry.handle == handle) {
            // A marked entry returns false without touching the queue, so repeated requests for
            // one client queue it once.
            return !entry.disconnected && queue_entry(kind, entry, pending_full);
        }
    }
    return false;
}

// Leaves the table entry in place and marked; it goes only when remove is called with the handle.
std::optional<PendingClient> IdTables::take_pending() {
    Hold hold(pending_lock_);
    if (pending_count_ == 0) return std::nullopt;
    return pending_[--pending_count_];
}

}  // namespace irvos::vys
