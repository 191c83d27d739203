// The socket transport's server side: listening on a local socket in the service socket folder
// (the run folder unless the installation names another), accepting clients into the slots of
// the caller's region, the service handshake, round-robin receiving and dropping clients.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "modules/tracker/modules/transport/internal/transport_socket.h"
#include "platform/access/local_endpoint.h"
#include "platform/paths/paths.h"

using irvos::transport::close_descriptor;

namespace {

constexpr int kBacklog = 128;
constexpr uint64_t kModeWaitUs = 5'000;
constexpr uint64_t kProcessIdWaitUs = 1'000;
constexpr int32_t kServerKindVysp = 1;
constexpr int32_t kServerKindQrp = 2;
constexpr uint32_t kFirstAcceptPauseMs = 50;
constexpr uint32_t kLongestAcceptPauseMs = 1'000;

// Failures of accept that say the process or the system is out of something, not the peer.
bool out_of_resources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// One read of exactly 4 bytes; false when fewer came.
bool read_word(int fd, uint8_t (&word)[4]) {
    ssize_t count;
    do {
        count = ::recv(fd, word, sizeof word, 0);
    } while (count < 0 && errno == EINTR);
    return count == static_cast<ssize_t>(sizeof word);
}

// Removes a socket left by an earlier run; any other kind of file stays (and bind then fails).
void remove_stale_socket(const char* path) {
    struct stat info {};
    if (::lstat(path, &info) == 0 && S_ISSOCK(info.st_mode)) {
        ::unlink(path);
    }
}

}  // namespace

static_assert(sizeof(sockaddr_un::sun_path) == 108, "the bound socket path is kept in 108 bytes");

transport_error_t transport_socket_t::listen(transport_on_connect_t on_connect,
                                             transport_on_disconnect_t on_disconnect, void* user_data) {
    server_ = true;
    client_id_ = 0;
    on_connect_ = nullptr;
    on_disconnect_ = nullptr;
    callback_user_ = nullptr;
    socket_path_[0] = '\0';
    capacity_ = slots_used_ = first_slot_ = 0;
    datagram_ = false;

    const int32_t slot_room = region_size_ - kReceiveBufferSize;
    if (slot_room <= static_cast<int32_t>(sizeof(client_t)) - 1) {
        return fail(__LINE__, TRANSPORT_ERROR_BUFFER_TOO_SMALL, "listen");
    }
    capacity_ = slot_room / static_cast<int32_t>(sizeof(client_t));
    receive_buffer_ = region_;
    on_connect_ = on_connect;
    on_disconnect_ = on_disconnect;
    callback_user_ = user_data;

    const std::string_view url(url_);
    std::string_view name;
    if (url.substr(0, 13) == "irvos-vysp://") {
        client_id_ = kServerKindVysp;
        name = url.substr(13);
    } else if (url.substr(0, 12) == "irvos-qrp://") {
        client_id_ = kServerKindQrp;
        name = url.substr(12);
    } else {
        return fail(__LINE__, TRANSPORT_ERROR_INVALID_PARAMETER, "listen");
    }
    sockaddr_un address{};
    if (!irvos::transport::local_socket_address(irvos::paths::service_socket_dir(), name, &address)) {
        return fail(__LINE__, TRANSPORT_ERROR_INVALID_PARAMETER, "listen");
    }

    // A transport that listens twice starts afresh instead of leaking its old descriptors.
    close_descriptors();
    if (!irvos::transport::open_wakeup_pipe(pipe_read_, pipe_write_)) {
        disconnect();
        return fail(__LINE__, TRANSPORT_ERROR_INTERNAL, "listen");
    }
    remove_stale_socket(address.sun_path);

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail(__LINE__, TRANSPORT_ERROR_INTERNAL, "create_unix_socket");
        close_descriptors();
        return fail(__LINE__, TRANSPORT_ERROR_INTERNAL, "listen");
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close_descriptor(fd);
        close_descriptors();
        return fail(__LINE__, TRANSPORT_ERROR_INTERNAL, "listen");
    }
    // The path is ours from here on: disconnect removes it.
    std::memcpy(socket_path_, address.sun_path, sizeof socket_path_);

    // Only the members of the endpoint group reach the socket. Connecting needs write access,
    // so nobody else can connect even before the mode is set: listen comes after it.
    std::string warning;
    if (irvos::access::restrict_socket_endpoint(socket_path_, &warning) != irvos::access::EndpointAccess::kRestricted) {
        warn(warning.c_str());
    }
    if (::listen(fd, kBacklog) != 0) {
        close_descriptor(fd);
        close_descriptors();
        return fail(__LINE__, TRANSPORT_ERROR_INTERNAL, "listen");
    }
    socket_ = fd;
    return TRANSPORT_ERROR_NO_ERROR;
}

