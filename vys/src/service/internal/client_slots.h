// A fixed table of client slots addressed by handles that carry a generation count: the
// command clients and the subscription clients each have one. A handle is
// slot index << 32 | generation; freeing a slot increments its generation, so every handle to
// the old client is refused from then on.
//
// Locks: the free-list lock guards the chain of free slots; a slot's generation and record
// change under the free-list lock and, once the slot was handed out, under its own lock too;
// each slot's own lock is held while its client is in use. Lock order: a slot lock, then the
// free-list lock (freeing takes both); allocation takes the free-list lock alone, since servers
// allocate with their socket lock held, which a thread serving a client takes inside the
// client's slot lock.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "modules/sif/sif.h"

namespace irvos::vys {

inline constexpr uint64_t kNoHandle = UINT64_MAX;
inline constexpr int32_t kNoSlot = -1;

inline uint32_t handle_index(uint64_t handle) { return static_cast<uint32_t>(handle >> 32); }
inline uint32_t handle_generation(uint64_t handle) { return static_cast<uint32_t>(handle); }
inline uint64_t make_handle(uint32_t index, uint32_t generation) {
    return static_cast<uint64_t>(index) << 32 | generation;
}

// An array of `count` value-initialised elements; none when memory ran out.
template <typename T>
std::unique_ptr<T[]> allocate_array(size_t count) {
    try {
        return std::make_unique<T[]>(count);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

template <typename Client>
class ClientSlots {
public:
    struct Slot {
        uint32_t generation = 0;
        sif_mutex* lock = nullptr;
        int32_t next_free = kNoSlot;
        std::unique_ptr<Client> object;  // none while free
    };

    // Makes the slots and their locks from `sif`; false when memory or a lock ran out (what was
    // made is released by destroy).
    bool create(sif_context* sif, sif_mutex* free_list_lock, int32_t capacity) {
        free_list_lock_ = free_list_lock;
        slots_ = allocate_array<Slot>(static_cast<size_t>(capacity));
        if (slots_ == nullptr) return false;
        capacity_ = capacity;
        for (int32_t i = 0; i < capacity; ++i) {
            slots_[i].lock = sif_mutex_create(sif);
            if (slots_[i].lock == nullptr) return false;
            slots_[i].next_free = i + 1 < capacity ? i + 1 : kNoSlot;
        }
        head_ = 0;
        return true;
    }
    ~ClientSlots() { destroy(); }
    ClientSlots() = default;
    ClientSlots(const ClientSlots&) = delete;
    ClientSlots& operator=(const ClientSlots&) = delete;

    // Destroys the slot locks and frees the slots (and any record still stored); before the
    // sif context goes.
    void destroy() {
        for (int32_t i = 0; slots_ != nullptr && i < capacity_; ++i) {
            if (slots_[i].lock != nullptr) sif_mutex_destroy(slots_[i].lock);
        }
        slots_.reset();
        capacity_ = 0;
        head_ = kNoSlot;
    }

    bool valid_index(uint64_t handle) const { return handle_index(handle) < static_cast<uint32_t>(capacity_); }

    // client_handle_alloc: stores the record in the first free slot and answers its handle;
    // kNoHandle (and the record back in `client`) when none is free. The slot's own lock is not
    // needed: nobody can use the record before its handle is published in the id tables.
    uint64_t alloc(std::unique_ptr<Client>& client) {
        sif_mutex_lock(free_list_lock_);
        if (head_ == kNoSlot) {
            sif_mutex_unlock(free_list_lock_);
            return kNoHandle;
        }
        const int32_t index = head_;
        Slot& slot = slots_[index];
        head_ = slot.next_free;
        slot.next_free = kNoSlot;
        slot.object = std::move(client);
        const uint64_t handle = make_handle(static_cast<uint32_t>(index), slot.generation);
        sif_mutex_unlock(free_list_lock_);
        return handle;
    }

    // client_handle_free: takes the record out of a slot whose generation matches, increments
    // the generation and puts the slot back on the free list. The slot's lock is taken first,
    // so a thread that is using the client finishes before it goes. None for a stale handle.
    std::unique_ptr<Client> free(uint64_t handle) {
        if (!valid_index(handle)) return nullptr;
        const uint32_t index = handle_index(handle);
        Slot& slot = slots_[index];
        std::unique_ptr<Client> client;
        sif_mutex_lock(slot.lock);
        if (slot.generation == handle_generation(handle) && slot.object != nullptr) {
            sif_mutex_lock(free_list_lock_);
            ++slot.generation;
            slot.next_free = head_;
            head_ = static_cast<int32_t>(index);
            client = std::move(slot.object);
            sif_mutex_unlock(free_list_lock_);
        }
        sif_mutex_unlock(slot.lock);
        return client;
    }

    // client_handle_acquire: the client with its slot locked; null (and the slot unlocked) when
    // the handle is stale or the slot empty.
    Client* acquire(uint64_t handle) {
        if (!valid_index(handle)) return nullptr;
        Slot& slot = slots_[handle_index(handle)];
        sif_mutex_lock(slot.lock);
        if (slot.generation != handle_generation(handle) || slot.object == nullptr) {
            sif_mutex_unlock(slot.lock);
            return nullptr;
        }
        return slot.object.get();
    }

    // client_handle_release: unlocks a slot taken by a successful acquire.
    void release(uint64_t handle) {
        if (!valid_index(handle)) return;
        Slot& slot = slots_[handle_index(handle)];
        if (slot.generation == handle_generation(handle)) sif_mutex_unlock(slot.lock);
    }

    // Every stored record, for the final release; no lock is taken.
    template <typename Visit>
    void for_each_stored(Visit visit) {
        for (int32_t i = 0; slots_ != nullptr && i < capacity_; ++i) {
            if (slots_[i].object != nullptr) visit(std::move(slots_[i].object));
        }
    }

private:
    sif_mutex* free_list_lock_ = nullptr;
    std::unique_ptr<Slot[]> slots_;
    int32_t capacity_ = 0;
    int32_t head_ = kNoSlot;  // free-list lock
};

// A client held for the length of a scope: acquired at construction, released at the end.
template <typename Client>
class HeldClient {
public:
    HeldClient(ClientSlots<Client>& slots, uint64_t handle)
        : slots_(slots), handle_(handle), client_(slots.acquire(handle)) {}
    ~HeldClient() {
        if (client_ != nullptr) slots_.release(handle_);
    }
    HeldClient(const HeldClient&) = delete;
    HeldClient& operator=(const HeldClient&) = delete;

    Client* get() const { return client_; }
    Client* operator->() const { return client_; }
    explicit operator bool() const { return client_ != nullptr; }

private:
    ClientSlots<Client>& slots_;
    uint64_t handle_;
    Client* client_;
};

}  // namespace irvos::vys
