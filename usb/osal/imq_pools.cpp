// imq: module start and end, pool configuration and message allocation.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "usb/osal/imq.h"
#include "usb/osal/internal/imq_state.h"
#include "usb/osal/internal/log.h"
#include "usb/osal/sif.h"

namespace irvos::osal::imq {
namespace {

// Sets up and tears down the module's shared state, lays out message pools in heap or caller
// memory, and hands messages out and takes them back. Calls must run in order: imq_init, then
// imq_pool_config, then allocation, with imq_exit last. In memory a message is a header, the
// caller's bytes and a guard word, and the caller sees just the middle part. Free messages are
// linked through their headers under the block mutex. The queue functions share this state and use
// the same helpers to check, locate and release messages.
constexpr uint64_t kAllocRetryLimitUs = 2'000'000;
// With exact 50 ms sleeps, the 40th retry falls at 2,000,000 µs, which is not yet over the limit,
// so the 41st is the last.
constexpr uint32_t kAllocRetrySleepMs = 50;

// Requires pool_count to cover the pools whose block may be set. For a pool in a caller's buffer
// block stays null, so free does nothing and the buffer remains the caller's.
void free_pool_blocks(State& s) {
    for (uint32_t i = 0; i < s.pool_count; ++i) {
        std::free(s.pools[i].block);
    }
    std::memset(s.pools, 0, sizeof s.pools);
    s.pool_count = 0;
    s.largest = 0;
}

// Lays out one pool; false (after its line) when its block cannot be allocated.
bool prepare_pool(const imq_pool_entry& entry, uint32_t entry_index, Pool& pool) {
    pool = Pool{};
    // Rounds up to a multiple of 8 so that headers and messages stay aligned from one element to
    // the next: 20 becomes 24, and 24 stays 24.
    pool.message_size = (entry.message_size + 7u) & ~7u;
    pool.element_size = pool.message_size + kElementOverhead;
    if (entry.buffer == nullptr || entry.buffer_size == 0) {
        pool.count = entry.count;
        const uint64_t bytes = static_cast<uint64_t>(pool.count) * pool.element_size;
        // The total must fit the 32-bit pool_size, so larger products are refused before malloc.
        // The 7 extra bytes leave room to move the start up to an 8-byte boundary.
        void* block = bytes <= UINT32_MAX ? std::malloc(bytes + 7) : nullptr;
        if (block == nullptr) {
            emit(LogStream::kStderr, "IMQ: Failed to alloc %d bytes\n", static_cast<int>(bytes));
            misuse();
            emit(LogStream::kStderr, "IMQ: Failed to init pool entry %d\n", static_cast<int>(entry_index));
            misuse();
            return false;
        }
        pool.block = block;
        pool.pool_size = static_cast<uint32_t>(bytes);
        pool.first = reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(block) + 7u) & ~uintptr_t{7});
    } else {
        // A caller buffer that is not 8-byte aligned loses its first few bytes to alignment.
        const uintptr_t start = reinterpret_cast<uintptr_t>(entry.buffer);
        const uintptr_t aligned = (start + 7u) & ~uintptr_t{7};
        // A buffer starting at address 1005 is aligned to 1008 and loses 3 bytes. One no larger
        // than that gap gives 0 usable bytes, and so a pool of 0 messages.
        const uint64_t usable = entry.buffer_size > aligned - start ? entry.buffer_size - (aligned - start) : 0;
        pool.count = static_cast<uint32_t>(usable / pool.element_size);
        pool.pool_size = entry.buffer_size;
        pool.first = reinterpret_cast<unsigned char*>(aligned);
    }
    return true;
}

// Writes a fresh header and guard into each element and chains them in address order. The index is
// stored in the header because release_to_pool uses it to find the pool again, so it must be the
// pool's final position in the array.
void link_pool(Pool& pool, uint8_t index) {
    pool.index = index;
    pool.free_list = nullptr;
    MessageHeader* previous = nullptr;
    for (uint32_t i = 0; i < pool.count; ++i) {
        auto* header = reinterpret_cast<MessageHeader*>(pool.first + static_cast<size_t>(i) * pool.element_size);
        *header = MessageHeader{};
        header->size = pool.message_size;
        header->pool_index = index;
        guard_of(header) = kImqGuardWord;
        if (previous == nullptr) {
            pool.free_list = header;
        } else {
            previous->next = header;
        }
        previous = header;
    }
    // Both bounds are message addresses, not header addresses. With 3 messages and an element size
    // of 40, highest is lowest + 80, the start of the last message.
    pool.lowest = reinterpret_cast<uintptr_t>(pool.first) + sizeof(MessageHeader);
    pool.highest = pool.count == 0 ? 0 : pool.lowest + static_cast<uintptr_t>(pool.count - 1) * pool.element_size;
}

