/* Discovery: lists the tracker URLs reachable from this computer without outside help: the
 * tracker sockets in the run folder, and trackers answering on the itp TCP port at the loopback
 * address or at one fixed network address. Keeps no state; runs on the caller's thread. */
#ifndef IRVOS_MODULES_DISCOVERY_DISCOVERY_H
#define IRVOS_MODULES_DISCOVERY_DISCOVERY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum discovery_error_t {
    DISCOVERY_ERROR_NO_ERROR = 0,
    DISCOVERY_ERROR_INTERNAL = 1,
} discovery_error_t;

typedef enum discovery_log_level_t {
    DISCOVERY_LOG_LEVEL_ERROR = 0,
    DISCOVERY_LOG_LEVEL_WARNING = 1,
    DISCOVERY_LOG_LEVEL_INFO = 2,
    DISCOVERY_LOG_LEVEL_DEBUG = 3,
    DISCOVERY_LOG_LEVEL_TRACE = 4,
} discovery_log_level_t;

typedef void (*discovery_log_func_t)(void* log_context, discovery_log_level_t level, const char* text);

/* The caller's log sink; the text is lent for the duration of the call. */
typedef struct discovery_custom_log_t {
    void* log_context;
    discovery_log_func_t log_func;
} discovery_custom_log_t;

/* Called once per URL found, on the caller's thread; the URL is lent for the call only. */
typedef void (*discovery_url_receiver_t)(const char* url, void* user_data);

/* Flag bits; other bits are ignored. */
#define DISCOVERY_FLAG_PIPE_URLS 8u     /* tracker sockets in the run folder: irvos-itp://<name> */
#define DISCOVERY_FLAG_LOOPBACK_TCP 4u  /* 127.0.0.1 on TCP port 4455: iet-tcp://127.0.0.1 */
#define DISCOVERY_FLAG_FIXED_TCP 2u     /* the fixed tracker address (a setting) on port 4455 */

/* Reports the socket URLs first, then the TCP probes' URLs, loopback before the fixed address.
 * A TCP probe pauses 200 ms and reports only the trackers whose connection completed by then.
 * Returns DISCOVERY_ERROR_INTERNAL, after logging, when a URL would exceed 255 characters;
 * URLs reported before that stay reported. */
discovery_error_t enumerate_devices(discovery_custom_log_t log, discovery_url_receiver_t receiver,
                                    void* user_data, uint32_t flags);

/* "DISCOVERY_ERROR_NO_ERROR", "DISCOVERY_ERROR_INTERNAL", or for any other value
 * "Undefined irvos error (0x%x)." in a buffer of the calling thread. */
const char* string_from_discovery_error(discovery_error_t error);

#ifdef __cplusplus
}
#endif

#endif
