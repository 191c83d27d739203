/* OS abstraction: mutexes, counting events, named threads, sleeps, random bytes and
 * microsecond clocks, all taken from fixed pools inside one context block so that a component's
 * memory is fixed when it is constructed. Failures are null pointers, -1 or the POSIX result;
 * nothing here writes a log line. */
#ifndef IRVOS_MODULES_SIF_SIF_H
#define IRVOS_MODULES_SIF_SIF_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sif_context sif_context;
typedef struct sif_mutex sif_mutex;
typedef struct sif_event sif_event;
typedef struct sif_thread sif_thread;

/* Called on the new thread as procedure(thread record, the record's name, user data); the
 * result is ignored. */
typedef int (*sif_thread_proc)(sif_thread* thread, const char* name, void* user_data);

/* Optional attributes of sif_thread_create. */
typedef struct sif_thread_attributes {
    uint32_t stack_size; /* bytes; 0 keeps the system default */
    int32_t priority;    /* level 0 (lowest) to 6 (highest) */
    uint32_t cpu_mask;   /* bit n: processor n; all ones: any processor (only validated) */
    int32_t realtime;    /* 1: real-time FIFO policy when running as the superuser */
} sif_thread_attributes;

#define SIF_CPU_MASK_ANY 0xFFFFFFFFu

/* Region sizes that components reserve for their contexts. Any region works as long as it is
 * at least sif_context_get_size bytes; these are proven large enough for the stated pools,
 * whatever the region's alignment. */
#define SIF_CONTEXT_REGION_EMPTY 256u            /* no pooled objects */
#define SIF_CONTEXT_REGION_SMALL 664u            /* up to 2 mutexes, or 1 mutex and 1 event */
#define SIF_CONTEXT_REGION_MEDIUM 1024u          /* up to 4 mutexes and 2 events */

/* Context. With a region: null when region_size is below the block's size; the caller keeps
 * ownership of the region. Without a region (null): the block is allocated and freed by
 * sif_context_destroy. */
sif_context* sif_context_create(int32_t mutex_count, int32_t event_count, int32_t thread_count,
                                void* region, size_t region_size);
/* Destroys the mutexes and events in use; threads must have been joined before. */
void sif_context_destroy(sif_context* context);
size_t sif_context_get_size(const sif_context* context);

/* Mutexes (not recursive). Lock and unlock return the POSIX result. */
sif_mutex* sif_mutex_create(sif_context* context);
void sif_mutex_destroy(sif_mutex* mutex);
int sif_mutex_lock(sif_mutex* mutex);
int sif_mutex_unlock(sif_mutex* mutex);
/* 1 when the lock was taken, 0 otherwise. */
int sif_mutex_try_lock(sif_mutex* mutex);
sif_context* sif_mutex_get_context(const sif_mutex* mutex);

/* Counting events: a waiter is released when the count of signals reaches the threshold, and
 * every wait, a timed-out one included, ends with the count at 0. Each event serves one
 * waiting thread. Null for a threshold of 0 or an exhausted pool. */
sif_event* sif_event_create(sif_context* context, uint32_t threshold);
void sif_event_destroy(sif_event* event);
sif_context* sif_event_get_context(const sif_event* event);

/* Simple operations: each takes the event's own mutex. A non-zero reset forgets the signals
 * counted before the wait. Timed waits return 0 when released and -1 when the timeout (in
 * microseconds, measured on the monotonic clock) passed first. */
void sif_simp_event_signal(sif_event* event);
int sif_simp_event_wait(sif_event* event, int reset);
int sif_simp_event_timedwait(sif_event* event, int reset, uint32_t timeout_us);

/* Advanced operations: the caller holds the event's mutex around its own critical section
 * (lock ... unlock(signal)) and calls the waits only while holding it. */
void sif_adv_event_lock(sif_event* event);
void sif_adv_event_unlock(sif_event* event, int signal);
void sif_adv_event_wait(sif_event* event, int reset);
int sif_adv_event_timedwait(sif_event* event, int reset, uint32_t timeout_us);

/* Threads. The name keeps at most 31 characters. Threads started here have SIGINT, SIGQUIT
 * and SIGTERM blocked. */
sif_thread* sif_thread_create(sif_context* context, sif_thread_proc procedure,
                              const sif_thread_attributes* attributes, const char* name,
                              void* user_data);
/* Waits for the thread to end and frees its slot. */
void sif_thread_join(sif_thread* thread);
/* The first thread in use whose name equals `name` exactly; null when none. */
sif_thread* sif_thread_get(sif_context* context, const char* name);
sif_context* sif_thread_get_context(const sif_thread* thread);

/* Time, sleep, processors, random bytes. */
void sif_msleep(uint32_t milliseconds);
/* Wall-clock time of day in microseconds (the runtime's system clock); 0 when unreadable. */
int64_t sif_get_timestamp_us(const sif_context* context);
/* Calendar clock in microseconds; 0 when unreadable. */
uint64_t sif_get_date_us(void);
/* Processors online when the context was created. */
int32_t sif_get_cpu_count(const sif_context* context);
/* Fills `length` bytes from the system's random source; 0 or -1. */
int sif_get_random_data(const sif_context* context, void* buffer, int32_t length);

#ifdef __cplusplus
}
#endif

#endif