void* take_free_message(State& s, uint64_t size) {
    void* message = nullptr;
    sif_mutex_lock(s.block_mutex);
    for (uint32_t i = 0; i < s.pool_count; ++i) {
        Pool& pool = s.pools[i];
        // Pools are sorted by ascending size, so the first match is the tightest one with a
        // message left. With pools of 16 and 64, a request for 10 takes from the 64 pool once the
        // 16 pool is empty.
        if (pool.message_size >= size && pool.free_list != nullptr) {
            MessageHeader* header = pool.free_list;
            pool.free_list = header->next;
            header->next = nullptr;
            header->flags = kAllocated;
            message = message_of(header);
            break;
        }
    }
    sif_mutex_unlock(s.block_mutex);
    return message;
}

}  // namespace

State& state() {
    static State instance;
    return instance;
}

// Kept outside State because imq_init and imq_exit overwrite the whole State; a mode set before
// imq_init therefore stays in force.
std::atomic<int>& mode() {
    static std::atomic<int> value{0};
    return value;
}

// Returns in mode 0, so a caller must still take its own failure path afterwards.
void misuse() {
    if (mode().load() == 1) {
        std::abort();
    }
}

MessageHeader* header_of(const void* message) {
    return reinterpret_cast<MessageHeader*>(const_cast<unsigned char*>(static_cast<const unsigned char*>(message)) -
                                            sizeof(MessageHeader));
}

void* message_of(MessageHeader* header) { return reinterpret_cast<unsigned char*>(header) + sizeof(MessageHeader); }

// The offset is the pool's rounded message size, not the size asked for: a 20-byte request served
// from a 24-byte pool has its guard at offset 24. Needs header->size to be intact.
uint32_t& guard_of(MessageHeader* header) {
    return *reinterpret_cast<uint32_t*>(static_cast<unsigned char*>(message_of(header)) + header->size);
}

// Accepts a pointer just when it is the exact start of a message in some pool. With an element
// size of 40, offsets 0, 40 and 80 from lowest pass and 44 does not. A bad pointer ends the
// process in either mode, since reading a header in front of it would be meaningless. Free
// messages pass too, so callers test the flags themselves.
void require_valid(const void* message) {
    const State& s = state();
    const auto address = reinterpret_cast<uintptr_t>(message);
    for (uint32_t i = 0; i < s.pool_count; ++i) {
        const Pool& pool = s.pools[i];
        if (pool.count != 0 && address >= pool.lowest && address <= pool.highest &&
            (address - pool.lowest) % pool.element_size == 0) {
            return;
        }
    }
    emit(LogStream::kStdout, "E: Message pointer %p is not valid\n", message);
    std::abort();
}

void release_to_pool(MessageHeader* header) {
    State& s = state();
    sif_mutex_lock(s.block_mutex);
    Pool& pool = s.pools[header->pool_index];
    // Clears the allocated and queued marks together, which lets imq_destroy_msgqueue release
    // messages straight from a queue. The message goes to the head of the list and is the next one
    // handed out from this pool.
    header->flags = 0;
    header->next = pool.free_list;
    pool.free_list = header;
    sif_mutex_unlock(s.block_mutex);
}

}  // namespace irvos::osal::imq

using irvos::osal::LogStream;
using irvos::osal::emit;
using namespace irvos::osal::imq;

