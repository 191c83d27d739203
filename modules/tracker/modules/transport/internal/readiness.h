// Waiting for descriptors and sleeping, always measured on CLOCK_MONOTONIC so that a change of
// the system time neither stretches nor cuts a wait, and resumed after signals.
#pragma once

#include <poll.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace irvos::transport {

// Longest wait honoured (about 31 years); longer timeouts are cut to it.
inline constexpr uint64_t kLongestWaitUs = 1'000'000'000'000'000ULL;

// A point on the monotonic clock `timeout_us` from now.
class Deadline {
public:
    explicit Deadline(uint64_t timeout_us);
    uint64_t remaining_us() const;

private:
    std::chrono::steady_clock::time_point at_;
};

// poll() over `fds` until something is ready or the timeout passes; an interrupted poll goes
// on with the time left. Returns the number of ready entries, 0 on time-out, -1 on error.
int poll_for(pollfd* fds, size_t count, uint64_t timeout_us);

// Waits for `events` on one descriptor; the ready events go to *revents when given.
int wait_for_descriptor(int fd, short events, uint64_t timeout_us, short* revents = nullptr);

// Sleeps the whole time even when signals arrive.
void sleep_us(uint64_t duration_us);

// The descriptors of one readiness wait, all waited on for input. Room for the usual case sits
// inline; a server with many clients spills to the heap.
class PollSet {
public:
    void add(int fd);
    size_t size() const { return size_; }
    const pollfd& operator[](size_t i) const { return data()[i]; }
    int wait(uint64_t timeout_us) { return poll_for(data(), size_, timeout_us); }

private:
    static constexpr size_t kInline = 48;
    pollfd* data() { return spilled_.empty() ? inline_.data() : spilled_.data(); }
    const pollfd* data() const { return spilled_.empty() ? inline_.data() : spilled_.data(); }

    std::array<pollfd, kInline> inline_{};
    std::vector<pollfd> spilled_;
    size_t size_ = 0;
};

// A non-blocking, close-on-exec pipe. False (with nothing open) on failure.
bool open_wakeup_pipe(std::atomic<int>& read_end, std::atomic<int>& write_end);

// One read of up to `limit` bytes from a wake-up pipe. True when it read or nothing was pending.
bool drain_pipe(int fd, size_t limit);

// Leaves exactly one wake-up byte in a pipe: drains it (one read of up to `drain_limit` bytes)
// and writes one byte, so several wake-ups before a wait end it once. False on failure.
bool raise_wakeup(int read_end, int write_end, size_t drain_limit);

// Closes the descriptor when open and marks it closed (-1).
void close_descriptor(int& fd);
void close_descriptor(std::atomic<int>& fd);

}  // namespace irvos::transport