void transport_socket_t::pause_accepting(int error) {
    if (accept_pause_ms_ == 0) {
        char text[160];
        std::snprintf(text, sizeof text, "accept_new_clients: cannot accept (%s); new connections wait",
                      std::strerror(error));
        warn(text);
        accept_pause_ms_ = kFirstAcceptPauseMs;
    } else {
        accept_pause_ms_ = std::min(2 * accept_pause_ms_, kLongestAcceptPauseMs);
    }
    accept_resume_at_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(accept_pause_ms_);
}

bool transport_socket_t::accepting_paused() const {
    return accept_pause_ms_ != 0 && std::chrono::steady_clock::now() < accept_resume_at_;
}

uint64_t transport_socket_t::wait_timeout_us(uint64_t timeout_us) const {
    if (!server_ || accept_pause_ms_ == 0) {
        return timeout_us;
    }
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(accept_resume_at_ -
                                                                            std::chrono::steady_clock::now());
    return std::min<uint64_t>(timeout_us, left.count() > 0 ? static_cast<uint64_t>(left.count()) : 0);
}

transport_error_t transport_socket_t::accept_new_clients() {
    if (accepting_paused()) {
        return TRANSPORT_ERROR_NO_ERROR;
    }
    client_t* clients = slots();
    bool refused = false;
    for (;;) {
        const int fd = ::accept4(socket_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (out_of_resources(errno)) {
                pause_accepting(errno);
            } else if (accept_pause_ms_ != 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                accept_pause_ms_ = 0;  // nothing pending and nothing short: accepting works again
                warn("accept_new_clients: accepting new connections again");
            }
            break;  // nothing more pending (or accepting failed)
        }
        if (accept_pause_ms_ != 0) {
            accept_pause_ms_ = 0;
            warn("accept_new_clients: accepting new connections again");
        }
        int32_t slot = 0;
        while (slot < slots_used_ && clients[slot].socket >= 0) {
            ++slot;
        }
        if (slot == slots_used_) {
            if (slots_used_ == capacity_) {
                // Never stored and never served: the client learns at once that it was refused.
                // Every surplus connection pending now goes in this one pass, so that a peer
                // that connects again and again cannot keep the others from being served.
                ::close(fd);
                refused = true;
                continue;
            }
            ++slots_used_;
        }
        clients[slot] = client_t{fd, 0};
    }
    return refused ? fail(__LINE__, TRANSPORT_ERROR_BUFFER_TOO_SMALL, "accept_new_clients") : TRANSPORT_ERROR_NO_ERROR;
}

// The handshake of a new client: its mode, for service modes its process id and our answer
// (the slot index, which is its client id), then the owner's verdict. False when dropped.
bool transport_socket_t::greet_client(int slot) {
    client_t& client = slots()[slot];
    short ready = 0;
    const int waited = irvos::transport::wait_for_descriptor(client.socket, POLLIN, kModeWaitUs, &ready);
    if (waited <= 0) {
        fail(__LINE__, waited == 0 ? TRANSPORT_ERROR_TIMED_OUT : TRANSPORT_ERROR_INTERNAL, "wait_for_client");
    }
    uint8_t word[4];
    // Mode 0 would leave the slot looking new, so its client would be greeted again and again.
    uint32_t mode = 0;
    if (read_word(client.socket, word)) {
        std::memcpy(&mode, word, sizeof mode);
    }
    if (mode == 0) {
        fail(__LINE__, TRANSPORT_ERROR_CONNECTION_FAILED, "receive_server");
        disconnect_internal(slot);
        return false;
    }
    client.mode = mode;

    const int waited_more = irvos::transport::wait_for_descriptor(client.socket, POLLIN, kProcessIdWaitUs);
    if (waited_more <= 0) {
        fail(__LINE__, waited_more == 0 ? TRANSPORT_ERROR_TIMED_OUT : TRANSPORT_ERROR_INTERNAL, "wait_for_client");
    }
    int32_t process_id = 0;
    const auto announced = static_cast<transport_mode_t>(mode);
    if (irvos::transport::is_service_mode(announced)) {
        if (!read_word(client.socket, word)) {
            fail(__LINE__, TRANSPORT_ERROR_CONNECTION_FAILED, "receive_server");
            disconnect_internal(slot);
            return false;
        }
        std::memcpy(&process_id, word, sizeof process_id);
        const int32_t id = slot;
        uint8_t answer[4];
        std::memcpy(answer, &id, sizeof answer);
        const transport_error_t sent = send_internal(client.socket, answer, sizeof answer, slot);
        if (sent != TRANSPORT_ERROR_NO_ERROR) {
            if (client.socket >= 0) {
                disconnect_internal(slot);
            }
            fail(__LINE__, sent, "receive_server");
            return false;
        }
    }
    if (on_connect_ != nullptr && on_connect_(slot, announced, process_id, callback_user_) == 0) {
        fail(__LINE__, TRANSPORT_ERROR_CONNECTION_FAILED, "receive_server");
        disconnect_internal(slot);
        return false;
    }
    return true;
}

