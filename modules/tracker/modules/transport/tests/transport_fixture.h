// Shared pieces of the transport tests: a temporary run folder, a log collector, regions,
// raw peers on real sockets and private loopback addresses.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "modules/tracker/modules/transport/transport.h"
#include "platform/paths/paths.h"

namespace transport_test {

inline constexpr int kGenerousMs = 10'000;

// Collects the transport's log lines (from any thread).
class LogSink {
public:
    static void callback(void* user, transport_log_level_t level, const char* text) {
        auto* self = static_cast<LogSink*>(user);
        std::lock_guard lock(self->mutex_);
        self->lines_.push_back({level, text});
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> texts;
        for (const auto& [level, text] : lines_) {
            texts.push_back(text);
        }
        return texts;
    }
    bool contains(const std::string& part) const {
        for (const auto& line : lines()) {
            if (line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<transport_log_level_t, std::string>> lines_;
};

// A region of the caller's memory, aligned like malloc's.
class Region {
public:
    explicit Region(size_t size) : bytes_(new uint8_t[size]), size_(size) {}
    uint8_t* data() { return bytes_.get(); }
    size_t size() const { return size_; }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t size_;
};

// Owns one descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        reset();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Every test runs with its own run folder, so tests run in parallel.
class RunDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/irvos-transport-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        run_dir_ = pattern;
        ::setenv("IRVOS_RUN_DIR", pattern, 1);
    }
    void TearDown() override {
        for (transport_t* transport : made_) {
            transport_disconnect(transport);
            transport_destroy(transport);
        }
        made_.clear();
        ::unsetenv("IRVOS_RUN_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(run_dir_, ignored);
    }

    // A socket transport for `url` in a fresh region.
    transport_t* make(const std::string& url, size_t region_size = 18'000) {
        regions_.emplace_back(std::make_unique<Region>(region_size));
        transport_t* transport = nullptr;
        EXPECT_EQ(transport_create(&transport, regions_.back()->data(), region_size, url.c_str(), LogSink::callback,
                                   &log_),
                  TRANSPORT_ERROR_NO_ERROR);
        if (transport != nullptr) {
            made_.push_back(transport);
        }
        return transport;
    }
    // A connected signal transport.
    transport_t* make_signal() {
        regions_.emplace_back(std::make_unique<Region>(TRANSPORT_SIGNAL_REGION_SIZE));
        transport_t* transport = nullptr;
        EXPECT_EQ(transport_signal_create(&transport, regions_.back()->data(), TRANSPORT_SIGNAL_REGION_SIZE,
                                          LogSink::callback, &log_),
                  TRANSPORT_ERROR_NO_ERROR);
        EXPECT_EQ(transport_connect(transport, 0, 0), TRANSPORT_ERROR_NO_ERROR);
        made_.push_back(transport);
        return transport;
    }
    std::string path_of(const std::string& name) const { return (run_dir_ / name).string(); }

    std::filesystem::path run_dir_;
    LogSink log_;
    std::vector<std::unique_ptr<Region>> regions_;
    std::vector<transport_t*> made_;
};

inline sockaddr_un unix_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// A local socket bound at `path`; listening unless `refusing`.
inline Fd unix_listener(const std::string& path, bool refusing = false) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = unix_address(path);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    if (!refusing) {
        EXPECT_EQ(::listen(fd.get(), 16), 0);
    }
    return fd;
}

// A blocking client of the local socket at `path`.
inline Fd unix_client(const std::string& path) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = unix_address(path);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return fd;
}

inline bool readable(int fd, int timeout_ms = kGenerousMs) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeout_ms) == 1;
}

inline Fd accept_one(int listener) {
    if (!readable(listener)) {
        return Fd();
    }
    return Fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

// Reads exactly `size` bytes (or what came before the peer closed or time ran out).
inline std::vector<uint8_t> read_bytes(int fd, size_t size, int timeout_ms = kGenerousMs) {
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    while (bytes.size() < size && readable(fd, timeout_ms)) {
        const ssize_t count = ::recv(fd, chunk, std::min(sizeof chunk, size - bytes.size()), 0);
        if (count <= 0) {
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + count);
    }
    return bytes;
}

inline void write_bytes(int fd, const void* data, size_t size) {
    ASSERT_EQ(::send(fd, data, size, MSG_NOSIGNAL), static_cast<ssize_t>(size));
}

// A 4-byte word in the host's byte order.
template <typename T>
inline std::vector<uint8_t> word(T value) {
    static_assert(sizeof(T) == 4);
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

// A loopback address of this test's own (127.77.x.y), so that parallel tests do not meet on
// the fixed tracker ports.
inline std::string private_loopback() {
    std::random_device seed;
    std::mt19937 pick(seed() ^ static_cast<unsigned>(::getpid()));
    std::uniform_int_distribution<int> octet(1, 254);
    return "127.77." + std::to_string(octet(pick)) + "." + std::to_string(octet(pick));
}

// An IPv4 socket of `type` bound to `host`:`port` (listening when it is a stream).
inline Fd ip_listener(const std::string& host, uint16_t port, int type) {
    Fd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << host << ":" << port;
    if (type == SOCK_STREAM) {
        EXPECT_EQ(::listen(fd.get(), 16), 0);
    }
    return fd;
}

// A log line with its source line number replaced by "N", for comparing the rest exactly.
inline std::string without_line(const std::string& line) {
    const size_t open = line.find('(');
    const size_t close = line.find(')', open);
    if (open == std::string::npos || close == std::string::npos) {
        return line;
    }
    return line.substr(0, open + 1) + "N" + line.substr(close);
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace transport_test
