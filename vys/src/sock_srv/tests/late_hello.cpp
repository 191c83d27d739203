// Stands in for send(2) in the test binary that links it: every send goes to the kernel as
// sendto(2) would, except an armed late hello (late_hello.h).
#include "vys/src/sock_srv/tests/late_hello.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "modules/tracker/modules/transport/transport.h"

namespace irvos::vys::testing {
namespace {

std::atomic<int> armed{0};
std::atomic<int> dropped{0};

bool is_service_hello(const void* data, size_t size) {
    if (size != 8) return false;
    uint32_t mode;
    std::memcpy(&mode, data, sizeof mode);
    return mode == TRANSPORT_MODE_SERVICE_COMMANDS || mode == TRANSPORT_MODE_SERVICE_SUBSCRIPTIONS;
}

// Waits (at most 30 s) until the peer has closed the connection; true when it did.
bool wait_until_closed_by_peer(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0) continue;
        char byte;
        const ssize_t peeked = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (peeked == 0 || (peeked < 0 && errno == ECONNRESET)) return true;
        if ((entry.revents & (POLLHUP | POLLERR)) != 0) return true;
    }
    return false;
}

}  // namespace

void make_next_service_hello_late() { armed.fetch_add(1); }
int late_hellos_dropped() { return dropped.load(); }

}  // namespace irvos::vys::testing

extern "C" ssize_t send(int fd, const void* data, size_t size, int flags) {
    using namespace irvos::vys::testing;
    if (is_service_hello(data, size)) {
        int expected = armed.load();
        while (expected > 0 && !armed.compare_exchange_weak(expected, expected - 1)) {
        }
        if (expected > 0 && wait_until_closed_by_peer(fd)) dropped.fetch_add(1);
    }
    return static_cast<ssize_t>(::syscall(SYS_sendto, fd, data, size, flags, nullptr, 0));
}
