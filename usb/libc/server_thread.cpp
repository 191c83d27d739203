// The per-device server thread: its listening socket in the run folder, the wait over the
// listening socket, the stop pipe and every client, new connections, draining each readable
// client, the firmware status poll, and the shut-down that closes every client.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "usb/libc/internal/device_state.h"
#include "usb/libc/internal/requests.h"
#include "usb/libc/internal/server.h"

namespace irvos::libc {
namespace {

constexpr int kListenBacklog = 128;
constexpr uint32_t kCloseDelayMs = 100;

int free_slot(const ilc_t* context) {
    for (int slot = 0; slot < kIlcClientSlots; ++slot) {
        if (context->clients[slot].socket == -1) {
            return slot;
        }
    }
    return -1;
}

// Milliseconds until `deadline` (rounded up), 0 when it has passed.
int wait_ms_until(uint64_t deadline) {
    const uint64_t now = osal_nanotime();
    if (now >= deadline) {
        return 0;
    }
    const uint64_t ms = (deadline - now + 999'999u) / 1'000'000u;
    return ms > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

// The SCP clients that the previous server instance of this device parked in the stash.
void retrieve_stashed_scp_sockets(ilc_t* context) {
    fwup_scp_stash_entry_t entry = fwup_pop_scp_stash(context->name);
    if (entry.name[0] == '\0') {
        return;
    }
    bool full = false;
    for (fd_pair_t& record : entry.records) {
        if (record.type != kClientScp) {
            continue;
        }
        const int slot = full ? -1 : free_slot(context);
        if (slot < 0) {
            if (!full) {
                irvos_log_err("%s ERROR: no more room for SCP sockets. Must be a logic error somewhere!",
                              "retrieve_stashed_scp_sockets");
                full = true;
            }
            close(record.socket);  // nobody would ever answer it
            fd_pair_clear(&record);
            continue;
        }
        install_record(context, slot, record);
    }
}

bool start_up(ilc_t* context, fwup_poll_state_t* poll) {
    const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server < 0) {
        irvos_log_err("%s ERROR: server socket failed with error %d", "socket_server_thread", errno);
        return false;
    }
    context->server_socket = server;
    // In upgrade mode a pending download runs here, before anyone can connect.
    if (check_fwup_stash(context, poll) < 0) {
        // The tracker is lost: its SCP clients come out of the stash now to hear so at once,
        // rather than waiting there for the stash to expire.
        retrieve_stashed_scp_sockets(context);
        return false;
    }
    if (osal_bind_to_socket(context) == 0) {
        irvos_log_err("osal_bind_to_socket() returned false");
        return false;
    }
    if (listen(server, kListenBacklog) != 0) {
        irvos_log_err("%s ERROR: listen failed with error %d (fd = %d)", "listen_on_socket", errno, server);
        irvos_log_err("%s returned false", "socket_server_thread");
        return false;
    }
    context->highest_descriptor = server;
    for (int slot = 0; slot < kIlcClientSlots; ++slot) {
        release_slot(context, slot);
    }
    retrieve_stashed_scp_sockets(context);
    return true;
}

void handle_new_connection(ilc_t* context) {
    const int slot = free_slot(context);
    if (slot < 0) {
        return;
    }
    const int client = accept4(context->server_socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
            irvos_log_err("handle_new_connection -- connection < 0: %d, %d", errno, client);
        }
        return;
    }
    if (osal_set_non_blocking(client) != 0) {
        irvos_log_err("handle_new_connection -- libSetNonBlocking failed");
    }
    install_client(context, slot, client);
}

// Reads from one client until it would block. False when the server has to end.
bool drain_client(ilc_t* context, int slot, fwup_poll_state_t* poll) {
    uint8_t buffer[kClientReceiveMax];
    for (;;) {
        const fd_pair_t& client = context->clients[slot];
        if (client.socket == -1) {
            return true;
        }
        // A client without a type yet gives exactly its handshake byte; what follows it is
        // read with the rules of the type it chose.
        const size_t wanted =
            client.type == kClientNone ? 1 : client.type == kClientScp ? kScpReceiveMax : sizeof buffer;
        const ssize_t got = recv(client.socket, buffer, wanted, MSG_DONTWAIT);
        if (got > 0) {
            if (handle_client_request(context, slot, buffer, static_cast<uint64_t>(got)) != 0) {
                close_client(context, slot, kCloseDropped);
                return true;
            }
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
        const ilc_close_reason reason = got == 0 ? kCloseEndOfStream : kCloseDropped;
        if (close_client(context, slot, reason) == 1) {
            return check_fwup_stash(context, poll) >= 0;
        }
        return true;
    }
}

void drain_stop_pipe(ilc_t* context) {
    uint8_t bytes[16];
    while (read(context->stop_pipe[0], bytes, sizeof bytes) > 0) {
    }
}

void serve(ilc_t* context, fwup_poll_state_t* poll) {
    while (word(context->running).load() == 1) {
        osal_build_select_list(context, context->server_socket);
        if (free_slot(context) < 0) {
            // Every slot is taken: a waiting connection stays in the backlog until a client
            // leaves, instead of keeping the wait awake.
            context->read_set[0].fd = -1;
        }
        const int timeout = poll->active != 0 ? wait_ms_until(poll->deadline) : -1;
        const int rc = ::poll(context->read_set, static_cast<nfds_t>(context->read_set_count), timeout);
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc < 0) {
            irvos_log_err("ERROR select: %d, %d", errno, rc);
        }
        if (poll->active != 0 && osal_nanotime() >= poll->deadline) {
            poll->active = 0;
            if (poll_firmware_upgrade(context, poll) < 0) {
                context->upgrading = 0;
                fail_push(&poll->client_socket);
                if (send_request(context, kIlcDfuClearStatus) < 0) {
                    return;
                }
            }
        }
        if (rc < 0) {
            irvos_log_err("lib_start_socket_server main loop -- error select - break");
            return;
        }
        if (rc == 0) {
            continue;
        }
        if ((context->read_set[1].revents & POLLIN) != 0) {
            drain_stop_pipe(context);
        }
        if (context->read_set[0].fd >= 0 && (context->read_set[0].revents & POLLIN) != 0) {
            handle_new_connection(context);  // served from the next pass on
        }
        for (int slot = 0; slot < kIlcClientSlots; ++slot) {
            const pollfd& entry = context->read_set[2 + slot];
            if (entry.fd == -1 || entry.fd != context->clients[slot].socket ||
                (entry.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            if (!drain_client(context, slot, poll)) {
                return;
            }
        }
    }
}

void shut_down(ilc_t* context, fwup_poll_state_t* poll) {
    for (int slot = 0; slot < kIlcClientSlots; ++slot) {
        if (context->clients[slot].socket != -1) {
            if (context->clients[slot].type == kClientScp) {
                scp_refuse_pending(context, slot);
            }
            close_client(context, slot, kCloseDropped);
            sif_msleep(kCloseDelayMs);
        }
    }
    if (context->server_socket >= 0) {
        close(context->server_socket);
        context->server_socket = -1;
        osal_delete_socket_file(context);
    }
    fail_push(&poll->client_socket);  // a download still under way will not finish here
}

}  // namespace
}  // namespace irvos::libc

extern "C" {

void socket_server_thread(sif_thread*, const char*, void* user) {
    auto* context = static_cast<ilc_t*>(user);
    fwup_poll_state_t poll{0, -1, 0, 0};
    if (irvos::libc::start_up(context, &poll)) {
        irvos::libc::serve(context, &poll);
    }
    irvos::libc::shut_down(context, &poll);
}

}  // extern "C"
