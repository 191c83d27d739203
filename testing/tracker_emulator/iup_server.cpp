// Accepting iup connections and driving their sessions.
#include "testing/tracker_emulator/internal/iup_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "testing/tracker_emulator/internal/iup_shared.h"

namespace irvos::testing {

// Listens on a loopback TCP port and drives the accepted connections from a single thread. start()
// sets up the socket and the wake eventfd before that thread exists; from then on run() alone
// touches sessions_, until stop() has joined it. A session whose on_readable() returns false is
// closed and destroyed. The counts of accepted and open connections go through the shared record,
// where tests read them.
IupServer::IupServer(std::shared_ptr<IupShared> shared) : shared_(std::move(shared)) {}

IupServer::~IupServer() { stop(); }

bool IupServer::start(const std::string& address, std::string* error) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(kEmulatorUpgradePort);
    if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1 || (ntohl(where.sin_addr.s_addr) >> 24) != 127) {
        *error = "the TCP address must be a loopback address (127.x.y.z): " + address;  // never beyond this machine
        return false;
    }
    usbhost::UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int one = 1;
    if (!listener.valid() || setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(listener.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
        listen(listener.get(), 16) != 0) {
        *error = "cannot listen on " + address + ":" + std::to_string(kEmulatorUpgradePort) + ": " + std::strerror(errno);
        return false;
    }
    usbhost::UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) {
        *error = "cannot make an eventfd";
        return false;
    }
    // The members are filled only once every step has succeeded, and before the thread starts,
    // because run() polls both descriptors at once.
    listener_ = std::move(listener);
    wake_fd_ = std::move(wake);
    thread_ = std::thread([this] { run(); });
    return true;
}

void IupServer::stop() {
    // Set before the eventfd is written, so that the thread woken from its endless poll finds the
    // flag when it tests the loop condition.
    stopping_ = true;
    if (wake_fd_.valid()) {
        const uint64_t one = 1;
        (void)!::write(wake_fd_.get(), &one, sizeof one);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    while (!sessions_.empty()) {
        close_session(sessions_.size() - 1);
    }
    listener_.reset();
}

void IupServer::run() {
    std::vector<pollfd> fds;
    while (!stopping_) {
        fds.clear();
        fds.push_back({wake_fd_.get(), POLLIN, 0});
        fds.push_back({listener_.get(), POLLIN, 0});
        for (const auto& session : sessions_) {
            fds.push_back({session->fd(), POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            continue;  // EINTR: look again
        }
        // Sessions accepted here have no entry in fds yet. They go to the end of sessions_, and
        // the loop below counts by fds, so their first read waits for the next round.
        if (fds[1].revents != 0) {
            accept_all();
        }
        // Backwards, so that closing one does not move those still to be visited.
        for (size_t i = fds.size() - 2; i-- > 0;) {
            if ((fds[2 + i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !sessions_[i]->on_readable()) {
                close_session(i);
            }
        }
    }
}

void IupServer::accept_all() {
    for (;;) {
        const int fd = accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        sessions_.push_back(std::make_unique<IupSession>(usbhost::UniqueFd(fd), next_id_++, shared_));
        shared_->record([](IupSeen& seen) {
            ++seen.connections_accepted;
            ++seen.connections_open;
        });
    }
}

void IupServer::close_session(size_t index) {
    sessions_.erase(sessions_.begin() + static_cast<std::ptrdiff_t>(index));
    shared_->record([](IupSeen& seen) { --seen.connections_open; });
}

}  // namespace irvos::testing
