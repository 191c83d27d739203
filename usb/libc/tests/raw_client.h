// A raw client of a tracker socket for tests: connects, sends its type byte, writes bytes and
// reads with generous time-outs (poll on the monotonic clock, no sleeps).
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

namespace irvos::libc::testing {

class RawClient {
public:
    // Connects to `path` (retrying while the server is not listening yet) and, unless `type`
    // is empty, sends the type byte.
    static RawClient connect(const std::filesystem::path& path, std::optional<uint8_t> type);
    // Takes over a connected socket (the test's end of a socket pair).
    static RawClient adopt(int fd) { return RawClient(fd); }
    RawClient() = default;
    RawClient(RawClient&& other) noexcept;
    RawClient& operator=(RawClient&& other) noexcept;
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    ~RawClient();

    bool connected() const { return fd_ >= 0; }
    void send(std::span<const uint8_t> bytes);
    void send(std::initializer_list<uint8_t> bytes) { send(std::span<const uint8_t>(bytes.begin(), bytes.size())); }
    void end_sending();  // half-close: the server sees the end of the stream
    void close();
    // Exactly `count` bytes, or fewer when the stream ended or the time-out passed.
    std::vector<uint8_t> read(size_t count, uint32_t timeout_ms = 10000);
    // True when the server closed the connection within the time-out (unread bytes are
    // skipped).
    bool closed_by_server(uint32_t timeout_ms = 10000);
    // True when no byte is waiting right now.
    bool nothing_waiting();

private:
    explicit RawClient(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Little-endian words as bytes.
std::vector<uint8_t> words(std::initializer_list<uint32_t> values);

}  // namespace irvos::libc::testing
