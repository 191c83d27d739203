/* The socket server: carries the service protocol on the engine's local socket
 * "irvos-vysp://veyraservices" (the socket "veyraservices" in the run folder). One thread,
 * "socket server update", listens, waits on the socket for at most a second at a time and hands
 * every connection, disconnection and block of received bytes to the caller's callbacks; the
 * server knows nothing of the protocol. When the thread ends for any reason it says so once
 * through terminated_func, so that the caller can start a new server.
 *
 * Threads: connect_func, disconnect_func, data_func, update_func and terminated_func are called on
 * the server's thread. sock_srv_send_to_client and sock_srv_disconnect_client may be called from
 * any thread and never wait for a peer: every connection has its own output queue of at most
 * 256 KiB beyond what its socket took; a send goes out at once when nothing of the client waits
 * before it, otherwise it waits in the queue for a writer thread of the server's own. A client
 * whose queue would outgrow the bound is dropped (a warning line), never the others. */
#ifndef IRVOS_VYS_SRC_SOCK_SRV_SOCK_SRV_H
#define IRVOS_VYS_SRC_SOCK_SRV_SOCK_SRV_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "modules/tracker/modules/transport/transport.h"
#include "vys/src/engine_log/vys_log.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sock_srv_t sock_srv_t;

/* Passed by value; every function may be null. */
typedef struct sock_srv_callbacks_t {
    /* The bytes are valid for the call only. */
    void (*data_func)(sock_srv_t* server, int client, const uint8_t* data, size_t size);
    /* False refuses the connection; without the function every connection is accepted. */
    bool (*connect_func)(sock_srv_t* server, int client, transport_mode_t mode, int pid);
    /* Passed back to the transport; without the function true. */
    bool (*disconnect_func)(sock_srv_t* server, int client);
    /* Once per pass of the server's loop: after every received block and at least once a second.
     * Every disconnect_func of a pass comes before its update_func, and a new connection is
     * accepted only in a later pass: a client index is not given again before update_func has
     * run after its disconnection. */
    void (*update_func)(sock_srv_t* server);
    /* Once, when the thread ends. */
    void (*terminated_func)(sock_srv_t* server);
    void* user_data;
} sock_srv_callbacks_t;

/* Makes the server (no thread, socket or lock yet); `log` may be null (nothing is logged).
 * False when `server` is null or no memory is left, with *server null. */
bool sock_srv_create(sock_srv_t** server, const vys_custom_log_t* log, sock_srv_callbacks_t callbacks);
/* Starts the thread; false after an error line when it cannot. A server is run once. */
bool sock_srv_run(sock_srv_t* server);
/* Sends the whole block to the client, in order after what was sent to it before: `size` when it
 * went out or waits in the client's queue, else 0 (no such client, a client that has gone, or
 * one dropped now because its queue is full). */
size_t sock_srv_send_to_client(sock_srv_t* server, int client, const void* data, size_t size);
/* Closes the client's connection (on the server's thread, soon; disconnect_func is called then);
 * nothing more is sent to it. */
void sock_srv_disconnect_client(sock_srv_t* server, int client);
/* Stops and joins the thread, closes every connection and the socket, frees the server. Not from
 * the server's own thread (it joins it). */
void sock_srv_destroy(sock_srv_t* server);
/* Clears the running flag; the thread ends after its current wait. */
void sock_srv_stop(sock_srv_t* server);
bool sock_srv_is_running(sock_srv_t* server);
void* sock_srv_user_data(sock_srv_t* server);

#ifdef __cplusplus
}
#endif

#endif
