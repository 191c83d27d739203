// A hand-written stand-in for one tracker socket of the USB device service, for byte-level
// tests of the upgrader: it listens on a Unix socket, reads each client's type byte and hands
// the connection to the test's handler on a thread of its own. The handler writes the bytes the
// test wants the client to see (from the tables of docs/usb-service-protocol.md); the fake
// closes the connection when the handler returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace irvos::fwupgrade::testing {

class FakeUsbService {
public:
    using Handler = std::function<void(int fd, uint8_t type)>;

    FakeUsbService(const std::filesystem::path& socket_path, Handler handler);
    ~FakeUsbService();  // stops accepting and joins every handler
    FakeUsbService(const FakeUsbService&) = delete;
    FakeUsbService& operator=(const FakeUsbService&) = delete;

    bool listening() const { return listener_ >= 0; }
    int connections() const { return connections_.load(); }

private:
    void accept_loop();

    std::filesystem::path path_;
    Handler handler_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<std::thread> handlers_;  // guarded by mutex_
    std::thread acceptor_;
};

// Exactly `count` bytes within 10 s; fewer when the stream ended or the time ran out.
std::vector<uint8_t> read_bytes(int fd, size_t count);
// Everything up to the end of the client's stream (its half-close), within 30 s.
std::vector<uint8_t> read_to_end(int fd);
void write_bytes(int fd, std::span<const uint8_t> bytes);
// Writes `bytes`, then waits (up to 10 s) until the client has read all of them, so that what
// the test writes next reaches the client in a read of its own.
void write_and_wait_taken(int fd, std::span<const uint8_t> bytes);
// Waits (up to 30 s) until the client closes the connection (not only its sending side).
void wait_closed(int fd);

// Little-endian words as bytes.
std::vector<uint8_t> words(std::initializer_list<uint32_t> values);

}  // namespace irvos::fwupgrade::testing
