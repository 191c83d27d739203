/*
 * Drives one end of a stream socket for a test, with the descriptor as the object's whole state
 * and -1 for no connection. Reading and waiting for a close both go through wait_for() and fix
 * their deadline at entry, so bytes that trickle in never extend the wait. Sending has no
 * deadline, and its errors show only in what the test reads afterwards.
 */
#include "usb/libc/tests/raw_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace irvos::libc::testing {
namespace {

uint64_t now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1'000'000u;
}

// Waits for `events` on `fd` until `deadline` (ms): true when ready.
bool wait_for(int fd, short events, uint64_t deadline) {
    for (;;) {
        const uint64_t now = now_ms();
        // Tested before polling, so a time-out of 0 gives false even when data is waiting.
        if (now >= deadline) {
            return false;
        }
        pollfd entry{fd, events, 0};
        const int rc = poll(&entry, 1, static_cast<int>(deadline - now));
        // Hang-up and error also count as ready; the caller's recv() tells them from data.
        if (rc > 0) {
            return true;
        }
        if (rc < 0 && errno != EINTR) {
            return false;
        }
    }
}

}  // namespace

RawClient RawClient::connect(const std::filesystem::path& path, std::optional<uint8_t> type) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const uint64_t deadline = now_ms() + 10000;
    for (;;) {
        // Each attempt takes a new socket, since one whose connect failed is left in an
        // unspecified state.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            RawClient client(fd);
            if (type.has_value()) {
                client.send({*type});
            }
            return client;
        }
        if (fd >= 0) {
            ::close(fd);
        }
        if (now_ms() >= deadline) {
            return RawClient();
        }
        // The server binds and listens on its own thread: wait for it without a busy loop.
        const timespec pause{0, 5'000'000};
        nanosleep(&pause, nullptr);
    }
}

RawClient::RawClient(RawClient&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RawClient& RawClient::operator=(RawClient&& other) noexcept {
    // Moving onto itself would otherwise close the very descriptor it is to keep.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

RawClient::~RawClient() { close(); }

void RawClient::send(std::span<const uint8_t> bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE, where SIGPIPE would end the test
        // process.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        sent += static_cast<size_t>(n);
    }
}

void RawClient::end_sending() { shutdown(fd_, SHUT_WR); }

void RawClient::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::vector<uint8_t> RawClient::read(size_t count, uint32_t timeout_ms) {
    std::vector<uint8_t> bytes(count);
    size_t got = 0;
    const uint64_t deadline = now_ms() + timeout_ms;
    while (got < count && wait_for(fd_, POLLIN, deadline)) {
        // MSG_DONTWAIT keeps a false readiness report from blocking past the deadline; EAGAIN just
        // waits again.
        const ssize_t n = recv(fd_, bytes.data() + got, count - got, MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            break;
        }
    }
    bytes.resize(got);
    return bytes;
}

bool RawClient::closed_by_server(uint32_t timeout_ms) {
    const uint64_t deadline = now_ms() + timeout_ms;
    uint8_t buffer[4096];
    while (wait_for(fd_, POLLIN, deadline)) {
        const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        // A Unix socket closed with unread input can report ECONNRESET to its peer instead of end
        // of stream.
        if (n == 0 || (n < 0 && errno == ECONNRESET)) {
            return true;
        }
    }
    return false;
}

bool RawClient::nothing_waiting() {
    uint8_t byte = 0;
    // The peek leaves the byte for a later read(). End of stream gives 0 and so false: true also
    // means the connection is still open.
    const ssize_t n = recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> out;
    for (uint32_t value : values) {
        for (int shift = 0; shift < 32; shift += 8) {
            // Lowest byte first: 0x0102 becomes 02 01 00 00.
            out.push_back(static_cast<uint8_t>(value >> shift));
        }
    }
    return out;
}

}  // namespace irvos::libc::testing
