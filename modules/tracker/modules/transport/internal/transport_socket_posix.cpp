// The socket transport's client side: connecting by scheme and kind, sending, receiving,
// waiting on one transport and cancelling a wait.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "modules/tracker/modules/transport/internal/transport_settings.h"
#include "modules/tracker/modules/transport/internal/transport_socket.h"

using irvos::transport::close_descriptor;
using irvos::transport::Deadline;
using irvos::transport::PeerAddress;
using irvos::transport::PollSet;
using irvos::transport::SocketKind;

namespace {

// Serves both as the retry limit and as the divisor of the time-out: eleven attempts at most, with
// ten pauses that together use up the time-out.
constexpr int kConnectRetries = 10;
constexpr size_t kSendPiece = 4096;
constexpr uint64_t kWritableWaitUs = 1'000'000;
constexpr size_t kWakeupDrain = 128;

// `substr` cuts its length to what is there, so a text shorter than the prefix compares unequal
// instead of throwing.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

// Opens nothing; it only records the region and the URL. The region size is capped at INT32_MAX
// because the field is 32 bits wide.
transport_socket_t::transport_socket_t(const char* url, uint8_t* region, size_t region_size,
                                       transport_log_func_t log, void* log_user_data)
    : transport_t(log, log_user_data),
      receive_buffer_(region),
      region_(region),
      region_size_(static_cast<int32_t>(std::min<size_t>(region_size, INT32_MAX))) {
    // A URL that does not fit is kept empty, so that connect and listen refuse it.
    if (::strnlen(url, sizeof url_) < sizeof url_) {
        // At most 255 characters and the terminator get here. A URL of 256 characters is already
        // too long and leaves `url_` all zeros.
        std::memcpy(url_, url, ::strlen(url) + 1);
    }
}

void transport_socket_t::close_descriptors() {
    // The write end first: a cancel on another thread never writes into a pipe without reader.
    close_descriptor(pipe_write_);
    close_descriptor(pipe_read_);
    // `shutdown` ends the connection itself, even if another descriptor still refers to the same
    // socket; closing alone would not.
    if (socket_ >= 0) {
        ::shutdown(socket_, SHUT_RDWR);
        close_descriptor(socket_);
    }
}

// The wake-up pipe is opened before the socket, so that a connected transport can have its waits
// cancelled. The scheme then picks the socket kind, and `connect_kind` does the rest.
transport_error_t transport_socket_t::connect(transport_mode_t mode, uint64_t timeout_us) {
    server_ = false;
    // The client receives straight into the region, so it must hold the whole buffer: 8,191 bytes
    // are refused, 8,192 are enough.
    if (region_size_ < kReceiveBufferSize) {
        return fail(__LINE__, TRANSPORT_ERROR_BUFFER_TOO_SMALL, "connect");
    }
    receive_buffer_ = region_;
    // A transport connected twice starts afresh instead of leaking its old descriptors.
    close_descriptors();
    if (!irvos::transport::open_wakeup_pipe(pipe_read_, pipe_write_)) {
        disconnect();
        return fail(__LINE__, TRANSPORT_ERROR_INTERNAL, "connect");
    }

    const std::string_view url(url_);
    transport_error_t result = TRANSPORT_ERROR_INVALID_PARAMETER;
    if (starts_with(url, "iet-tcp://")) {
        // The kind follows the mode; a mode that no network kind serves is refused when opening.
        const char* service = nullptr;
        // `service` only satisfies the call; its value is not used here.
        const SocketKind* kind = irvos::transport::network_kind_for(mode, &service);
        result = connect_kind(kind != nullptr ? *kind : irvos::transport::kTcpSocket, url.substr(10), mode,
                              timeout_us);
    } else if (starts_with(url, "irvos-itp://") || starts_with(url, "irvos-qrp://")) {
        result = connect_kind(irvos::transport::kLocalSocket, url.substr(12), mode, timeout_us);
    } else if (starts_with(url, "irvos-vysp://")) {
        result = connect_kind(irvos::transport::kLocalSocket, url.substr(13), mode, timeout_us);
    }
    if (result != TRANSPORT_ERROR_NO_ERROR) {
        // The kinds close what they opened, except after the two handshake-answer failures,
        // which leave the connection standing; with no socket the wake-up pipe goes too.
        if (socket_ < 0) {
            disconnect();
        }
        return fail(__LINE__, result, "connect");
    }
    return TRANSPORT_ERROR_NO_ERROR;
}

// Runs the steps in order: the kind opens a socket and fills in the peer, the transport connects
// it, the kind greets. Failures of the first two tear the transport down here and are logged under
// the kind's own function name.
transport_error_t transport_socket_t::connect_kind(const SocketKind& kind, std::string_view target,
                                                   transport_mode_t mode, uint64_t timeout_us) {
    PeerAddress peer;
    int fd = -1;
    transport_error_t result = kind.open(*this, target, mode, &fd, &peer);
    if (result != TRANSPORT_ERROR_NO_ERROR) {
        disconnect();
        return fail(__LINE__, result, kind.connect_function);
    }
    // Must come before connecting: `connect_with_retries` works on `socket_`, and `disconnect` can
    // close the descriptor only once it is stored there.
    socket_ = fd;
    // Tells `receive_client` later whether a read of zero bytes is an empty datagram or the end of
    // the stream.
    datagram_ = kind.socket_type == SOCK_DGRAM;
    result = connect_with_retries(peer, timeout_us);
    if (result != TRANSPORT_ERROR_NO_ERROR) {
        disconnect();
        return fail(__LINE__, result, kind.connect_function);
    }
    // Returned without a `disconnect`, because some greeting failures leave the connection usable;
    // `connect` looks at `socket_` to tell them apart.
    return kind.greet(*this, mode);
}

// With a time-out of 100,000 us the pause is 10,000 us, so a peer that keeps refusing costs about
// 0.1 s before TRANSPORT_ERROR_INTERNAL. A time-out below 10 us gives a pause of zero, but the ten
// retries still happen.
transport_error_t transport_socket_t::connect_with_retries(const PeerAddress& peer, uint64_t timeout_us) {
    const uint64_t pause_us = timeout_us / kConnectRetries;
    int retries = 0;
    for (;;) {
        if (::connect(socket_, reinterpret_cast<const sockaddr*>(&peer.storage), peer.length) == 0) {
            return TRANSPORT_ERROR_NO_ERROR;
        }
        const int error = errno;
        // Both can pass: a local socket reports EAGAIN while its backlog is full, and ECONNREFUSED
        // while nobody listens on it.
        if (error == EAGAIN || error == ECONNREFUSED) {
            if (timeout_us == 0 || retries == kConnectRetries) {
                return TRANSPORT_ERROR_INTERNAL;
            }
            irvos::transport::sleep_us(pause_us);
            ++retries;
            continue;
        }
        // An interrupted non-blocking connect goes on in the background, like one in progress.
        if (error == EINPROGRESS || error == EINTR) {
            // The time spent is reckoned from the pauses, not from a clock, and counts one pause
            // more than were slept. With 1,000,000 us and two retries, 300,000 count as spent and
            // 700,000 remain. After ten retries nothing remains, and the comparison keeps the
            // subtraction from wrapping.
            const uint64_t spent = pause_us * static_cast<uint64_t>(retries + 1);
            return wait_for_connection(timeout_us > spent ? timeout_us - spent : 0);
        }
        // No socket file exists, so this fails at once, without the retries a refusal gets.
        if (error == ENOENT || error == ENOTCONN) {
            return TRANSPORT_ERROR_CONNECTION_FAILED;
        }
        return TRANSPORT_ERROR_INTERNAL;
    }
}

transport_error_t transport_socket_t::wait_for_connection(uint64_t timeout_us) {
    short revents = 0;
    const int ready = irvos::transport::wait_for_descriptor(socket_, POLLOUT, timeout_us, &revents);
    if (ready == 0) {
        return fail(__LINE__, TRANSPORT_ERROR_TIMED_OUT, "wait_for_connection");
    }
    if (ready < 0) {
        return fail(__LINE__, TRANSPORT_ERROR_INTERNAL, "wait_for_connection");
    }
    int pending = 0;
    socklen_t length = sizeof pending;
    // A writable socket only means that the attempt has ended. SO_ERROR tells how: zero for
    // success, otherwise the error of the failed connect.
    if (::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &pending, &length) != 0 || pending != 0 ||
        (revents & POLLOUT) == 0) {
        return fail(__LINE__, TRANSPORT_ERROR_INTERNAL, "wait_for_connection");
    }
    return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t transport_socket_t::drop(int client) {
    if (client < 0) {
        return disconnect();
    }
    return disconnect_internal(client);
}

// Loops because the socket may take fewer bytes than offered: 10,000 bytes go as 4,096, 4,096 and
// 1,808 at best. After an error, part of the data may already be on its way. A size of zero
// succeeds without a call to the socket.
transport_error_t transport_socket_t::send_internal(int fd, const uint8_t* data, size_t size, int client,
                                                  bool drop_gone) {
    const auto gone = [&] {
        if (drop_gone) {
            drop(client);
        }
    };
    if (fd < 0) {
        gone();
        return fail(__LINE__, TRANSPORT_ERROR_CONNECTION_FAILED, "send_internal");
    }
    // A peer that takes nothing for this long counts as gone: the stream can no longer be trusted.
    const uint64_t stall_limit_us = irvos::transport::send_stall_limit_us();
    // Limits the time without progress, not the whole send: the deadline starts again whenever
    // bytes are taken, so a slow but steady peer is kept.
    Deadline stalled(stall_limit_us);
    size_t sent = 0;
    while (sent < size) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE below; otherwise SIGPIPE could end the
        // process.
        const ssize_t taken = ::send(fd, data + sent, std::min(kSendPiece, size - sent), MSG_NOSIGNAL);
        if (taken > 0) {
            sent += static_cast<size_t>(taken);
            stalled = Deadline(stall_limit_us);
            continue;
        }
        // `errno` means nothing after a result of zero, so that case is treated like a full
        // socket.
        const int error = taken < 0 ? errno : EAGAIN;
        if (error == EINTR) {
            continue;
        }
        if (error == EAGAIN || error == EWOULDBLOCK) {
            // The peer's side is full: wait (at most a second at a time) until it takes more.
            if (stalled.remaining_us() > 0) {
                // The result is not needed: the next `send` shows whether the peer takes data
                // again or has gone.
                irvos::transport::wait_for_descriptor(fd, POLLOUT,
                                                      std::min(kWritableWaitUs, stalled.remaining_us()));
                continue;
            }
            gone();
            return fail(__LINE__, TRANSPORT_ERROR_CONNECTION_FAILED, "send_internal");
        }
        if (error == EPIPE || error == ECONNRESET) {
            gone();
            return fail(__LINE__, TRANSPORT_ERROR_CONNECTION_FAILED, "send_internal");
        }
        // Other errors do not prove that the peer has gone, so the connection or slot stays.
        return fail(__LINE__, TRANSPORT_ERROR_INTERNAL, "send_internal");
    }
    return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t transport_socket_t::send(const uint8_t* data, size_t size, int client) {
    if (!server_) {
        return send_internal(socket_, data, size, -1);
    }
    // `client` matters only on a server. A slot in range whose socket is -1 passes this check and
    // ends as TRANSPORT_ERROR_CONNECTION_FAILED in `send_internal`.
    if (client < 0 || client >= slots_used_) {
        return fail(__LINE__, TRANSPORT_ERROR_INVALID_PARAMETER, "send");
    }
    return send_internal(slots()[client].socket, data, size, client);
}

transport_error_t transport_socket_t::send_keeping_client(const uint8_t* data, size_t size, int client) {
    if (!server_) {
        return send_internal(socket_, data, size, -1, false);
    }
    if (client < 0 || client >= slots_used_) {
        return fail(__LINE__, TRANSPORT_ERROR_INVALID_PARAMETER, "send");
    }
    return send_internal(slots()[client].socket, data, size, client, false);
}

transport_error_t transport_socket_t::receive(size_t* size, const uint8_t** data, int* client) {
    if (server_) {
        return receive_server(size, data, client);
    }
    return receive_client(size, data);
}

// TRANSPORT_ERROR_NO_ERROR with a size of zero and null data means that nothing had arrived.
// Otherwise `*data` points into the transport's own buffer and holds only until the next receive
// overwrites it.
transport_error_t transport_socket_t::receive_client(size_t* size, const uint8_t** data) {
    *size = 0;
    *data = nullptr;
    if (socket_ < 0) {
        return fail(__LINE__, TRANSPORT_ERROR_CONNECTION_FAILED, "receive_client");
    }
    ssize_t count;
    do {
        count = ::recv(socket_, receive_buffer_, receive_buffer_size_, 0);
    } while (count < 0 && errno == EINTR);
    if (count > 0) {
        *data = receive_buffer_;
        *size = static_cast<size_t>(count);
        return TRANSPORT_ERROR_NO_ERROR;
    }
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return TRANSPORT_ERROR_NO_ERROR;
    }
    // On a stream, zero bytes mean that the peer has closed its side, so the transport disconnects
    // too.
    if ((count == 0 && !datagram_) || (count < 0 && errno == ECONNRESET)) {
        disconnect();
        return fail(__LINE__, TRANSPORT_ERROR_CONNECTION_FAILED, "receive_client");
    }
    if (count == 0) {
        return TRANSPORT_ERROR_NO_ERROR;  // an empty datagram
    }
    return fail(__LINE__, TRANSPORT_ERROR_INTERNAL, "receive_client");
}

