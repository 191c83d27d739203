// The context: one block holding the pools of mutexes, events and threads.
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "modules/sif/internal/layout.h"
#include "modules/sif/internal/priority.h"

using irvos::sif::ContextLock;

namespace {

// Starts the lifetime of `count` zeroed slots at `cursor` and moves the cursor past them.
template <typename Slot>
Slot* construct_slots(unsigned char*& cursor, size_t count) {
    auto* first = reinterpret_cast<Slot*>(cursor);
    // The cursor is a reference, so successive calls place the pools back to back. Each slot
    // starts with in_use at 0, which claim_free_slot takes as free. With a count of 0 the returned
    // pointer is merely the cursor position and must not be dereferenced.
    for (size_t i = 0; i < count; ++i) {
        new (cursor) Slot{};
        cursor += sizeof(Slot);
    }
    return first;
}

}  // namespace

extern "C" sif_context* sif_context_create(int32_t mutex_count, int32_t event_count,
                                           int32_t thread_count, void* region, size_t region_size) {
    // A negative count would turn into a huge size_t in the casts below.
    if (mutex_count < 0 || event_count < 0 || thread_count < 0) {
        return nullptr;
    }
    const size_t mutexes = static_cast<size_t>(mutex_count);
    const size_t events = static_cast<size_t>(event_count);
    const size_t threads = static_cast<size_t>(thread_count);
    const size_t size = irvos::sif::block_size(mutexes, events, threads);

    unsigned char* block = nullptr;
    int32_t allocated = 0;
    if (region != nullptr) {
        const auto address = reinterpret_cast<uintptr_t>(region);
        // The outer modulo turns a full step into 0. With an alignment of 8, an address ending in
        // 5 modulo 8 needs 3 bytes, while an aligned one gives (8 - 0) % 8 = 0.
        const size_t padding = (irvos::sif::kBlockAlignment - address % irvos::sif::kBlockAlignment) %
                               irvos::sif::kBlockAlignment;
        // Padding is compared first because the subtraction is unsigned: 2 - 3 would wrap to a
        // huge value and pass the size test.
        if (region_size < padding || region_size - padding < size) {
            return nullptr;
        }
        block = static_cast<unsigned char*>(region) + padding;
        std::memset(block, 0, size);
    } else {
        block = static_cast<unsigned char*>(std::calloc(1, size));
        if (block == nullptr) {
            return nullptr;
        }
        allocated = 1;
    }

    auto* context = new (block) sif_context{};
    unsigned char* slots = block + sizeof(sif_context);
    // The pools must follow the fixed part without gaps, as block_size counts them; the assertions
    // in layout.h keep each start aligned.
    context->mutexes = construct_slots<sif_mutex>(slots, mutexes);
    context->events = construct_slots<sif_event>(slots, events);
    context->threads = construct_slots<sif_thread>(slots, threads);

    // On failure only a block allocated here is freed; a region stays with the caller.
    if (pthread_mutex_init(&context->lock, nullptr) != 0) {
        if (allocated != 0) {
            std::free(block);
        }
        return nullptr;
    }
    context->size = size;
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 when it cannot tell, which is stored as 0.
    context->cpu_count = online > 0 ? static_cast<int32_t>(online) : 0;
    context->mutex_count = mutex_count;
    context->event_count = event_count;
    context->thread_count = thread_count;
    context->allocated = allocated;
    // On Linux the FIFO range is 1 to 99, which gives the levels 1, 17, 34, 50, 67, 83 and 99.
    const auto levels = irvos::sif::priority_levels(sched_get_priority_min(SCHED_FIFO),
                                                     sched_get_priority_max(SCHED_FIFO));
    std::memcpy(context->priority_levels, levels.data(), sizeof(context->priority_levels));
    return context;
}

extern "C" void sif_context_destroy(sif_context* context) {
    if (context == nullptr) {
        return;
    }
    {
        // The inner scope ends before the lock is destroyed, since ContextLock unlocks it in its
        // destructor.
        ContextLock hold(context);
        for (int32_t i = 0; i < context->event_count; ++i) {
            sif_event& event = context->events[i];
            if (event.in_use != 0) {
                pthread_cond_destroy(&event.cond);
                pthread_mutex_destroy(&event.mutex);
                event.in_use = 0;
            }
        }
        for (int32_t i = 0; i < context->mutex_count; ++i) {
            sif_mutex& mutex = context->mutexes[i];
            if (mutex.in_use != 0) {
                pthread_mutex_destroy(&mutex.mutex);
                mutex.in_use = 0;
            }
        }
    }
    pthread_mutex_destroy(&context->lock);
    // The context sits at the start of the block, so this frees the pools too, and every pointer
    // to a pooled object dies with it.
    if (context->allocated != 0) {
        std::free(context);
    }
}

extern "C" size_t sif_context_get_size(const sif_context* context) {
    return context != nullptr ? context->size : 0;
}

extern "C" int32_t sif_get_cpu_count(const sif_context* context) {
    return context != nullptr ? context->cpu_count : 0;
}
