// Layout of a sif context region: the context record, then the mutex, event and thread
// slots. Each record is padded to the size that callers reserve for it.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "usb/osal/sif.h"

struct irvos_osal_sif_mutex {
    sif_context* context;
    pthread_mutex_t mutex;
    int32_t in_use;  // guarded by the context lock
};

struct irvos_osal_sif_event {
    sif_context* context;
    pthread_cond_t condition;  // on CLOCK_MONOTONIC
    pthread_mutex_t mutex;     // guards count
    int32_t in_use;            // guarded by the context lock
    int32_t threshold;
    uint32_t count;
};

struct irvos_osal_sif_thread {
    sif_context* context;
    void* user;
    sif_thread_procedure procedure;
    char name[kSifThreadNameMax + 1];
    pthread_t handle;
    int32_t in_use;  // guarded by the context lock
};

namespace irvos::osal {

// A record followed by padding up to the slot size fixed for it.
template <typename T, size_t kSize>
struct Slot {
    T value;
    unsigned char reserved[kSize - sizeof(T)];
};

using MutexSlot = Slot<irvos_osal_sif_mutex, kSifMutexSlotSize>;
using EventSlot = Slot<irvos_osal_sif_event, kSifEventSlotSize>;
using ThreadSlot = Slot<irvos_osal_sif_thread, kSifThreadSlotSize>;

inline constexpr int kPriorityLevels = 7;

// The seven priority levels of a real-time FIFO range: level 0 the minimum, level k the
// minimum + ((maximum + 1 - minimum) x k) / 6 for k = 1 to 5, level 6 the maximum.
void compute_priority_levels(int minimum, int maximum, int32_t (&levels)[kPriorityLevels]);

}  // namespace irvos::osal

struct irvos_osal_sif_context {
    pthread_mutex_t lock;  // the context lock: guards slot allocation only
    uint64_t region_size;
    int32_t priority_levels[irvos::osal::kPriorityLevels];
    uint32_t mutex_count;
    uint32_t event_count;
    uint32_t thread_count;
    uint32_t cpu_count;
    int32_t allocated_by_sif;
    irvos::osal::MutexSlot* mutexes;
    irvos::osal::EventSlot* events;
    irvos::osal::ThreadSlot* threads;
};

namespace irvos::osal {
using ContextSlot = Slot<irvos_osal_sif_context, kSifContextRecordSize>;
}

static_assert(sizeof(irvos::osal::ContextSlot) == kSifContextRecordSize);
static_assert(sizeof(irvos::osal::MutexSlot) == kSifMutexSlotSize);
static_assert(sizeof(irvos::osal::EventSlot) == kSifEventSlotSize);
static_assert(sizeof(irvos::osal::ThreadSlot) == kSifThreadSlotSize);
static_assert(alignof(irvos::osal::ContextSlot) <= 8 && alignof(irvos::osal::EventSlot) <= 8);
