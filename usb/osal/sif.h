// The USB device service's own OS abstraction: a context that owns fixed pools of mutexes,
// counting events and named threads carved out of one memory region, plus sleeping, clocks
// and random bytes.
//
// The client runtime has an OS abstraction with the same C names (modules/sif). Both can end
// up in one process, so every function here is linked under the name "irvos_osal_<name>"
// (the asm label below) and the types carry the tag "irvos_osal_*": code that includes this
// header calls this build, code that includes modules/sif/sif.h calls that one, and neither
// can interpose on the other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "usb/osal/export.h"

#define IRVOS_OSAL_LINK_NAME(name) __asm__("irvos_osal_" #name)

typedef struct irvos_osal_sif_context sif_context;
typedef struct irvos_osal_sif_mutex sif_mutex;
typedef struct irvos_osal_sif_event sif_event;
typedef struct irvos_osal_sif_thread sif_thread;

// Optional attributes of a new thread.
typedef struct irvos_osal_sif_thread_attributes {
    uint32_t stack_size;      // 0: the platform's default
    uint32_t priority_level;  // 0 to 6, an index into the context's priority levels
    uint32_t cpu_mask;        // all ones: no restriction
    uint32_t realtime;        // 1: real-time FIFO policy (only honoured for the superuser)
} sif_thread_attributes;

// procedure(thread slot, name, user argument)
typedef void (*sif_thread_procedure)(sif_thread* thread, const char* name, void* user);

// Region sizes: one context record, then the slots (see sif_context_create).
inline constexpr size_t kSifContextRecordSize = 152;
inline constexpr size_t kSifMutexSlotSize = 80;
inline constexpr size_t kSifEventSlotSize = 136;
inline constexpr size_t kSifThreadSlotSize = 72;
inline constexpr size_t kSifThreadNameMax = 31;

extern "C" {

// A context for the given numbers of slots in one region of
// 152 + 80 x mutexes + 136 x events + 72 x threads bytes. With `region` the caller's memory
// is used (null when it is smaller than that); without it sif allocates the region.
IRVOS_OSAL_API sif_context* sif_context_create(uint32_t mutexes, uint32_t events, uint32_t threads,
                                               void* region, size_t region_size)
    IRVOS_OSAL_LINK_NAME(sif_context_create);
IRVOS_OSAL_API void sif_context_destroy(sif_context* context) IRVOS_OSAL_LINK_NAME(sif_context_destroy);
IRVOS_OSAL_API size_t sif_context_get_size(const sif_context* context)
    IRVOS_OSAL_LINK_NAME(sif_context_get_size);

IRVOS_OSAL_API sif_mutex* sif_mutex_create(sif_context* context) IRVOS_OSAL_LINK_NAME(sif_mutex_create);
IRVOS_OSAL_API void sif_mutex_destroy(sif_mutex* mutex) IRVOS_OSAL_LINK_NAME(sif_mutex_destroy);
IRVOS_OSAL_API void sif_mutex_lock(sif_mutex* mutex) IRVOS_OSAL_LINK_NAME(sif_mutex_lock);
IRVOS_OSAL_API void sif_mutex_unlock(sif_mutex* mutex) IRVOS_OSAL_LINK_NAME(sif_mutex_unlock);
IRVOS_OSAL_API sif_context* sif_mutex_get_context(const sif_mutex* mutex)
    IRVOS_OSAL_LINK_NAME(sif_mutex_get_context);

// An event releases a waiter when its signal count reaches `threshold` (at least 1).
IRVOS_OSAL_API sif_event* sif_event_create(sif_context* context, int32_t threshold)
    IRVOS_OSAL_LINK_NAME(sif_event_create);
IRVOS_OSAL_API void sif_event_destroy(sif_event* event) IRVOS_OSAL_LINK_NAME(sif_event_destroy);
IRVOS_OSAL_API sif_context* sif_event_get_context(const sif_event* event)
    IRVOS_OSAL_LINK_NAME(sif_event_get_context);
IRVOS_OSAL_API void sif_simp_event_signal(sif_event* event) IRVOS_OSAL_LINK_NAME(sif_simp_event_signal);
IRVOS_OSAL_API void sif_simp_event_wait(sif_event* event, int reset) IRVOS_OSAL_LINK_NAME(sif_simp_event_wait);
// 0 released, -1 timed out. Deadlines are on the monotonic clock.
IRVOS_OSAL_API int sif_simp_event_timedwait(sif_event* event, int reset, uint64_t timeout_us)
    IRVOS_OSAL_LINK_NAME(sif_simp_event_timedwait);
IRVOS_OSAL_API void sif_adv_event_lock(sif_event* event) IRVOS_OSAL_LINK_NAME(sif_adv_event_lock);
IRVOS_OSAL_API void sif_adv_event_unlock(sif_event* event, int signal) IRVOS_OSAL_LINK_NAME(sif_adv_event_unlock);
// The caller holds the event's lock (sif_adv_event_lock).
IRVOS_OSAL_API void sif_adv_event_wait(sif_event* event, int reset) IRVOS_OSAL_LINK_NAME(sif_adv_event_wait);
IRVOS_OSAL_API int sif_adv_event_timedwait(sif_event* event, int reset, uint64_t timeout_us)
    IRVOS_OSAL_LINK_NAME(sif_adv_event_timedwait);

IRVOS_OSAL_API sif_thread* sif_thread_create(sif_context* context, sif_thread_procedure procedure,
                                             const sif_thread_attributes* attributes, const char* name,
                                             void* user) IRVOS_OSAL_LINK_NAME(sif_thread_create);
IRVOS_OSAL_API sif_thread* sif_thread_get(sif_context* context, const char* name)
    IRVOS_OSAL_LINK_NAME(sif_thread_get);
IRVOS_OSAL_API sif_context* sif_thread_get_context(const sif_thread* thread)
    IRVOS_OSAL_LINK_NAME(sif_thread_get_context);
IRVOS_OSAL_API void sif_thread_join(sif_thread* thread) IRVOS_OSAL_LINK_NAME(sif_thread_join);

IRVOS_OSAL_API void sif_msleep(uint32_t milliseconds) IRVOS_OSAL_LINK_NAME(sif_msleep);
// Microseconds of the monotonic clock (time since boot); 0 when it cannot be read.
IRVOS_OSAL_API uint64_t sif_get_timestamp_us(const sif_context* context)
    IRVOS_OSAL_LINK_NAME(sif_get_timestamp_us);
// Microseconds of the calendar clock; 0 when it cannot be read.
IRVOS_OSAL_API uint64_t sif_get_date_us(void) IRVOS_OSAL_LINK_NAME(sif_get_date_us);
IRVOS_OSAL_API uint32_t sif_get_cpu_count(const sif_context* context) IRVOS_OSAL_LINK_NAME(sif_get_cpu_count);
// One read of up to `count` bytes from /dev/urandom: 0 when at least one byte came, else -1.
IRVOS_OSAL_API int sif_get_random_data(const sif_context* context, void* buffer, size_t count)
    IRVOS_OSAL_LINK_NAME(sif_get_random_data);

}  // extern "C"

// Region size for the given slot counts.
constexpr size_t sif_region_size(uint32_t mutexes, uint32_t events, uint32_t threads) {
    return kSifContextRecordSize + kSifMutexSlotSize * mutexes + kSifEventSlotSize * events +
           kSifThreadSlotSize * threads;
}
