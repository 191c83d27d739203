/* Task contexts: one worker thread per context runs queued tasks one after the other. A one-shot
 * task runs once, as soon as the worker is free, before any periodic task; a periodic task runs
 * when due, its next run due one period after the start of the last. Times on CLOCK_MONOTONIC.
 *
 * A task is counted: one reference for the queue, one for the caller that added it, which gives
 * it back with irvos_tasks_task_release (after waiting, if it waits). */
#ifndef IRVOS_RESEARCH_INTERNAL_TASKS_H
#define IRVOS_RESEARCH_INTERNAL_TASKS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct irvos_tasks_context_t irvos_tasks_context_t;
typedef struct irvos_tasks_task_t irvos_tasks_task_t;
typedef void (*irvos_tasks_function_t)(void* argument);

/* A context with its worker running; null when it cannot be made. */
irvos_tasks_context_t* irvos_tasks_context_create(void);
/* Stops the worker (it first runs the tasks that are ready), joins it and frees the context.
 * Tasks still queued then never run; their waiters are woken. Called from a task of the context
 * itself (the library stopping from a callback), it does not wait: the worker ends after that
 * task and frees the context. Null tolerated. */
void irvos_tasks_context_destroy(irvos_tasks_context_t* context);

/* Appends a one-shot task, due now. Null for a null context or function or without memory. */
irvos_tasks_task_t* irvos_tasks_task_add(irvos_tasks_context_t* context, irvos_tasks_function_t function,
                                         void* argument);
/* Appends a periodic task, first due now. */
irvos_tasks_task_t* irvos_tasks_task_add_periodic(irvos_tasks_context_t* context, irvos_tasks_function_t function,
                                                  void* argument, uint32_t period_ms);
/* Takes the task out of the queue: a running task finishes its run first and is then dropped;
 * a task no longer queued is left alone. */
void irvos_tasks_task_remove(irvos_tasks_context_t* context, irvos_tasks_task_t* task);
/* Gives back one reference; the last one frees the task. Null tolerated. */
void irvos_tasks_task_release(irvos_tasks_context_t* context, irvos_tasks_task_t* task);
/* Waits until a one-shot task has run, or a removed periodic task is no longer running. At most
 * one thread waits for a task. Null tolerated. */
void irvos_tasks_task_wait(irvos_tasks_task_t* task);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* True on the context's own worker thread. */
bool irvos_tasks_context_is_current(const irvos_tasks_context_t* context);
/* Takes a queued task out before it runs: true when it did (its waiter is woken), false when
 * the task runs or ran, or was dropped with its context. Safe while the context is being
 * destroyed; the caller holds a reference to the task. Null gives false. */
bool irvos_tasks_task_cancel(irvos_tasks_task_t* task);
#endif

#endif
