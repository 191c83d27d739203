// The log of what clients did.
#include "testing/fake_engine/client_log.h"

namespace irvos::testing {

void ClientLog::add(ClientEvent event) {
    {
        // Number and insertion share one lock, so the vector stays in sequence order even with
        // several threads adding. The waiters are notified after it is released, and all of them,
        // because each may look for something else.
        std::lock_guard lock(mutex_);
        event.sequence = next_sequence_++;
        events_.push_back(std::move(event));
    }
    added_.notify_all();
}

std::vector<ClientEvent> ClientLog::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<ClientEvent> ClientLog::requests(vysp_op_type_t type) const {
    std::lock_guard lock(mutex_);
    std::vector<ClientEvent> matching;
    for (const ClientEvent& event : events_) {
        if (event.kind == ClientEventKind::kRequest && event.type == type) {
            matching.push_back(event);
        }
    }
    return matching;
}

uint64_t ClientLog::last_sequence() const {
    std::lock_guard lock(mutex_);
    // After clear() this is still the last number given out, not 0.
    return next_sequence_ - 1;
}

// The caller holds mutex_, and match runs under it, so a match function must not call back into
// this log.
std::optional<ClientEvent> ClientLog::find_locked(const Match& match, uint64_t after_sequence) const {
    for (const ClientEvent& event : events_) {
        if (event.sequence > after_sequence && match(event)) {
            return event;
        }
    }
    return std::nullopt;
}

std::optional<ClientEvent> ClientLog::wait_for(const Match& match, std::chrono::milliseconds timeout,
                                               uint64_t after_sequence) const {
    std::unique_lock lock(mutex_);
    std::optional<ClientEvent> found;
    // A steady_clock wait runs on CLOCK_MONOTONIC.
    added_.wait_for(lock, timeout, [&] {
        found = find_locked(match, after_sequence);
        return found.has_value();
    });
    return found;
}

std::optional<ClientEvent> ClientLog::wait_for_request(vysp_op_type_t type, std::chrono::milliseconds timeout,
                                                       uint64_t after_sequence) const {
    return wait_for([type](const ClientEvent& e) { return e.kind == ClientEventKind::kRequest && e.type == type; },
                    timeout, after_sequence);
}

void ClientLog::clear() {
    std::lock_guard lock(mutex_);
    // The numbering goes on, so a sequence number taken before the clear still works in a later
    // wait.
    events_.clear();
}

}  // namespace irvos::testing
