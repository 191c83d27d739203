/* The service-protocol codec context: one per connection, built in a buffer the caller owns.
 * It holds the message builder, the caller's allocator and log sink, the output buffer (the
 * last frame sent) and the input buffer (bytes of a frame not yet complete). */
#ifndef IRVOS_MODULES_VYSP_VYSP_CONTEXT_H
#define IRVOS_MODULES_VYSP_VYSP_CONTEXT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The smallest caller buffer that vysp_context_create accepts. The buffer must be aligned
 * like malloc's memory (any object's alignment). */
#define VYSP_CONTEXT_MIN_SIZE 464

typedef enum vysp_error_t {
    VYSP_ERROR_NO_ERROR = 0,          /* success; the parser consumed every byte fed so far */
    VYSP_ERROR_NEED_MORE_DATA = 1,    /* the parser holds an incomplete frame */
    VYSP_ERROR_INVALID_PARAMETER = 2, /* null context, pointer or function, zero length,
                                         negative count, too small or misaligned buffer */
    VYSP_ERROR_INVALID_DATA = 3       /* a received frame was rejected and the buffered bytes
                                         discarded, or memory for a message ran out */
} vysp_error_t;

typedef enum vysp_log_level_t {
    VYSP_LOG_LEVEL_ERROR = 0,
    VYSP_LOG_LEVEL_WARNING = 1,
    VYSP_LOG_LEVEL_INFO = 2,
    VYSP_LOG_LEVEL_DEBUG = 3,
    VYSP_LOG_LEVEL_TRACE = 4
} vysp_log_level_t;

/* The caller's allocator. Both functions are required when the record is given; alloc must
 * return memory aligned like malloc's, or null when it has none. */
typedef struct vysp_custom_alloc_t {
    void* user_data;
    void* (*alloc)(void* user_data, size_t size);
    void (*free)(void* user_data, void* pointer);
} vysp_custom_alloc_t;

/* The caller's log sink; the function is required when the record is given. */
typedef struct vysp_custom_log_t {
    void* user_data;
    void (*log)(void* user_data, vysp_log_level_t level, const char* text);
} vysp_custom_log_t;

/* Receives one whole frame per call; the bytes are valid only during the call.
 * This is where the connection's transport plugs in: the client's and the engine's send
 * functions pass the frame to transport_send (or the web-socket send) and keep its result in
 * their user data, since this function returns nothing. */
typedef void (*vysp_send_func_t)(const void* data, size_t size, void* user_data);

typedef struct vysp_context vysp_context_t;

/* Builds a context in `buffer` (at least VYSP_CONTEXT_MIN_SIZE bytes) and stores the
 * buffer's address in *context. `alloc` and `log` may be null: then malloc/free are used and
 * nothing is logged. The buffer stays the caller's. */
vysp_error_t vysp_context_create(vysp_context_t** context, void* buffer, size_t buffer_size,
                                 const vysp_custom_alloc_t* alloc, const vysp_custom_log_t* log);

/* Frees the builder's memory and both buffers; the context memory is left to the caller,
 * who may build a new context in it. */
vysp_error_t vysp_context_destroy(vysp_context_t* context);

#ifdef __cplusplus
}
#endif

#endif
