/* The research layer's threads, events and recursive mutexes. Events are auto-reset: a signal
 * wakes one waiter, and a signal given before anyone waits is kept for the next wait. Every
 * time-out is measured on CLOCK_MONOTONIC. Functions taking an object accept null where noted
 * and then do nothing. */
#ifndef IRVOS_RESEARCH_INTERNAL_THREADS_H
#define IRVOS_RESEARCH_INTERNAL_THREADS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct irvos_threads_t irvos_threads_t;
typedef void (*irvos_threads_function_t)(void* argument);

/* Starts a thread running function(argument); null when the system refuses one. */
irvos_threads_t* irvos_threads_create(irvos_threads_function_t function, void* argument);
/* Waits for the thread to end (once); null tolerated. */
void irvos_threads_join(irvos_threads_t* thread);
/* Frees the handle; a thread not joined is detached first. Null tolerated. */
void irvos_threads_release(irvos_threads_t* thread);
/* Asks the thread to end at its next cancellation point (deferred, never asynchronous); the
 * handle must still be joined or released. Null tolerated. */
void irvos_threads_terminate(irvos_threads_t* thread);

typedef struct irvos_threads_cond_t irvos_threads_cond_t;

irvos_threads_cond_t* irvos_threads_cond_create(void);
void irvos_threads_cond_destroy(irvos_threads_cond_t* event); /* null tolerated */
/* Sets the flag and wakes one waiter; null tolerated. */
void irvos_threads_cond_signal(irvos_threads_cond_t* event);
/* The flag (0 or 1), cleared by the call; null gives 0. */
int irvos_threads_cond_is_signaled(irvos_threads_cond_t* event);
/* Waits until the flag is set, then clears it; null tolerated. */
void irvos_threads_cond_wait_infinite(irvos_threads_cond_t* event);
/* 1 when the flag was set or gets set within `milliseconds`, 0 on time-out; the flag is cleared
 * either way. Null gives 0. */
int irvos_threads_cond_wait(irvos_threads_cond_t* event, int64_t milliseconds);

typedef struct irvos_threads_mutex_t irvos_threads_mutex_t;

/* A recursive mutex; null without memory. */
irvos_threads_mutex_t* irvos_threads_mutex_create(void);
void irvos_threads_mutex_destroy(irvos_threads_mutex_t* mutex); /* null tolerated */
void irvos_threads_mutex_lock(irvos_threads_mutex_t* mutex);    /* null tolerated */
void irvos_threads_mutex_unlock(irvos_threads_mutex_t* mutex);  /* null tolerated */

#ifdef __cplusplus
}
#endif

#endif
