// TCP probes: a tracker that accepts a connection on port 4455 within 200 ms, at the loopback
// address or at the fixed tracker address, is reported as iet-tcp://<host>. The connection is
// closed at once; the tracker only sees it come and go.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "modules/discovery/internal/steps.h"
#include "modules/discovery/settings.h"

namespace irvos::discovery {
namespace {

constexpr const char kLoopbackHost[] = "127.0.0.1";
constexpr const char kTrackerPort[] = "4455";
constexpr std::string_view kTcpScheme = "iet-tcp://";
constexpr long kConnectPauseNs = 200'000'000;

struct AddrInfoDeleter {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

// One host and its probe socket (-1 when the host could not be probed).
class Probe {
public:
    explicit Probe(std::string host) : host_(std::move(host)) {}
    ~Probe() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Probe(Probe&& other) noexcept : host_(std::move(other.host_)), fd_(other.fd_) { other.fd_ = -1; }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    Probe& operator=(Probe&&) = delete;

    const std::string& host() const { return host_; }
    int fd() const { return fd_; }

    // Starts a non-blocking connect; resolution and socket failures leave the host unprobed.
    void start() {
        addrinfo hints{};
        addrinfo* found = nullptr;
        if (getaddrinfo(host_.c_str(), kTrackerPort, &hints, &found) != 0) {
            return;
        }
        std::unique_ptr<addrinfo, AddrInfoDeleter> results(found);
        const addrinfo* address = results.get();
        while (address != nullptr && address->ai_family != AF_INET) {
            address = address->ai_next;
        }
        if (address == nullptr) {
            return;
        }
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            return;
        }
        const int mode = fcntl(fd_, F_GETFL, 0);
        if (mode < 0 || fcntl(fd_, F_SETFL, mode | O_NONBLOCK) < 0) {
            close(fd_);
            fd_ = -1;
            return;
        }
        // The immediate result does not matter: readiness after the pause decides.
        (void)connect(fd_, address->ai_addr, address->ai_addrlen);
    }

private:
    std::string host_;
    int fd_ = -1;
};

void pause_for_connects() {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += kConnectPauseNs;
    if (deadline.tv_nsec >= 1'000'000'000) {
        deadline.tv_nsec -= 1'000'000'000;
        ++deadline.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

// Which probe sockets completed their connect: writable, with no pending error.
std::vector<bool> connected_probes(const std::vector<Probe>& probes) {
    std::vector<pollfd> polled;
    for (const Probe& probe : probes) {
        polled.push_back(pollfd{probe.fd(), POLLOUT, 0});  // poll ignores negative descriptors
    }
    int ready = 0;
    do {
        ready = poll(polled.data(), polled.size(), 0);
    } while (ready < 0 && errno == EINTR);

    std::vector<bool> connected(probes.size(), false);
    for (size_t i = 0; ready > 0 && i < probes.size(); ++i) {
        if (probes[i].fd() < 0 || (polled[i].revents & POLLOUT) == 0) {
            continue;
        }
        int pending = 0;
        socklen_t length = sizeof(pending);
        connected[i] = getsockopt(probes[i].fd(), SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending == 0;
    }
    return connected;
}

}  // namespace

discovery_error_t enumerate_local_tcp_urls(const discovery_custom_log_t& log, discovery_url_receiver_t receiver,
                                           void* user_data, int& counter, uint32_t flags) {
    if ((flags & (DISCOVERY_FLAG_LOOPBACK_TCP | DISCOVERY_FLAG_FIXED_TCP)) == 0) {
        return DISCOVERY_ERROR_NO_ERROR;
    }
    std::vector<Probe> probes;
    if ((flags & DISCOVERY_FLAG_LOOPBACK_TCP) != 0) {
        probes.emplace_back(kLoopbackHost);
    }
    if ((flags & DISCOVERY_FLAG_FIXED_TCP) != 0 && !settings::is_off(kFixedTrackerAddress)) {
        probes.emplace_back(settings::value(kFixedTrackerAddress));
    }
    if (probes.empty()) {
        return DISCOVERY_ERROR_NO_ERROR;  // only the fixed address was asked for, and it is off
    }
    for (Probe& probe : probes) {
        probe.start();
    }
    pause_for_connects();

    const std::vector<bool> connected = connected_probes(probes);
    for (size_t i = 0; i < probes.size(); ++i) {
        if (connected[i] && !report_url(kTcpScheme, probes[i].host(), receiver, user_data, counter)) {
            log_failure(log, __LINE__, DISCOVERY_ERROR_INTERNAL, __func__);
            return DISCOVERY_ERROR_INTERNAL;
        }
    }
    return DISCOVERY_ERROR_NO_ERROR;
}

}  // namespace irvos::discovery
