// How a socket transport reaches its peer: one record of operations per kind of socket (local
// socket, TCP, UDP), each kind in its own file. The transport picks the kind from the URL's
// scheme and, for network trackers, from the mode; the rest of a connection (retries, sending,
// receiving, waiting) is the same for every kind.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "modules/tracker/modules/transport/transport.h"

class transport_socket_t;

namespace irvos::transport {

// Where a connect goes.
struct PeerAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// A mode that a network kind serves, and the port (service) it connects to.
struct ModePort {
    transport_mode_t mode;
    const char* service;
};

struct SocketKind {
    // Function name under which connect failures of this kind are logged.
    const char* connect_function;
    // SOCK_STREAM, or SOCK_DGRAM for datagrams (where a read of 0 bytes is an empty datagram,
    // not the peer closing).
    int socket_type;
    // The modes a network kind serves (empty for local sockets).
    std::span<const ModePort> ports;
    // Opens a non-blocking socket for `target` (a socket name or a host) and fills the peer's
    // address. Logs its own failures; leaves *fd at -1 on failure.
    transport_error_t (*open)(const transport_socket_t& transport, std::string_view target, transport_mode_t mode,
                              int* fd, PeerAddress* address);
    // Greets the peer once the socket is connected (the local handshakes; nothing on the network).
    transport_error_t (*greet)(transport_socket_t& transport, transport_mode_t mode);
};

extern const SocketKind kLocalSocket;
extern const SocketKind kTcpSocket;
extern const SocketKind kUdpSocket;

// The network kind ("iet-tcp://") that serves `mode`, with its port; null when none does.
const SocketKind* network_kind_for(transport_mode_t mode, const char** service);

// The operations shared by the network kinds: open a non-blocking IPv4 socket of the kind that
// serves `mode` and resolve `host` with the mode's port; greet nobody.
transport_error_t open_network(const transport_socket_t& transport, std::string_view host, transport_mode_t mode,
                               int* fd, PeerAddress* address);
transport_error_t greet_network(transport_socket_t& transport, transport_mode_t mode);

// Modes that take the service handshake on local sockets: mode and process id out, client id
// back. Every other mode sends one byte.
constexpr bool is_service_mode(transport_mode_t mode) {
    return mode == 10001 || mode == 10002 || mode == 20001 || mode == 20002;
}

// The address of the local socket `name` in `folder`: the run folder, where clients connect,
// or the service socket folder, where a server listens (the two differ when the run folder
// holds a link to the server's socket). False when the name is empty, "." or "..", holds a
// '/' (so it cannot leave the folder), or the path does not fit.
bool local_socket_address(const std::filesystem::path& folder, std::string_view name, sockaddr_un* address);

}  // namespace irvos::transport
