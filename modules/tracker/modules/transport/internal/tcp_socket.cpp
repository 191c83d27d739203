// TCP connections to network trackers: tracker commands, firmware image push and the two
// unused service modes, each on its own port.
#include <sys/socket.h>

#include "modules/tracker/modules/transport/internal/socket_kind.h"

namespace irvos::transport {
namespace {

constexpr ModePort kTcpPorts[] = {
    {1, "4455"},
    {4, "4459"},
    {20001, "4453"},
    {20002, "4454"},
};

}  // namespace

const SocketKind kTcpSocket = {
    .connect_function = "connect_ip_socket",
    .socket_type = SOCK_STREAM,
    .ports = kTcpPorts,
    .open = open_network,
    .greet = greet_network,
};

}  // namespace irvos::transport
