// What clients sent to the emulator, in arrival order, for tests to read. Every decoded request
// value is kept in wire order: numbers (u32 fields and vector elements, fixed-point values)
// in `numbers`, strings in `texts`, blobs in `blob`. Thread-safe; `wait_for` lets a test wait
// for an entry without sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace irvos::testing {

// How the client reached the emulator.
enum class Way : uint8_t { kUnix, kTcp, kUdp, kUsb };

enum class EntryKind : uint8_t {
    kConnected,     // `operation`: the client type (1 commands, 3 time synchronisation, other)
    kRequest,       // an itp request; `operation` and `transaction_id` from its header
    kMalformed,     // bytes that did not form an itp request (bad prefix, oversized, not 'Q')
    kTimesync,      // an 18-byte time-synchronisation request: `operation` its type,
                    // `transaction_id` its sequence
    kDisconnected,
};

struct LogEntry {
    uint64_t sequence = 0;  // 1, 2, ... in arrival order
    EntryKind kind = EntryKind::kRequest;
    Way way = Way::kUnix;
    uint64_t connection = 0;  // the connection (USB: the channel's session); 0 for UDP
    uint32_t operation = 0;
    uint32_t transaction_id = 0;
    bool payload_ok = true;  // false when the payload did not have the operation's layout
    std::vector<double> numbers;
    std::vector<std::string> texts;
    std::vector<uint8_t> blob;
};

class RequestLog {
public:
    using Match = std::function<bool(const LogEntry&)>;

    void add(LogEntry entry);
    std::vector<LogEntry> entries() const;
    // Requests of one operation, in order.
    std::vector<LogEntry> requests(uint32_t operation) const;
    size_t count(uint32_t operation) const;
    // Sequence number of the newest entry (0 when empty); pass it to wait_for to see only what
    // comes after.
    uint64_t last_sequence() const;

    // The first entry after `after_sequence` that matches, waiting up to `timeout` for it.
    std::optional<LogEntry> wait_for(const Match& match, std::chrono::milliseconds timeout,
                                     uint64_t after_sequence = 0) const;
    std::optional<LogEntry> wait_for_request(uint32_t operation, std::chrono::milliseconds timeout,
                                             uint64_t after_sequence = 0) const;

    void clear();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable added_;
    std::vector<LogEntry> entries_;  // guarded by mutex_
    uint64_t next_sequence_ = 1;     // guarded by mutex_
};

}  // namespace irvos::testing