void transport_socket_t::add_wait_descriptors(PollSet& set) const {
    if (socket_ < 0) {
        return;
    }
    if (!accepting_paused()) {
        set.add(socket_);
    }
    // Added even while accepting is paused, so that `cancel_wait` can still end the wait.
    set.add(pipe_read_);
    if (server_) {
        const client_t* clients = slots();
        for (int32_t slot = 0; slot < slots_used_; ++slot) {
            set.add(clients[slot].socket);
        }
    }
}

transport_error_t transport_socket_t::wait(uint64_t timeout_us) {
    PollSet set;
    add_wait_descriptors(set);
    const int ready = set.wait(wait_timeout_us(timeout_us));
    if (ready < 0) {
        // Nothing of this transport failed (interruptions are resumed): keep it connected.
        return fail(__LINE__, TRANSPORT_ERROR_INTERNAL, "wait");
    }
    // Not logged, since running out of time is an ordinary result. It also comes early when the
    // wait was cut to the end of a pause in accepting.
    if (ready == 0) {
        return TRANSPORT_ERROR_TIMED_OUT;
    }
    bool wakeup = false;
    for (size_t i = 0; i < set.size(); ++i) {
        // POLLNVAL marks a descriptor that is not open, so the transport's record of its
        // descriptors no longer holds.
        if ((set[i].revents & POLLNVAL) != 0) {
            disconnect();
            return fail(__LINE__, TRANSPORT_ERROR_CONNECTION_FAILED, "wait");
        }
        wakeup = wakeup || (set[i].fd == pipe_read_ && set[i].revents != 0);
    }
    // Only the wake-up is consumed here; data on sockets stays for `receive`. Left in the pipe,
    // the wake-up would end the next wait at once as well.
    if (wakeup && !irvos::transport::drain_pipe(pipe_read_, kWakeupDrain)) {
        fail(__LINE__, TRANSPORT_ERROR_CONNECTION_FAILED, "clear_signal_pipe");
        disconnect();
        return fail(__LINE__, TRANSPORT_ERROR_CONNECTION_FAILED, "wait");
    }
    return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t transport_socket_t::cancel_wait() {
    if (!irvos::transport::raise_wakeup(pipe_read_, pipe_write_, kWakeupDrain)) {
        disconnect();
        return fail(__LINE__, TRANSPORT_ERROR_CONNECTION_FAILED, "cancel_wait");
    }
    return TRANSPORT_ERROR_NO_ERROR;
}

// May run more than once on a failure path: `connect_kind` calls it, and `connect` follows with
// its own check.
transport_error_t transport_socket_t::disconnect() {
    close_descriptors();
    if (server_) {
        disconnect_server();
    }
    return TRANSPORT_ERROR_NO_ERROR;
}

// Closes only the sending direction: the peer reads the end of the stream, while `receive` goes on
// working. Without a socket there is nothing to do, and that counts as success.
transport_error_t transport_socket_t::disconnect_send() {
    if (socket_ >= 0 && ::shutdown(socket_, SHUT_WR) != 0) {
        return fail(__LINE__, TRANSPORT_ERROR_INTERNAL, "disconnect_send");
    }
    return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t transport_socket_t::disconnect_client(int client) {
    disconnect_internal(client);
    return TRANSPORT_ERROR_NO_ERROR;
}
