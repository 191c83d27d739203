// The socket server's listening sockets: the Unix socket in the run folder, TCP and UDP on a
// loopback address.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/access/local_endpoint.h"
#include "platform/paths/paths.h"
#include "testing/tracker_emulator/internal/emulator_core.h"
#include "testing/tracker_emulator/internal/socket_server.h"

namespace irvos::testing {
namespace {

// Opens and closes the server's listeners, at start and later when a test makes the tracker
// refuse, vanish or return. Those later changes go through run_on_poll_thread(), because the poll
// thread reads the listener descriptors without a lock. The UDP socket is also guarded by
// udp_mutex_, since send_datagram() may use it from another thread. A failed open returns false
// with the reason in the error string.
std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

bool fill_unix_address(const std::string& path, sockaddr_un* address) {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    // The terminating zero must fit too: with Linux's 108-byte sun_path the longest accepted path
    // has 107 characters.
    if (path.size() >= sizeof address->sun_path) {
        return false;  // refused rather than cut
    }
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Together with the process id this keeps staging names apart, both between processes and between
// servers in one process.
std::atomic<uint32_t> g_staging_number{0};

}  // namespace

bool SocketServer::open_listeners(std::string* error) {
    if (core_->config().unix_socket && !open_unix(error)) {
        return false;
    }
    // An empty TCP address means no network listeners, which counts as success. If the network
    // part fails, a Unix listener opened above stays open until the caller closes it, as start()
    // does.
    return tcp_address_.empty() || open_network(error);
}

bool SocketServer::open_unix(std::string* error) {
    sockaddr_un address{};
    if (!fill_unix_address(socket_path_, &address)) {
        *error = "socket path longer than a Unix socket address allows: " + socket_path_;
        return false;
    }
    struct stat existing {};
    // lstat looks at the entry itself, so a symbolic link is refused even when it points to a
    // socket.
    if (lstat(socket_path_.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            *error = socket_path_ + " exists and is not a socket";
            return false;
        }
        unlink(socket_path_.c_str());  // left behind by an emulator that did not stop
    }
    // Made under a hidden name and renamed once listening, so that whoever watches the folder
    // never finds a socket that refuses connections.
    const std::string staging = (std::filesystem::path(socket_path_).parent_path() /
                                 (".emu-" + std::to_string(getpid()) + "-" + std::to_string(++g_staging_number)))
                                    .string();
    sockaddr_un staging_address{};
    if (!fill_unix_address(staging, &staging_address)) {
        *error = "socket path longer than a Unix socket address allows: " + staging;
        return false;
    }
    usbhost::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid() || bind(fd.get(), reinterpret_cast<const sockaddr*>(&staging_address), sizeof staging_address) != 0 ||
        listen(fd.get(), 64) != 0) {
        *error = failure("cannot listen on " + staging);
        unlink(staging.c_str());
        return false;
    }
    // Done under the staging name, so the restriction is in place before the socket appears at
    // socket_path_. If it fails, the emulator reports a diagnostic and carries on.
    std::string warning;
    if (access::restrict_socket_endpoint(staging, &warning) != access::EndpointAccess::kRestricted) {
        core_->diagnostic(warning);
    }
    // Staging lies in the same folder, so the rename replaces the name in one step; the bound
    // socket keeps listening under its new name.
    if (rename(staging.c_str(), socket_path_.c_str()) != 0) {
        *error = failure("cannot rename " + staging + " to " + socket_path_);
        unlink(staging.c_str());
        return false;
    }
    unix_listener_ = std::move(fd);
    socket_file_present_ = true;
    return true;
}

bool SocketServer::open_network(std::string* error) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (inet_pton(AF_INET, tcp_address_.c_str(), &address.sin_addr) != 1 || (ntohl(address.sin_addr.s_addr) >> 24) != 127) {
        // A test tracker is never offered beyond this machine.
        *error = "the TCP address must be a loopback address (127.x.y.z): " + tcp_address_;
        return false;
    }
    usbhost::UniqueFd tcp(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // SO_REUSEADDR lets a restarted emulator bind while old connections on the port are still in
    // TIME_WAIT.
    const int one = 1;
    address.sin_port = htons(kEmulatorCommandPort);
    if (!tcp.valid() || setsockopt(tcp.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(tcp.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(tcp.get(), 64) != 0) {
        *error = failure("cannot listen on " + tcp_address_ + ":" + std::to_string(kEmulatorCommandPort));
        return false;
    }
    usbhost::UniqueFd udp(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    address.sin_port = htons(kEmulatorTimesyncPort);
    if (!udp.valid() || bind(udp.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        *error = failure("cannot bind " + tcp_address_ + ":" + std::to_string(kEmulatorTimesyncPort) + "/udp");
        return false;
    }
    // Stored only once both sockets are bound. After a failed UDP bind the TCP listener is still
    // unset, so come_back() can try the pair again.
    tcp_listener_ = std::move(tcp);
    std::lock_guard lock(udp_mutex_);
    udp_socket_ = std::move(udp);
    return true;
}

// Closing a Unix socket does not remove its file. If the file is left, a client's connect is
// refused; if it is removed, the client finds no socket at all.
void SocketServer::close_listeners(bool remove_socket_file) {
    unix_listener_.reset();
    tcp_listener_.reset();
    {
        std::lock_guard lock(udp_mutex_);
        udp_socket_.reset();
    }
    if (remove_socket_file && socket_file_present_) {
        unlink(socket_path_.c_str());
        // Cleared so that a later close does not unlink a file that someone else has since made at
        // this path.
        socket_file_present_ = false;
    }
}

// Connections already accepted stay open; only new ones are turned away.
void SocketServer::refuse() {
    run_on_poll_thread([this] { close_listeners(false); });
}

void SocketServer::vanish() {
    run_on_poll_thread([this] { close_listeners(true); });
}

// Reopens only what is closed, so a call while everything is listening changes nothing. A failure
// ends up as a diagnostic, as there is no caller to hand it to.
void SocketServer::come_back() {
    run_on_poll_thread([this] {
        std::string error;
        if (core_->config().unix_socket && !unix_listener_.valid() && !open_unix(&error)) {
            core_->diagnostic(error);
        }
        if (!tcp_address_.empty() && !tcp_listener_.valid() && !open_network(&error)) {
            core_->diagnostic(error);
        }
    });
}

}  // namespace irvos::testing
