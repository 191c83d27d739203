// The message-queue module's process-wide state, shared by its pool and queue files.
#pragma once

#include <atomic>
#include <cstdint>

#include "usb/osal/imq.h"
#include "usb/osal/sif.h"

namespace irvos::osal::imq {

inline constexpr uint8_t kAllocated = 1u << 0;
inline constexpr uint8_t kQueued = 1u << 1;
inline constexpr uint32_t kElementOverhead = 32;  // header + guard word + 4 spare bytes

// Header in front of every message area.
struct MessageHeader {
    MessageHeader* next;
    uint32_t sender_id;
    uint32_t size;  // the pool's rounded message size
    uint8_t pool_index;
    uint8_t flags;
    uint8_t spare[6];
};
static_assert(sizeof(MessageHeader) == 24);

struct Queue {
    char name[32];
    sif_event* event;  // threshold 1: its mutex is the queue lock, its condition the wake-up
    // Guarded by the queue lock:
    void* filter_argument;
    imq_filter filter;  // the waiting retriever's filter; null when nobody waits
    imq_notif_callback callback;
    MessageHeader* first;
    MessageHeader* last;
    uint32_t in_use;
    uint32_t generation;
    int32_t id;  // generation x 256 + slot; -1 when free
    uint32_t count;
    int32_t length_limit;
};

struct Pool {
    uint32_t count;
    uint32_t message_size;  // rounded up to a multiple of 8
    uint32_t element_size;
    uint32_t pool_size;
    uint8_t index;
    MessageHeader* free_list;  // guarded by the block mutex
    unsigned char* first;
    void* block;  // null for a caller buffer
    uintptr_t lowest;
    uintptr_t highest;
};

struct State {
    sif_context* context;
    sif_mutex* block_mutex;  // guards every pool's free list; taken after a queue lock, never before
    Queue queues[kImqMaxQueues];
    Pool pools[kImqMaxPools];
    uint64_t largest;
    uint32_t pool_count;
    int initialized;
};

State& state();
std::atomic<int>& mode();

// In mode 1 ends the process.
void misuse();

MessageHeader* header_of(const void* message);
void* message_of(MessageHeader* header);
uint32_t& guard_of(MessageHeader* header);

// Aborts (in both modes) when `message` is not a message of some pool.
void require_valid(const void* message);

// Returns a message to its pool's free list (takes the block mutex).
void release_to_pool(MessageHeader* header);

}  // namespace irvos::osal::imq
