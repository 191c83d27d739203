// UDP to network trackers: time synchronisation. Connecting only fixes the peer, so it
// succeeds without the tracker; each send is one datagram.
#include <sys/socket.h>

#include "modules/tracker/modules/transport/internal/socket_kind.h"

namespace irvos::transport {
namespace {

constexpr ModePort kUdpPorts[] = {
    {3, "4457"},
};

}  // namespace

const SocketKind kUdpSocket = {
    .connect_function = "connect_ip_socket",
    .socket_type = SOCK_DGRAM,
    .ports = kUdpPorts,
    .open = open_network,
    .greet = greet_network,
};

}  // namespace irvos::transport