transport_error_t transport_socket_t::receive_server(size_t* size, const uint8_t** data, int* client) {
    if (client == nullptr) {
        return fail(__LINE__, TRANSPORT_ERROR_INVALID_PARAMETER, "receive_server");
    }
    // A full server turns the surplus connections away and still serves its clients; the
    // refusal is the result only of a pass that found no data.
    const transport_error_t accepted = accept_new_clients();
    client_t* clients = slots();
    const int32_t used = slots_used_;
    for (int32_t i = 0; i < used; ++i) {
        const int32_t slot = (first_slot_ + i) % used;
        if (clients[slot].socket < 0) {
            continue;
        }
        if (clients[slot].mode == 0 && !greet_client(slot)) {
            continue;
        }
        ssize_t count;
        do {
            count = ::recv(clients[slot].socket, receive_buffer_, receive_buffer_size_, 0);
        } while (count < 0 && errno == EINTR);
        if (count > 0) {
            *data = receive_buffer_;
            *size = static_cast<size_t>(count);
            *client = slot;
            first_slot_ = (slot + 1) % slots_used_;
            return TRANSPORT_ERROR_NO_ERROR;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (count == 0 || errno == ECONNRESET) {
            fail(__LINE__, TRANSPORT_ERROR_CONNECTION_FAILED, "receive_client");
            disconnect_internal(slot);
            fail(__LINE__, TRANSPORT_ERROR_CONNECTION_FAILED, "receive_server");
            continue;
        }
        fail(__LINE__, TRANSPORT_ERROR_INTERNAL, "receive_client");
        fail(__LINE__, TRANSPORT_ERROR_INTERNAL, "receive_server");
    }
    if (accepted != TRANSPORT_ERROR_NO_ERROR) {
        return accepted;
    }
    *client = -1;
    return TRANSPORT_ERROR_NO_ERROR;
}

int transport_socket_t::client_socket(int client) const {
    if (!server_ || client < 0 || client >= slots_used_) {
        return -1;
    }
    return slots()[client].socket;
}

transport_error_t transport_socket_t::disconnect_internal(int slot) {
    if (slot == -1) {
        return disconnect();
    }
    // Indexes the server never handed out name no slot.
    if (!server_ || slot < 0 || slot >= slots_used_) {
        return TRANSPORT_ERROR_NO_ERROR;
    }
    transport_error_t result = TRANSPORT_ERROR_NO_ERROR;
    if (on_disconnect_ != nullptr && on_disconnect_(slot, callback_user_) == 0) {
        result = fail(__LINE__, TRANSPORT_ERROR_CONNECTION_FAILED, "disconnect_internal");
    }
    client_t& client = slots()[slot];
    if (client.socket >= 0) {
        ::shutdown(client.socket, SHUT_RDWR);
        ::close(client.socket);
        client.socket = -1;
    }
    return result;
}

void transport_socket_t::disconnect_server() {
    if (socket_path_[0] != '\0') {
        ::unlink(socket_path_);
    }
    for (int32_t slot = 0; slot < slots_used_; ++slot) {
        if (disconnect_internal(slot) != TRANSPORT_ERROR_NO_ERROR) {
            fail(__LINE__, TRANSPORT_ERROR_CONNECTION_FAILED, "disconnect_server");
        }
    }
}
