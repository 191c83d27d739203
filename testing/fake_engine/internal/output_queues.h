// The bytes waiting to go out, one queue per connection, so that a delayed or split answer
// and pushed messages leave each connection in the order they were made: a piece goes out
// once its time has come, the gap after the connection's previous piece has passed, and it
// is not held back for FakeEngine::release_held().
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "testing/fake_engine/fake_engine_knobs.h"
#include "testing/fake_engine/internal/countdown.h"
#include "testing/fake_engine/internal/vysp_codec.h"

namespace irvos::testing::fake_engine {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

struct Piece {
    Frame bytes;
    Clock::time_point ready_at{};  // not before this time
    Clock::duration gap{};         // after the connection's previous piece
    bool held = false;
    Countdown::Ticket ticket;  // whoever waits for this piece to leave
};

// Cuts `frame` as `split` says. The first piece is due at `ready_at`; the others follow it
// `split.gap` apart, or are held. Each piece that is not held carries a ticket of `waiter`
// (when given).
std::vector<Piece> cut_frame(const Frame& frame, const WriteSplit& split, Clock::time_point ready_at,
                             const std::shared_ptr<Countdown>& waiter);

class OutputQueues {
public:
    struct Due {
        int client;
        Piece piece;
    };

    void add(int client, std::vector<Piece> pieces);
    // Takes the pieces that may leave at `now`, in order per connection, and sets `next` to
    // the earliest time another one may (unchanged when none is waiting on time).
    std::vector<Due> take_due(Clock::time_point now, std::optional<Clock::time_point>* next);
    // Lets every held piece go, due at `now`; each gets a ticket of `waiter`. Returns how many.
    size_t release_held(Clock::time_point now, const std::shared_ptr<Countdown>& waiter);
    // Drops what waits for a connection that has gone.
    void forget(int client);

private:
    struct Queue {
        std::deque<Piece> pieces;
        Clock::time_point last_write{};
    };
    static Clock::time_point due_time(const Queue& queue);

    std::map<int, Queue> queues_;
};

}  // namespace irvos::testing::fake_engine
