// The log of what clients sent.
#include "testing/tracker_emulator/request_log.h"

#include <algorithm>

namespace irvos::testing {

// The number is assigned under the same lock as the insertion, so entries_ is always sorted by
// sequence, which wait_for relies on. All waiters are woken, since each may be looking for a
// different entry.
void RequestLog::add(LogEntry entry) {
    {
        std::lock_guard lock(mutex_);
        entry.sequence = next_sequence_++;
        entries_.push_back(std::move(entry));
    }
    added_.notify_all();
}

std::vector<LogEntry> RequestLog::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<LogEntry> RequestLog::requests(uint32_t operation) const {
    std::lock_guard lock(mutex_);
    std::vector<LogEntry> out;
    for (const LogEntry& e : entries_) {
        if (e.kind == EntryKind::kRequest && e.operation == operation) {
            out.push_back(e);
        }
    }
    return out;
}

size_t RequestLog::count(uint32_t operation) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), [&](const LogEntry& e) {
        return e.kind == EntryKind::kRequest && e.operation == operation;
    }));
}

uint64_t RequestLog::last_sequence() const {
    std::lock_guard lock(mutex_);
    // Gives 0 before the first add. After clear() it still gives the number of the last entry
    // added.
    return next_sequence_ - 1;
}

// The deadline is fixed once, so entries that do not match never extend the wait. match runs with
// mutex_ held and must not call back into this log, which would deadlock.
std::optional<LogEntry> RequestLog::wait_for(const Match& match, std::chrono::milliseconds timeout,
                                             uint64_t after_sequence) const {
    // steady_clock waits run on CLOCK_MONOTONIC.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    uint64_t seen = after_sequence;  // entries up to this sequence were looked at
    for (;;) {
        for (const LogEntry& e : entries_) {
            if (e.sequence > seen) {
                if (match(e)) {
                    return e;
                }
                // Remembers the rejected entry, so match sees it only once however often the loop
                // wakes.
                seen = e.sequence;
            }
        }
        if (added_.wait_until(lock, deadline) == std::cv_status::timeout) {
            // An entry may arrive between the timeout and retaking the mutex, so the unseen ones
            // get a last look.
            for (const LogEntry& e : entries_) {
                if (e.sequence > seen && match(e)) {
                    return e;
                }
            }
            return std::nullopt;
        }
    }
}

std::optional<LogEntry> RequestLog::wait_for_request(uint32_t operation, std::chrono::milliseconds timeout,
                                                     uint64_t after_sequence) const {
    return wait_for([operation](const LogEntry& e) { return e.kind == EntryKind::kRequest && e.operation == operation; },
                    timeout, after_sequence);
}

// Numbering continues after clearing: if five entries were dropped, the next is number 6, and a
// wait that started from sequence 5 still finds it.
void RequestLog::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace irvos::testing
