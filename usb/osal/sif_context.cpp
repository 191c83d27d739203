// sif contexts: one region holding the context record and its mutex, event and thread slots.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "usb/osal/internal/sif_types.h"
#include "usb/osal/sif.h"

namespace irvos::osal {

// Lays out a context and its slot arrays in one block of memory, either the caller's or its own,
// and takes it down again. Creation checks or allocates the region, builds the record and the
// slots in it, then fills in the counts that later loops rely on. Destruction releases the pthread
// objects still in use and frees the block only if it was allocated here. Real-time priorities are
// spread once, at creation, over the range the system reports.
void compute_priority_levels(int minimum, int maximum, int32_t (&levels)[kPriorityLevels]) {
    levels[0] = minimum;
    for (int k = 1; k < kPriorityLevels - 1; ++k) {
        // For a range of 1 to 99 and seven levels this gives 1, 17, 34, 50, 67, 83, 99.
        levels[k] = minimum + ((maximum + 1 - minimum) * k) / (kPriorityLevels - 1);
    }
    // Set directly because the formula would end one above the maximum.
    levels[kPriorityLevels - 1] = maximum;
}

}  // namespace irvos::osal

using irvos::osal::ContextSlot;
using irvos::osal::EventSlot;
using irvos::osal::MutexSlot;
using irvos::osal::ThreadSlot;

extern "C" {

sif_context* sif_context_create(uint32_t mutexes, uint32_t events, uint32_t threads, void* region,
                                size_t region_size) {
    const size_t size = sif_region_size(mutexes, events, threads);
    bool allocated = false;
    if (region != nullptr) {
        // A caller's region must also be aligned for the record, or creation fails.
        if (region_size < size || reinterpret_cast<uintptr_t>(region) % alignof(ContextSlot) != 0) {
            return nullptr;
        }
    } else {
        region = std::calloc(1, size);
        if (region == nullptr) {
            return nullptr;
        }
        allocated = true;
    }
    std::memset(region, 0, size);
    auto* bytes = static_cast<unsigned char*>(region);
    // The record must come first: destruction frees the region through the context pointer.
    auto* record = new (bytes) ContextSlot{};
    sif_context* context = &record->value;
    bytes += sizeof(ContextSlot);
    // The steps use sizeof while the region size comes from the constants in sif.h, so the two
    // must agree.
    context->mutexes = new (bytes) MutexSlot[mutexes]{};
    bytes += sizeof(MutexSlot) * mutexes;
    context->events = new (bytes) EventSlot[events]{};
    bytes += sizeof(EventSlot) * events;
    context->threads = new (bytes) ThreadSlot[threads]{};

    if (pthread_mutex_init(&context->lock, nullptr) != 0) {
        if (allocated) {
            std::free(region);
        }
        return nullptr;
    }
    context->region_size = size;
    context->mutex_count = mutexes;
    context->event_count = events;
    context->thread_count = threads;
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf can return -1; the count is then 1.
    context->cpu_count = online > 0 ? static_cast<uint32_t>(online) : 1;
    context->allocated_by_sif = allocated ? 1 : 0;
    irvos::osal::compute_priority_levels(sched_get_priority_min(SCHED_FIFO), sched_get_priority_max(SCHED_FIFO),
                                         context->priority_levels);
    return context;
}

// Threads are not joined here, so they must have ended before the call.
void sif_context_destroy(sif_context* context) {
    if (context == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < context->event_count; ++i) {
        sif_event& event = context->events[i].value;
        // A free slot holds no initialised pthread objects to destroy.
        if (event.in_use != 0) {
            pthread_cond_destroy(&event.condition);
            pthread_mutex_destroy(&event.mutex);
        }
    }
    for (uint32_t i = 0; i < context->mutex_count; ++i) {
        sif_mutex& mutex = context->mutexes[i].value;
        if (mutex.in_use != 0) {
            pthread_mutex_destroy(&mutex.mutex);
        }
    }
    pthread_mutex_destroy(&context->lock);
    if (context->allocated_by_sif != 0) {
        std::free(context);  // the record sits at the start of the region
    }
}

size_t sif_context_get_size(const sif_context* context) {
    return context != nullptr ? static_cast<size_t>(context->region_size) : 0;
}

uint32_t sif_get_cpu_count(const sif_context* context) { return context != nullptr ? context->cpu_count : 0; }

}  // extern "C"
