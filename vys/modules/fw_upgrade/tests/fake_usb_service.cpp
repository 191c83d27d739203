/*
 * Runs a small socket server inside the test process, so that an upgrader can be tested against
 * bytes the test writes itself. A listener is opened first and passed to FakePeer, whose acceptor
 * thread starts one handler thread for each accepted client; a listener of -1 leaves the peer
 * idle, which listening() reveals. The destructor wakes the acceptor through a pipe, then joins it
 * and the handlers before the sockets are closed. Handlers use the free read, write and wait
 * functions, which work against deadlines so that a stuck client cannot hang the test for ever.
 */
#include "vys/modules/fw_upgrade/tests/fake_usb_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

namespace irvos::fwupgrade::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` on `fd` until `deadline`; false when the time ran out.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // The remaining time is computed anew on each pass, so an interrupted poll does not extend
        // the wait. Less than one millisecond rounds down to 0 and counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, static_cast<int>(left));
        // A hang-up or error also makes poll return a positive count; the caller's recv or send
        // then finds out which it was.
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

int unix_listener(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, because strcpy also writes the closing NUL.
    if (path.native().size() >= sizeof address.sun_path) {
        return -1;
    }
    std::strcpy(address.sun_path, path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // bind fails if the path already exists, so a leftover socket file yields -1 as well.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

int tcp_listener(const std::string& host) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(4459);
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        return -1;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    // Tests reopen the same address and port right after a previous peer closed. Without
    // SO_REUSEADDR, connections still in TIME_WAIT could make that bind fail.
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

}  // namespace

FakeUsbService::FakeUsbService(const std::filesystem::path& socket_path, Handler handler)
    : FakePeer(unix_listener(socket_path), true, socket_path, std::move(handler)) {}

FakeNetworkTracker::FakeNetworkTracker(const std::string& address, Handler handler)
    : FakePeer(tcp_listener(address), false, {}, std::move(handler)) {}

std::string private_loopback() {
    std::random_device seed;
    std::mt19937 pick(seed() ^ static_cast<unsigned>(::getpid()));
    // Leaving out 0 and 255 gives 254 * 254 = 64516 addresses, which makes a clash between
    // parallel tests unlikely but not impossible.
    std::uniform_int_distribution<int> octet(1, 254);
    return "127.79." + std::to_string(octet(pick)) + "." + std::to_string(octet(pick));
}

FakePeer::FakePeer(int listener, bool reads_type, std::filesystem::path path, Handler handler)
    : path_(std::move(path)), reads_type_(reads_type), handler_(std::move(handler)) {
    if (listener < 0) {
        return;
    }
    // The pipe comes before listener_ is set, so a peer that could not be stopped never starts and
    // reports that it is not listening.
    if (pipe2(stop_, O_CLOEXEC) != 0) {
        close(listener);
        return;
    }
    // Must be set before the thread starts, since accept_loop reads it without a lock.
    listener_ = listener;
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakePeer::~FakePeer() {
    if (stop_[1] >= 0) {
        const char byte = 0;
        (void)write(stop_[1], &byte, 1);
    }
    // Once the acceptor has ended, no handler can be added, so the list taken below is complete.
    // The joins then last until each handler returns.
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    std::vector<std::thread> handlers;
    {
        std::lock_guard lock(mutex_);
        handlers.swap(handlers_);
    }
    for (std::thread& handler : handlers) {
        handler.join();
    }
    if (listener_ >= 0) {
        close(listener_);
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }
    for (int fd : stop_) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void FakePeer::accept_loop() {
    for (;;) {
        pollfd entries[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (poll(entries, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // The stop pipe is looked at before the listener, so a client still waiting at shutdown is
        // not accepted.
        if (entries[1].revents != 0) {
            return;
        }
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        // Counted before the type byte is read, so a client that connects and sends nothing is
        // included.
        connections_.fetch_add(1);
        std::lock_guard lock(mutex_);
        // The handler runs on its own thread and the descriptor is closed when it returns. If no
        // type byte arrives in time, the connection is closed without calling the handler.
        handlers_.emplace_back([this, client] {
            if (!reads_type_) {
                handler_(client, 0);
            } else if (const std::vector<uint8_t> type = read_bytes(client, 1); type.size() == 1) {
                handler_(client, type[0]);
            }
            close(client);
        });
    }
}

std::vector<uint8_t> read_bytes(int fd, size_t count) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    std::vector<uint8_t> bytes(count);
    size_t got = 0;
    while (got < count && wait_for(fd, POLLIN, deadline)) {
        // MSG_DONTWAIT keeps a false wake-up from blocking beyond the deadline; it shows up as
        // EAGAIN and the loop polls again.
        const ssize_t n = recv(fd, bytes.data() + got, count - got, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            break;
        }
        got += n > 0 ? static_cast<size_t>(n) : 0;
    }
    bytes.resize(got);
    return bytes;
}

std::vector<uint8_t> read_to_end(int fd) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    while (wait_for(fd, POLLIN, deadline)) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            break;
        }
        if (n > 0) {
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
    }
    return bytes;
}

void write_bytes(int fd, std::span<const uint8_t> bytes) {
    size_t sent = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (sent < bytes.size() && wait_for(fd, POLLOUT, deadline)) {
        // MSG_NOSIGNAL turns a write to a closed client into an error, where SIGPIPE would end the
        // whole test process. A partial send advances sent, and the rest follows on the next pass.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        }
        sent += n > 0 ? static_cast<size_t>(n) : 0;
    }
}

void write_and_wait_taken(int fd, std::span<const uint8_t> bytes) {
    write_bytes(fd, bytes);
    // On a Unix stream socket the bytes stay charged to the writer until the reader took them.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    int unread = 0;
    while (ioctl(fd, SIOCOUTQ, &unread) == 0 && unread > 0 && Clock::now() < deadline) {
        // A poll on no descriptors serves as a sleep of one millisecond.
        pollfd none{-1, 0, 0};
        (void)poll(&none, 0, 1);
    }
}

void wait_closed(int fd) {
    // Only a hang-up counts: a client that merely ended its sending side still reads.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return;
        }
        // With no events requested, poll still reports hang-ups and errors, while unread data does
        // not wake it.
        pollfd entry{fd, 0, 0};
        const int ready = poll(&entry, 1, static_cast<int>(left));
        if ((ready > 0 && (entry.revents & (POLLHUP | POLLERR)) != 0) || (ready < 0 && errno != EINTR)) {
            return;
        }
    }
}

void keep_writing(int fd, const std::function<std::vector<uint8_t>(int round)>& next,
                  std::chrono::milliseconds period) {
    const Clock::time_point end = Clock::now() + std::chrono::seconds(30);
    for (int round = 0; Clock::now() < end; ++round) {
        const std::vector<uint8_t> bytes = next(round);
        if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) {
            return;
        }
        pollfd entry{fd, 0, 0};
        // This one poll both paces the writing and notices a client that closed during the pause.
        if (poll(&entry, 1, static_cast<int>(period.count())) > 0 && (entry.revents & (POLLHUP | POLLERR)) != 0) {
            return;
        }
    }
}

std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> out;
    for (uint32_t value : values) {
        for (int i = 0; i < 4; ++i) {
            // The lowest byte goes first: 0x01020304 becomes 04 03 02 01.
            out.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
    }
    return out;
}

}  // namespace irvos::fwupgrade::testing
