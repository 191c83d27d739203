/* The secure web-socket server: carries the service protocol to web pages and other programs on
 * the local machine over TLS. The server knows nothing of the protocol beyond its greeting:
 *
 * - After the web-socket upgrade the client sends one binary message of 8 bytes, its connection
 *   mode (u32) and process id (i32), both little-endian, like the greeting on the engine's local
 *   socket (a page, which has no process id, sends 0). connected_func decides; a client it
 *   accepts gets its client id (i32, little-endian) as the first binary message from the server,
 *   a client it refuses is closed.
 * - From then on every binary message of the client carries the next bytes of its stream, in
 *   any division, and every ws_srv_send_to_client is one binary message. Text messages close
 *   the connection.
 *
 * Only peers on the loopback interface are served, and only connections whose Origin header is on
 * the allowed list (setting ws_allowed_origins, platform/ws_srv/peer_policy.h); one without an
 * Origin header (a program, not a browser page) only when the list names "no-origin".
 *
 * Out of descriptors, accepting pauses (50 ms, doubling up to 1 s, while it keeps failing) with
 * one line when it starts and one when it works again; waiting connections stay queued.
 *
 * Threads: the library's service thread owns every connection; the three callbacks are called
 * one at a time, in the order of the events, on a thread of the server's own that does nothing
 * else, so they may call ws_srv_send_to_client. ws_srv_send_to_client may be called from any
 * thread and never waits for a peer. */
#ifndef IRVOS_PLATFORM_WS_SRV_WS_SRV_H
#define IRVOS_PLATFORM_WS_SRV_WS_SRV_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ws_srv_t ws_srv_t;

typedef enum ws_srv_error_t {
    WS_SRV_ERROR_NO_ERROR = 0,
    WS_SRV_ERROR_INVALID_PARAMETER = 1,
    WS_SRV_ERROR_ALLOCATION_FAILED = 2,
    /* The certificate or private key is unreadable, does not match, or could not be made. */
    WS_SRV_ERROR_TLS_FILES = 3,
    /* The port could not be served at the first attempt; the server keeps trying, backing off. */
    WS_SRV_ERROR_LISTEN = 4,
    WS_SRV_ERROR_ALREADY_RUNNING = 5,
} ws_srv_error_t;

/* Passed by value; every function may be null. */
typedef struct ws_srv_callbacks_t {
    /* The bytes are valid for the call only. False closes the connection. */
    bool (*data_func)(ws_srv_t* server, int client, const uint8_t* data, size_t size);
    /* False refuses the connection; without the function every connection is accepted. */
    bool (*connected_func)(ws_srv_t* server, int client, uint32_t mode, int pid);
    /* Once for every accepted connection that ends, whoever ends it. The result is not used. */
    bool (*disconnected_func)(ws_srv_t* server, int client);
    void* user_data;
} ws_srv_callbacks_t;

/* Makes the server; *server is stored before any callback can come. */
ws_srv_error_t ws_srv_create(ws_srv_t** server, ws_srv_callbacks_t callbacks);
/* Serves secure web sockets on `port` (0: a free port, see ws_srv_port) of the loopback peers.
 * When the key file is missing a key (mode 0600) and a self-signed certificate are made first.
 * Returns once the first attempt to listen is over; when the server stops serving (the port is
 * taken, the library fails) it starts again after a pause that doubles up to 30 s. */
ws_srv_error_t ws_srv_run(ws_srv_t* server, int port, const char* certificate_path, const char* key_path);
/* Queues one message for the client and returns without waiting for it: `size`, or 0 when the
 * client is unknown, refused, closing or gone. Messages wait for the client's connection in
 * order; a client whose waiting messages would pass 256 KiB takes no data: it is closed (a line
 * says so) and this send answers 0. */
size_t ws_srv_send_to_client(ws_srv_t* server, int client, const void* data, size_t size);
/* The port being served, 0 when none. */
int ws_srv_port(ws_srv_t* server);
void* ws_srv_user_data(ws_srv_t* server);
/* Closes every connection (disconnected_func is called for each accepted one), stops the threads
 * and frees the server. Not from a callback. */
void ws_srv_destroy(ws_srv_t* server);

/* Where the lines of every server go: one line per call, without a line feed. Default (null):
 * standard error. */
typedef void (*ws_srv_log_func_t)(void* context, const char* line);
void ws_srv_set_log(ws_srv_log_func_t func, void* context);

#ifdef __cplusplus
}
#endif

#endif
