// Local sockets in the run folder ("irvos-itp://", "irvos-vysp://", "irvos-qrp://"): the
// address of a socket name and the two handshakes a client greets its server with.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "modules/tracker/modules/transport/internal/transport_socket.h"
#include "platform/paths/paths.h"

namespace irvos::transport {
namespace {

// Limit for the complete client id, not for each piece of it.
constexpr uint64_t kAnswerWaitUs = 1'000'000;
// Gives the USB device service time to set the new client up before the first request.
constexpr uint64_t kOneByteSettleUs = 200'000;

// Builds the address first, so a refused name leaves no socket behind. On success the caller has
// the open descriptor in fd and the address to connect to in peer; nothing is connected here.
transport_error_t open_local(const transport_socket_t& transport, std::string_view name, transport_mode_t,
                             int* fd, PeerAddress* peer) {
    auto* address = reinterpret_cast<sockaddr_un*>(&peer->storage);
    if (!local_socket_address(paths::run_dir(), name, address)) {
        return transport.fail(__LINE__, TRANSPORT_ERROR_INVALID_PARAMETER, "connect_unix_socket");
    }
    // The full structure size is valid because the path is terminated and the bytes after it are
    // zero.
    peer->length = sizeof(sockaddr_un);
    *fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (*fd < 0) {
        return transport.fail(__LINE__, TRANSPORT_ERROR_INTERNAL, "create_unix_socket");
    }
    return TRANSPORT_ERROR_NO_ERROR;
}

// Reads the 4-byte client id, however the server's answer is split, within one second.
transport_error_t read_client_id(transport_socket_t& transport) {
    // Created once outside the loop, so all pieces share the second: if the first bytes take 700
    // ms, about 300 ms remain for the others.
    const Deadline deadline(kAnswerWaitUs);
    uint8_t answer[4];
    size_t got = 0;
    while (got < sizeof answer) {
        const transport_error_t waited = transport.wait(deadline.remaining_us());
        if (waited != TRANSPORT_ERROR_NO_ERROR) {
            return transport.fail(__LINE__, waited, "connect_unix_socket");
        }
        // Asks only for the missing bytes, so data the server sends after the id stays in the
        // socket.
        const ssize_t count = ::recv(transport.socket_descriptor(), answer + got, sizeof answer - got, 0);
        if (count > 0) {
            got += static_cast<size_t>(count);
        } else if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            // A count of 0 means the server closed the connection. The three excluded errors are
            // temporary and lead back to the wait.
            return transport.fail(__LINE__, TRANSPORT_ERROR_INTERNAL, "connect_unix_socket");
        }
    }
    int32_t id;
    std::memcpy(&id, answer, sizeof id);
    transport.set_client_id(id);
    return TRANSPORT_ERROR_NO_ERROR;
}

// Service modes announce themselves with 8 bytes and are given a client id in reply. Other modes
// send a single byte, expect no answer and get the id -1. The socket must already be connected.
transport_error_t greet_local(transport_socket_t& transport, transport_mode_t mode) {
    if (is_service_mode(mode)) {
        // Mode and process id, each 4 bytes in the host's byte order.
        const uint32_t announced = static_cast<uint32_t>(mode);
        const int32_t process_id = static_cast<int32_t>(::getpid());
        uint8_t hello[8];
        std::memcpy(hello, &announced, 4);
        std::memcpy(hello + 4, &process_id, 4);
        const transport_error_t sent = transport.send_internal(transport.socket_descriptor(), hello, sizeof hello, -1);
        if (sent != TRANSPORT_ERROR_NO_ERROR) {
            transport.disconnect();
            return transport.fail(__LINE__, sent, "connect_unix_socket");
        }
        return read_client_id(transport);
    }
    // Only the low 8 bits travel: a mode of 0x102 would be sent as 0x02.
    const uint8_t type = static_cast<uint8_t>(static_cast<uint32_t>(mode) & 0xffu);
    const transport_error_t sent = transport.send_internal(transport.socket_descriptor(), &type, 1, -1);
    if (sent != TRANSPORT_ERROR_NO_ERROR) {
        transport.disconnect();
        return transport.fail(__LINE__, sent, "connect_unix_socket");
    }
    transport.set_client_id(-1);
    sleep_us(kOneByteSettleUs);
    return TRANSPORT_ERROR_NO_ERROR;
}

}  // namespace

// Accepts only a single path component, so the result stays directly inside the folder; a name
// starting with a slash would otherwise replace the folder when joined. An embedded zero byte
// would cut the path short. Returns false for such names and for paths that do not fit.
bool local_socket_address(const std::filesystem::path& folder, std::string_view name, sockaddr_un* address) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return false;
    }
    const std::string path = (folder / name).string();
    std::memset(address, 0, sizeof *address);
    // A path exactly as long as sun_path is refused too, because the terminator needs a byte: with
    // 108 bytes, 107 characters are the most.
    if (path.size() >= sizeof address->sun_path) {
        return false;
    }
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Local sockets are addressed by path, so the port list stays empty.
const SocketKind kLocalSocket = {
    .connect_function = "connect_unix_socket",
    .socket_type = SOCK_STREAM,
    .ports = {},
    .open = open_local,
    .greet = greet_local,
};

}  // namespace irvos::transport
