// Hand-written peers for byte-level tests of the upgraders. FakeUsbService stands in for one
// tracker socket of the USB device service: it listens on a Unix socket, reads each client's
// type byte and hands the connection to the test's handler on a thread of its own.
// FakeNetworkTracker does the same for a network tracker's TCP port 4459 (no type byte: the
// handler sees 0). The handler writes the bytes the test wants the client to see (from the
// tables of docs/usb-service-protocol.md and docs/firmware-upgrade.md); the fake closes the
// connection when the handler returns.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace irvos::fwupgrade::testing {

class FakePeer {
public:
    using Handler = std::function<void(int fd, uint8_t type)>;

    ~FakePeer();  // stops accepting and joins every handler
    FakePeer(const FakePeer&) = delete;
    FakePeer& operator=(const FakePeer&) = delete;

    bool listening() const { return listener_ >= 0; }
    int connections() const { return connections_.load(); }

protected:
    // Serves `listener` (a listening socket, or -1); `path` is removed at the end when not empty.
    FakePeer(int listener, bool reads_type, std::filesystem::path path, Handler handler);

private:
    void accept_loop();

    std::filesystem::path path_;
    bool reads_type_;
    Handler handler_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<std::thread> handlers_;  // guarded by mutex_
    std::thread acceptor_;
};

class FakeUsbService : public FakePeer {
public:
    FakeUsbService(const std::filesystem::path& socket_path, Handler handler);
};

class FakeNetworkTracker : public FakePeer {
public:
    // Listens on TCP port 4459 of `address` (127.x.y.z).
    FakeNetworkTracker(const std::string& address, Handler handler);
};

// A loopback address of the calling test's own (127.79.x.y), for network trackers, whose
// ports are fixed.
std::string private_loopback();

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
// A tracker that never stops talking: writes next(0), next(1), ... one every `period` until the
// client closes the connection, or for at most 30 s.
void keep_writing(int fd, const std::function<std::vector<uint8_t>(int round)>& next,
                  std::chrono::milliseconds period);

// Little-endian words as bytes.
std::vector<uint8_t> words(std::initializer_list<uint32_t> values);

}  // namespace irvos::fwupgrade::testing
