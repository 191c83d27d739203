// The socket transport: a client of a local socket or a network tracker, or the server of a
// local socket, built in place at the start of the caller's region. The region after the object
// holds the 8,192-byte receive buffer and, on a server, the client slots.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "modules/tracker/modules/transport/internal/readiness.h"
#include "modules/tracker/modules/transport/internal/socket_kind.h"
#include "modules/tracker/modules/transport/internal/transport_object.h"

class transport_socket_t final : public transport_t {
public:
    // One client slot of a server: two 32-bit words.
    struct client_t {
        int32_t socket;  // -1 when the slot is free
        uint32_t mode;   // 0 until the client announced its mode
    };

    // Bytes the object takes at the start of its region, so that the object and its receive
    // buffer fit the smallest region a caller may give.
    static constexpr size_t kFootprint = TRANSPORT_SOCKET_REGION_SIZE - TRANSPORT_RECEIVE_BUFFER_SIZE;
    static constexpr int kReceiveBufferSize = TRANSPORT_RECEIVE_BUFFER_SIZE;
    // File base name in log lines.
    static constexpr const char* kLogFile = "transport_socket_posix";

    // `region` is what follows the object in the caller's region.
    transport_socket_t(const char* url, uint8_t* region, size_t region_size, transport_log_func_t log,
                       void* log_user_data);

    transport_error_t connect(transport_mode_t mode, uint64_t timeout_us) override;
    transport_error_t listen(transport_on_connect_t on_connect, transport_on_disconnect_t on_disconnect,
                             void* user_data) override;
    transport_error_t disconnect() override;
    transport_error_t disconnect_send() override;
    transport_error_t disconnect_client(int client) override;
    transport_error_t send(const uint8_t* data, size_t size, int client) override;
    // As send, but a server leaves a client that has gone in its slot (the caller drops it).
    transport_error_t send_keeping_client(const uint8_t* data, size_t size, int client);
    transport_error_t receive(size_t* size, const uint8_t** data, int* client) override;
    // Server: the socket of a client slot, -1 when the index holds none.
    int client_socket(int client) const;
    transport_error_t wait(uint64_t timeout_us) override;
    transport_error_t cancel_wait() override;
    int get_type() const override { return kTransportTypeSocket; }
    int get_client_id() const override { return server_ ? -1 : client_id_; }

    // For transport_wait: the socket, the wake-up pipe and, on a server, every open client.
    // Adds nothing while the socket is closed; leaves the listening socket out while accepting
    // is paused.
    void add_wait_descriptors(irvos::transport::PollSet& set) const;
    // `timeout_us`, cut to the end of a pause in accepting, so that a wait ends when accepting
    // can go on.
    uint64_t wait_timeout_us(uint64_t timeout_us) const;
    int wakeup_descriptor() const { return pipe_read_; }
    int socket_descriptor() const { return socket_; }

    // For the socket kinds.
    transport_error_t fail(int line, transport_error_t error, const char* function) const {
        return report(kLogFile, line, error, function);
    }
    // Sends every byte on `fd` in pieces of at most 4,096 bytes. `client` is the server slot
    // that `fd` belongs to, or -1 for the transport's own socket; a peer that has gone drops it
    // unless `drop_gone` is false.
    transport_error_t send_internal(int fd, const uint8_t* data, size_t size, int client, bool drop_gone = true);
    void set_client_id(int32_t id) { client_id_ = id; }

private:
    transport_error_t connect_kind(const irvos::transport::SocketKind& kind, std::string_view target,
                                   transport_mode_t mode, uint64_t timeout_us);
    transport_error_t connect_with_retries(const irvos::transport::PeerAddress& peer, uint64_t timeout_us);
    transport_error_t wait_for_connection(uint64_t timeout_us);
    transport_error_t receive_client(size_t* size, const uint8_t** data);
    // Drops a server slot, or the whole transport for -1.
    transport_error_t drop(int client);
    void close_descriptors();

    // Server side (transport_server_posix.cpp).
    client_t* slots() { return reinterpret_cast<client_t*>(region_ + kReceiveBufferSize); }
    const client_t* slots() const { return reinterpret_cast<const client_t*>(region_ + kReceiveBufferSize); }
    transport_error_t receive_server(size_t* size, const uint8_t** data, int* client);
    transport_error_t accept_new_clients();
    // Accepting failed for want of descriptors or memory: it pauses, for longer at each failure
    // in a row, so that a listening socket that stays readable does not spin the owner's loop.
    void pause_accepting(int error);
    bool accepting_paused() const;
    bool greet_client(int slot);
    transport_error_t disconnect_internal(int slot);
    void disconnect_server();

    uint8_t* receive_buffer_;
    uint32_t receive_buffer_size_ = kReceiveBufferSize;
    bool server_ = false;
    bool datagram_ = false;  // a UDP connection: an empty read is an empty datagram
    char url_[256] = {};
    uint8_t* region_;
    int32_t region_size_;
    // Read by transport_cancel_wait on another thread.
    std::atomic<int> pipe_read_{-1};
    std::atomic<int> pipe_write_{-1};
    int socket_ = -1;
    // Client side: the id the service answered. Server: the server kind (1 vysp, 2 qrp).
    int32_t client_id_ = 0;
    // Server only: the pause in accepting, 0 while accepting works (kept here, where the
    // object's layout has room for it).
    uint32_t accept_pause_ms_ = 0;

    // Server only.
    transport_on_connect_t on_connect_ = nullptr;
    transport_on_disconnect_t on_disconnect_ = nullptr;
    void* callback_user_ = nullptr;
    char socket_path_[108] = {};
    int32_t capacity_ = 0;
    int32_t slots_used_ = 0;
    int32_t first_slot_ = 0;
    std::chrono::steady_clock::time_point accept_resume_at_{};
};

static_assert(sizeof(transport_socket_t) <= transport_socket_t::kFootprint,
              "a socket transport and its receive buffer must fit the smallest region");
static_assert(sizeof(transport_socket_t::client_t) == 8, "a client slot is two 32-bit words");
static_assert(alignof(transport_socket_t::client_t) <= alignof(transport_socket_t) &&
                  transport_socket_t::kFootprint % alignof(transport_socket_t::client_t) == 0,
              "client slots after the receive buffer must be aligned");
