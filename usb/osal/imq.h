// imq: in-process message queues between threads. Messages come from fixed-size pools
// configured once; up to 12 named queues carry them, with a blocking or timed retrieve that
// takes the first queued message a caller's filter accepts. The module reports misuse on the
// standard error stream (a few pointer errors on the standard output) and, in mode 1, ends
// the process on any misuse or exhaustion.
#pragma once

#include <cstdint>

#include "usb/osal/export.h"

inline constexpr int kImqMaxQueues = 12;
inline constexpr int kImqMaxPools = 10;
inline constexpr uint32_t kImqGuardWord = 0x55AA1234u;

// One pool: `count` messages of `message_size` bytes, or as many as fit in the caller's
// `buffer` of `buffer_size` bytes when a buffer is given.
typedef struct imq_pool_entry {
    uint32_t count;
    uint32_t message_size;
    uint32_t buffer_size;
    void* buffer;
} imq_pool_entry;

// Nonzero accepts the message.
typedef int (*imq_filter)(void* message, void* argument);
// Runs with the queue's lock held; must not call the module for the same queue.
typedef void (*imq_notif_callback)(void);

extern "C" {

IRVOS_OSAL_API int imq_init(void);
IRVOS_OSAL_API int imq_exit(void);
// 0: report misuse through results; 1: abort the process on misuse or exhaustion.
IRVOS_OSAL_API void imq_set_mode(int mode);
IRVOS_OSAL_API const char* imq_get_version(void);
IRVOS_OSAL_API int imq_pool_config(const imq_pool_entry* entries, uint32_t count);
IRVOS_OSAL_API void* imq_alloc_msg(uint64_t size);
IRVOS_OSAL_API int imq_free_msg(void* message);
IRVOS_OSAL_API uint64_t imq_get_max_alloc_size(void);
IRVOS_OSAL_API int32_t imq_create_msgqueue(const char* name, int32_t length_limit);
IRVOS_OSAL_API int imq_destroy_msgqueue(int32_t queue_id);
IRVOS_OSAL_API int32_t imq_get_queue_id(const char* name);
IRVOS_OSAL_API int imq_post_msg(uint32_t sender_id, int32_t queue_id, void* message);
IRVOS_OSAL_API void* imq_retr_msg(int32_t queue_id, imq_filter filter, void* argument);
IRVOS_OSAL_API void* imq_timedretr_msg(int32_t queue_id, imq_filter filter, void* argument, uint64_t timeout_us);
IRVOS_OSAL_API int64_t imq_get_sender_id(const void* message);
IRVOS_OSAL_API int imq_set_notif_callback(int32_t queue_id, imq_notif_callback callback);

}  // extern "C"
