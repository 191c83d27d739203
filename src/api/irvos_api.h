/* The api family of the client function interface: the API context, result codes and their
 * sentences, the API version, the system clock and the listing of local device URLs. */
#ifndef IRVOS_SRC_API_IRVOS_API_H
#define IRVOS_SRC_API_IRVOS_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result of every irvos_ function. */
typedef enum irvos_error_t {
    IRVOS_ERROR_NO_ERROR = 0,
    IRVOS_ERROR_INTERNAL = 1,
    /* 2 is reserved and never returned. */
    IRVOS_ERROR_NOT_SUPPORTED = 3,
    IRVOS_ERROR_NOT_AVAILABLE = 4,
    IRVOS_ERROR_CONNECTION_FAILED = 5,
    IRVOS_ERROR_TIMED_OUT = 6,
    IRVOS_ERROR_ALLOCATION_FAILED = 7,
    IRVOS_ERROR_INVALID_PARAMETER = 8,
    IRVOS_ERROR_CALIBRATION_ALREADY_STARTED = 9,
    IRVOS_ERROR_CALIBRATION_NOT_STARTED = 10,
    IRVOS_ERROR_ALREADY_SUBSCRIBED = 11,
    IRVOS_ERROR_NOT_SUBSCRIBED = 12,
    IRVOS_ERROR_OPERATION_FAILED = 13,
    IRVOS_ERROR_CONFLICTING_API_INSTANCES = 14,
    IRVOS_ERROR_CALIBRATION_BUSY = 15,
    IRVOS_ERROR_CALLBACK_IN_PROGRESS = 16,
    IRVOS_ERROR_TOO_MANY_SUBSCRIBERS = 17,
} irvos_error_t;

typedef enum irvos_validity_t {
    IRVOS_VALIDITY_INVALID = 0,
    IRVOS_VALIDITY_VALID = 1,
} irvos_validity_t;

typedef enum irvos_log_level_t {
    IRVOS_LOG_LEVEL_ERROR = 0,
    IRVOS_LOG_LEVEL_WARNING = 1,
    IRVOS_LOG_LEVEL_INFO = 2,
    IRVOS_LOG_LEVEL_DEBUG = 3,
    IRVOS_LOG_LEVEL_TRACE = 4,
} irvos_log_level_t;

typedef struct irvos_version_t {
    int32_t major;
    int32_t minor;
    int32_t revision;
    int32_t build;
} irvos_version_t;

/* The caller's allocator, copied into the API context. */
typedef struct irvos_custom_alloc_t {
    void* user_data;
    void* (*alloc_func)(void* user_data, size_t size); /* null on failure */
    void (*free_func)(void* user_data, void* pointer);
} irvos_custom_alloc_t;

/* The caller's log sink, copied into the API context. It is called from any thread that calls
 * into the library; the text is lent for the duration of the call. */
typedef struct irvos_custom_log_t {
    void* log_context;
    void (*log_func)(void* log_context, irvos_log_level_t level, const char* text);
} irvos_custom_log_t;

typedef struct irvos_api_t irvos_api_t;

/* Called once per URL found; the URL is lent for the duration of the call. */
typedef void (*irvos_device_url_receiver_t)(char const* url, void* user_data);

/* The sentence of a result code; for an undefined code a text in a buffer of the calling
 * thread, valid until that thread's next such call. */
const char* irvos_error_message(irvos_error_t code);

irvos_error_t irvos_get_api_version(irvos_version_t* version);

/* Both records are optional; without them the system allocator is used and nothing is
 * logged. Every device of a context must be destroyed before the context. */
irvos_error_t irvos_api_create(irvos_api_t** api, irvos_custom_alloc_t const* custom_alloc,
                               irvos_custom_log_t const* custom_log);
irvos_error_t irvos_api_destroy(irvos_api_t* api);

/* Microseconds on the system's wall clock, the clock of every time stamp handed to callers. */
irvos_error_t irvos_system_clock(irvos_api_t* api, int64_t* time_stamp_us);

/* Tracker sockets in the run folder and a tracker on the loopback address. The receiver runs
 * on the calling thread as a callback: entry points that refuse callbacks answer
 * IRVOS_ERROR_CALLBACK_IN_PROGRESS from inside it. */
irvos_error_t irvos_enumerate_local_device_urls(irvos_api_t* api, irvos_device_url_receiver_t receiver,
                                                void* user_data);
/* As above with the discovery flags chosen by the caller (not 0). */
irvos_error_t irvos_enumerate_local_device_urls_ex(irvos_api_t* api, irvos_device_url_receiver_t receiver,
                                                   void* user_data, uint32_t flags);

#ifdef __cplusplus
}
#endif

#endif
