// Layout of a context block: the fixed part, then one slot per mutex, per event and per
// thread, in that order, so that nothing is allocated after creation.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "modules/sif/sif.h"

struct sif_mutex {
    sif_context* context;
    pthread_mutex_t mutex;
    uint32_t in_use;  // guarded by the context lock
};

struct sif_event {
    sif_context* context;
    pthread_cond_t cond;  // waits measure their deadline on CLOCK_MONOTONIC
    pthread_mutex_t mutex;
    uint32_t in_use;  // guarded by the context lock
    uint32_t threshold;
    uint32_t count;  // guarded by `mutex`
};

struct sif_thread {
    sif_context* context;
    void* user_data;
    sif_thread_proc procedure;
    char name[32];
    pthread_t handle;
    uint32_t in_use;  // guarded by the context lock
};

struct sif_context {
    // Guards the in-use flags of all three pools. Never held while a pooled mutex is locked or
    // an event is waited on.
    pthread_mutex_t lock;
    size_t size;
    int32_t priority_levels[7];
    int32_t mutex_count;
    int32_t event_count;
    int32_t thread_count;
    int32_t cpu_count;
    int32_t allocated;  // 1 when the layer allocated the block and frees it on destroy
    sif_mutex* mutexes;
    sif_event* events;
    sif_thread* threads;
};

namespace irvos::sif {

inline constexpr size_t kBlockAlignment = alignof(sif_context);

constexpr size_t block_size(size_t mutexes, size_t events, size_t threads) {
    return sizeof(sif_context) + mutexes * sizeof(sif_mutex) + events * sizeof(sif_event) +
           threads * sizeof(sif_thread);
}

// A caller's region may start anywhere; the block starts at the next aligned address, so a
// region must hold the block plus at most kBlockAlignment - 1 bytes of padding.
constexpr size_t region_needed(size_t mutexes, size_t events, size_t threads) {
    return block_size(mutexes, events, threads) + kBlockAlignment - 1;
}

static_assert(alignof(sif_mutex) <= kBlockAlignment && alignof(sif_event) <= kBlockAlignment &&
              alignof(sif_thread) <= kBlockAlignment);
static_assert(sizeof(sif_mutex) % kBlockAlignment == 0 && sizeof(sif_event) % kBlockAlignment == 0 &&
              sizeof(sif_context) % kBlockAlignment == 0);
static_assert(region_needed(0, 0, 0) <= SIF_CONTEXT_REGION_EMPTY);
static_assert(region_needed(2, 0, 0) <= SIF_CONTEXT_REGION_SMALL);
static_assert(region_needed(1, 1, 0) <= SIF_CONTEXT_REGION_SMALL);
static_assert(region_needed(0, 1, 0) <= SIF_CONTEXT_REGION_SMALL);
static_assert(region_needed(4, 2, 0) <= SIF_CONTEXT_REGION_MEDIUM);

// Holds the context lock for a scope.
class ContextLock {
public:
    explicit ContextLock(sif_context* context) : lock_(&context->lock) { pthread_mutex_lock(lock_); }
    ~ContextLock() { pthread_mutex_unlock(lock_); }
    ContextLock(const ContextLock&) = delete;
    ContextLock& operator=(const ContextLock&) = delete;

private:
    pthread_mutex_t* lock_;
};

// Under the context lock (held by the caller), claims the lowest-numbered free slot of `pool`:
// `prepare(slot)` initialises it and reports success; only then is the slot marked in use.
// Null when every slot is in use or `prepare` fails.
template <typename Slot, typename Prepare>
Slot* claim_free_slot(sif_context* context, Slot* pool, int32_t count, Prepare&& prepare) {
    for (int32_t i = 0; i < count; ++i) {
        Slot& slot = pool[i];
        if (slot.in_use != 0) {
            continue;
        }
        slot.context = context;
        if (!prepare(slot)) {
            return nullptr;
        }
        slot.in_use = 1;
        return &slot;
    }
    return nullptr;
}

}  // namespace irvos::sif