extern "C" {

int imq_init(void) {
    State& s = state();
    if (s.initialized != 0) {
        return -1;
    }
    // Starts from a blank state, and the failure paths below restore it, so a failed start can be
    // tried again.
    s = State{};
    s.context = sif_context_create(1, kImqMaxQueues, 0, nullptr, 0);
    if (s.context == nullptr) {
        emit(LogStream::kStderr, "IMQ: Failed to create sif context\n");
        misuse();
        return -1;
    }
    emit(LogStream::kStderr, "IMQ: Creating sif context of size %d bytes\n",
         static_cast<int>(sif_context_get_size(s.context)));
    s.block_mutex = sif_mutex_create(s.context);
    if (s.block_mutex == nullptr) {
        emit(LogStream::kStderr, "IMQ: Failed to create block mutex\n");
        misuse();
        sif_context_destroy(s.context);
        s = State{};
        return -1;
    }
    // Each slot gets its event here, before any queue exists, because creating or looking up a
    // queue already locks the event of the slot it inspects.
    for (Queue& queue : s.queues) {
        queue.id = -1;
        queue.length_limit = -1;
        queue.event = sif_event_create(s.context, 1);
        if (queue.event == nullptr) {
            emit(LogStream::kStderr, "IMQ: Failed to create sif event\n");
            sif_context_destroy(s.context);
            s = State{};
            misuse();
            return -1;
        }
    }
    // Set last, since the other entry points take it as proof that the mutex and events exist.
    s.initialized = 1;
    return 0;
}

// Callers must be finished with messages and queues first: heap pools are freed and the context is
// destroyed without taking a lock. Queues still open count as misuse, which ends the process in
// mode 1.
int imq_exit(void) {
    State& s = state();
    if (s.initialized == 0) {
        return -1;
    }
    for (Queue& queue : s.queues) {
        if (queue.in_use != 0) {
            emit(LogStream::kStderr, "IMQ: Warning, destroying unreleased queue '%s'!\n", queue.name);
            misuse();
            sif_event_destroy(queue.event);
            queue.in_use = 0;
        }
    }
    free_pool_blocks(s);
    sif_mutex_destroy(s.block_mutex);
    emit(LogStream::kStderr, "IMQ: Destroying sif context of size %d bytes\n",
         static_cast<int>(sif_context_get_size(s.context)));
    sif_context_destroy(s.context);
    s = State{};
    return 0;
}

void imq_set_mode(int value) {
    if (value == 0 || value == 1) {
        mode().store(value);
    }
}

const char* imq_get_version(void) { return __DATE__; }

int imq_pool_config(const imq_pool_entry* entries, uint32_t count) {
    State& s = state();
    if (entries == nullptr || count == 0 || s.initialized == 0) {
        misuse();
        return -1;
    }
    // The old pools go before the new ones are built, so messages from an earlier configuration
    // must no longer be in use or queued.
    free_pool_blocks(s);
    uint32_t pools = count;
    if (count > static_cast<uint32_t>(kImqMaxPools)) {
        emit(LogStream::kStderr, "IMQ: Requested number of pools (%d), exceeds max (%d)\n", static_cast<int>(count),
             kImqMaxPools);
        misuse();
        // In mode 0 the surplus is dropped: of 12 entries the first 10 are used, in the caller's
        // order, before sorting.
        pools = kImqMaxPools;
    }
    for (uint32_t i = 0; i < pools; ++i) {
        if (!prepare_pool(entries[i], i, s.pools[i])) {
            // Counts just the pools already laid out, so that their blocks are freed. The module
            // is then left without pools, and allocation returns null until a later configuration
            // succeeds.
            s.pool_count = i;
            free_pool_blocks(s);
            return -1;
        }
    }
    s.pool_count = pools;
    // Must come before link_pool, which writes the sorted position into the headers, and before
    // largest is read from the last pool.
    std::sort(s.pools, s.pools + pools,
              [](const Pool& a, const Pool& b) { return a.message_size < b.message_size; });
    s.largest = s.pools[pools - 1].message_size;
    for (uint32_t i = 0; i < pools; ++i) {
        Pool& pool = s.pools[i];
        link_pool(pool, static_cast<uint8_t>(i));
        emit(LogStream::kStderr, "IMQ: Pool %d, msg size = %d, count = %d, pool size = %d, adr = %p\n",
             static_cast<int>(i), static_cast<int>(pool.message_size), static_cast<int>(pool.count),
             static_cast<int>(pool.pool_size), static_cast<void*>(pool.first));
    }
    return 0;
}

// Returns null for size 0, before imq_init and for sizes above the largest pool. When the fitting
// pools are empty, mode 1 aborts at once, while mode 0 blocks the caller and retries for about two
// seconds.
void* imq_alloc_msg(uint64_t size) {
    State& s = state();
    if (size == 0 || s.initialized == 0) {
        return nullptr;
    }
    if (size > s.largest) {
        misuse();
        return nullptr;
    }
    void* message = take_free_message(s, size);
    if (message == nullptr) {
        misuse();
        const uint64_t start = sif_get_timestamp_us(s.context);
        while (message == nullptr) {
            sif_msleep(kAllocRetrySleepMs);
            message = take_free_message(s, size);
            if (message == nullptr && sif_get_timestamp_us(s.context) - start > kAllocRetryLimitUs) {
                return nullptr;
            }
        }
    }
    require_valid(message);
    return message;
}

// Null is accepted and gives 0. A message that is free or still queued is left alone, because the
// same next field links both the free list and a queue.
int imq_free_msg(void* message) {
    if (message == nullptr) {
        return 0;
    }
    require_valid(message);
    MessageHeader* header = header_of(message);
    if ((header->flags & kAllocated) == 0) {
        emit(LogStream::kStderr, "IMQ: Trying to free a message that already is free!\n");
        misuse();
        return -1;
    }
    if ((header->flags & kQueued) != 0) {
        emit(LogStream::kStderr, "IMQ: Trying to free a message that is queued!\n");
        misuse();
        return -1;
    }
    int result = 0;
    if (guard_of(header) != kImqGuardWord) {
        emit(LogStream::kStderr, "E: imq_free_msg(): Pool memory at %p overwritten\n", message);
        misuse();
        // The message is still released, with its guard restored for the next user; here -1
        // reports the damage and does not mean the caller keeps the message.
        result = -1;
        guard_of(header) = kImqGuardWord;
    }
    release_to_pool(header);
    return result;
}

// Gives the rounded size of the largest pool, so one configured for 20 bytes reports 24; without
// pools it gives 0.
uint64_t imq_get_max_alloc_size(void) { return state().largest; }

int64_t imq_get_sender_id(const void* message) {
    if (message == nullptr) {
        misuse();
        return -1;
    }
    require_valid(message);
    // This is the id that the latest imq_post_msg stored in the header.
    return header_of(message)->sender_id;
}

}  // extern "C"
