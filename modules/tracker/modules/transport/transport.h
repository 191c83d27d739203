/* The socket transport: byte-stream connections to trackers and to the engine's service
 * socket, wake-up pipes that let one thread interrupt another thread's wait, and the server
 * side of the service socket.
 *
 * A transport lives in a region of memory that the caller owns; it starts no thread, takes no
 * lock and allocates nothing of its own. Calls on one transport must be serialised by its
 * owner; only transport_cancel_wait may be called from another thread. No call raises the
 * broken-pipe signal: a peer that has gone is reported as TRANSPORT_ERROR_CONNECTION_FAILED.
 *
 * Give regions the alignment of max_align_t (a plain `alignas(16)` byte array or memory from
 * malloc); the object is placed at the first suitably aligned address of the region. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Smallest region for a socket transport: the object and its 8,192-byte receive buffer. */
#define TRANSPORT_SOCKET_REGION_SIZE 8672
/* Smallest region for a signal transport. */
#define TRANSPORT_SIGNAL_REGION_SIZE 32
/* Size of the receive buffer; one receive hands out at most this many bytes. */
#define TRANSPORT_RECEIVE_BUFFER_SIZE 8192
/* Most transports that one transport_wait serves. */
#define TRANSPORT_WAIT_MAX 16

typedef struct transport_t transport_t;

typedef enum transport_error_t {
    TRANSPORT_ERROR_NO_ERROR = 0,
    TRANSPORT_ERROR_INTERNAL = 1,
    TRANSPORT_ERROR_TIMED_OUT = 2,
    TRANSPORT_ERROR_INVALID_PARAMETER = 3,
    TRANSPORT_ERROR_CONNECTION_FAILED = 4,
    TRANSPORT_ERROR_BUFFER_TOO_SMALL = 5
} transport_error_t;

/* The purpose of a connection, which selects its handshake (local sockets) or its port
 * ("iet-tcp://"). Any 32-bit value may be passed; these are the ones with a meaning. */
typedef int32_t transport_mode_t;
enum {
    TRANSPORT_MODE_SIGNAL = 0,                  /* wake-ups */
    TRANSPORT_MODE_TRACKER_COMMANDS = 1,        /* itp; TCP port 4455 */
    TRANSPORT_MODE_TIME_SYNC = 3,               /* UDP port 4457 */
    TRANSPORT_MODE_FIRMWARE_PUSH = 4,           /* TCP port 4459 */
    TRANSPORT_MODE_SCP = 6,                     /* local sockets only */
    TRANSPORT_MODE_SERVICE_COMMANDS = 10001,    /* service handshake */
    TRANSPORT_MODE_SERVICE_SUBSCRIPTIONS = 10002
    /* 20001 and 20002 also take the service handshake locally, TCP ports 4453 and 4454. */
};

typedef enum transport_log_level_t {
    TRANSPORT_LOG_LEVEL_ERROR = 0,
    TRANSPORT_LOG_LEVEL_WARNING = 1,
    TRANSPORT_LOG_LEVEL_INFO = 2,
    TRANSPORT_LOG_LEVEL_DEBUG = 3,
    TRANSPORT_LOG_LEVEL_TRACE = 4
} transport_log_level_t;

typedef void (*transport_log_func_t)(void* user_data, transport_log_level_t level, const char* text);

/* Result of the server callbacks: 0 refuses (on-connect: the client is dropped). */
typedef int32_t transport_callback_result_t;

/* Called once per new client after its handshake. The process id is the one a service client
 * sent, 0 for clients of other modes. */
typedef transport_callback_result_t (*transport_on_connect_t)(int client, transport_mode_t mode,
                                                               int process_id, void* user_data);
/* Called whenever a client slot is dropped, before its socket is closed. */
typedef transport_callback_result_t (*transport_on_disconnect_t)(int client, void* user_data);

/* Builds a socket transport for `url` in `region` (at least TRANSPORT_SOCKET_REGION_SIZE bytes).
 * Schemes: "iet-tcp://", "iqrp-tcp://", "irvos-itp://", "irvos-vysp://", "irvos-qrp://".
 * Nothing is opened. A null log function is refused without a log line. */
transport_error_t transport_create(transport_t** transport, void* region, size_t region_size,
                                   const char* url, transport_log_func_t log, void* log_user_data);

/* Builds a signal transport (a wake-up eventfd) in `region` (at least TRANSPORT_SIGNAL_REGION_SIZE). */
transport_error_t transport_signal_create(transport_t** transport, void* region, size_t region_size,
                                          transport_log_func_t log, void* log_user_data);

/* Ends the object in place; closes nothing (disconnect first). */
transport_error_t transport_destroy(transport_t* transport);

/* Connects in `mode` within `timeout_us`; signal transports take mode 0 and timeout 0. */
transport_error_t transport_connect(transport_t* transport, transport_mode_t mode, uint64_t timeout_us);

/* Makes a created "irvos-vysp://" or "irvos-qrp://" transport a server. */
transport_error_t transport_listen(transport_t* transport, transport_on_connect_t on_connect,
                                   transport_on_disconnect_t on_disconnect, void* user_data);

transport_error_t transport_disconnect(transport_t* transport);
transport_error_t transport_disconnect_send(transport_t* transport);
/* Drops one client of a server; -1 disconnects the whole transport. */
transport_error_t transport_disconnect_client(transport_t* transport, int client);
/* Disconnects the first `count` transports in order; a null array does nothing. */
void transport_disconnect_all(transport_t** transports, int count);

/* Sends every byte, in pieces of at most 4,096 bytes. `client` is a server's client index and
 * is ignored on the client side. */
transport_error_t transport_send(transport_t* transport, const void* data, size_t size, int client);
/* As transport_send, but a connection that fails stays: a server keeps a client that it finds
 * gone in its slot (TRANSPORT_ERROR_CONNECTION_FAILED then tells the caller to drop it with
 * transport_disconnect_client), which lets a server's owner close client connections only while
 * no other thread waits on them; a client keeps its socket, so that it can still receive what
 * the peer sent before it went (the caller disconnects afterwards). */
transport_error_t transport_send_keeping_client(transport_t* transport, const void* data, size_t size, int client);

/* Server side: the socket of the client at `client`, for an owner that writes to it itself,
 * without waiting; -1 for an index without a connected client and on a client transport. The
 * socket is the client's from its on-connect report until its on-disconnect report returns,
 * when the transport closes it. Call it where calls on the transport are serialised (as from
 * on-connect). */
int transport_client_socket(transport_t* transport, int client);

/* Never blocks. Client side: hands out what one read gives (size 0 when nothing is pending),
 * valid until the next receive; `client` is not written. Server side: accepts new clients and
 * returns one piece from one client, or sets *client to -1 when no client sent anything. */
transport_error_t transport_receive(transport_t* transport, size_t* size, const uint8_t** data,
                                    int* client);

/* Wakes a thread waiting on this transport; several cancels before a wait wake it once. */
transport_error_t transport_cancel_wait(transport_t* transport);

/* Waits until one of up to TRANSPORT_WAIT_MAX transports is readable or cancelled; writes the
 * index of the last one in array order that fired. TRANSPORT_ERROR_TIMED_OUT when none did. */
transport_error_t transport_wait(transport_t** transports, int count, uint64_t timeout_us,
                                 int* fired_index);

/* The id a service answered in the handshake; -1 after a one-byte handshake, on a server and
 * for a null transport. */
int transport_get_client_id(transport_t* transport);

/* Always null. */
const char* transport_get_pipe_name(transport_t* transport);

#ifdef __cplusplus
}
#endif
