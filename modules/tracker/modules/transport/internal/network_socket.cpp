// Network trackers ("iet-tcp://" followed by a host): which kind and port serve a mode, and
// opening an IPv4 socket for the host. There is no handshake: a connected socket is ready.
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "modules/tracker/modules/transport/internal/transport_socket.h"

namespace irvos::transport {

// Searches the TCP ports before the UDP ones and returns the first match. Without a match the
// result is null and service is left as it was.
const SocketKind* network_kind_for(transport_mode_t mode, const char** service) {
    for (const SocketKind* kind : {&kTcpSocket, &kUdpSocket}) {
        for (const ModePort& port : kind->ports) {
            if (port.mode == mode) {
                *service = port.service;
                return kind;
            }
        }
    }
    return nullptr;
}

// On success the caller owns the descriptor in fd. If the host cannot be resolved, the socket is
// closed again and fd set to -1, so no closed descriptor number is left there.
transport_error_t open_network(const transport_socket_t& transport, std::string_view host, transport_mode_t mode,
                               int* fd, PeerAddress* address) {
    const char* service = nullptr;
    const SocketKind* kind = network_kind_for(mode, &service);
    if (kind == nullptr) {
        return transport.fail(__LINE__, TRANSPORT_ERROR_INVALID_PARAMETER, "connect_ip_socket");
    }
    *fd = ::socket(AF_INET, kind->socket_type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (*fd < 0) {
        return transport.fail(__LINE__, TRANSPORT_ERROR_INTERNAL, "connect_ip_socket");
    }
    addrinfo hints{};
    // Restricts the results to IPv4, matching the family of the socket above.
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    // A string_view need not end in a zero byte, which getaddrinfo requires.
    const std::string host_text(host);
    // The lookup blocks the caller even though the socket is non-blocking.
    if (::getaddrinfo(host_text.c_str(), service, &hints, &found) != 0 || found == nullptr ||
        found->ai_addrlen > sizeof address->storage) {
        if (found != nullptr) {
            ::freeaddrinfo(found);
        }
        ::close(*fd);
        *fd = -1;
        return transport.fail(__LINE__, TRANSPORT_ERROR_INTERNAL, "connect_ip_socket");
    }
    // Takes the first result, copied because the list is freed next.
    std::memcpy(&address->storage, found->ai_addr, found->ai_addrlen);
    address->length = found->ai_addrlen;
    ::freeaddrinfo(found);
    return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t greet_network(transport_socket_t&, transport_mode_t) { return TRANSPORT_ERROR_NO_ERROR; }

}  // namespace irvos::transport
