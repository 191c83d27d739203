// Per-connection output with delays, split writes and held pieces.
#include "testing/fake_engine/internal/output_queues.h"

#include <algorithm>

namespace irvos::testing::fake_engine {

// Cuts frames into timed pieces and keeps them in one queue per connection. Only the front of a
// queue can leave, so a held or delayed piece also keeps back what was queued behind it. The class
// takes no lock; its caller must.
std::vector<Piece> cut_frame(const Frame& frame, const WriteSplit& split, Clock::time_point ready_at,
                             const std::shared_ptr<Countdown>& waiter) {
    // At least one piece, at most one per byte.
    const size_t most = std::max<size_t>(frame.size(), 1);
    const size_t count = std::min(static_cast<size_t>(std::max(split.pieces, 1)), most);
    std::vector<Piece> pieces;
    pieces.reserve(count);
    size_t begin = 0;
    for (size_t i = 0; i < count; ++i) {
        // Spreads the rounding: 10 bytes in 3 pieces end at 3, 6 and 10, so no byte is lost.
        const size_t end = frame.size() * (i + 1) / count;
        Piece piece;
        piece.bytes.assign(frame.begin() + static_cast<std::ptrdiff_t>(begin), frame.begin() + static_cast<std::ptrdiff_t>(end));
        piece.ready_at = ready_at;
        piece.gap = i == 0 ? Clock::duration::zero() : Clock::duration(split.gap);
        // The first piece is never held, even when the split asks for holding.
        piece.held = i > 0 && split.hold;
        if (!piece.held && waiter) {
            piece.ticket = Countdown::Ticket(waiter);
        }
        pieces.push_back(std::move(piece));
        begin = end;
    }
    return pieces;
}

void OutputQueues::add(int client, std::vector<Piece> pieces) {
    Queue& queue = queues_[client];
    for (Piece& piece : pieces) {
        queue.pieces.push_back(std::move(piece));
    }
}

Clock::time_point OutputQueues::due_time(const Queue& queue) {
    const Piece& front = queue.pieces.front();
    // The gap counts from the last piece taken, so a late piece pushes back the ones after it.
    return std::max(front.ready_at, queue.last_write + front.gap);
}

std::vector<OutputQueues::Due> OutputQueues::take_due(Clock::time_point now, std::optional<Clock::time_point>* next) {
    std::vector<Due> due;
    for (auto& [client, queue] : queues_) {
        while (!queue.pieces.empty() && !queue.pieces.front().held && due_time(queue) <= now) {
            due.push_back({client, std::move(queue.pieces.front())});
            queue.pieces.pop_front();
            // Makes a next piece with a gap wait for a later call, even if this one came late.
            queue.last_write = now;
        }
        // A held front has no due time; release_held() gives it one.
        if (!queue.pieces.empty() && !queue.pieces.front().held) {
            const Clock::time_point at = due_time(queue);
            if (!next->has_value() || at < **next) {
                *next = at;
            }
        }
    }
    return due;
}

size_t OutputQueues::release_held(Clock::time_point now, const std::shared_ptr<Countdown>& waiter) {
    size_t released = 0;
    for (auto& [client, queue] : queues_) {
        for (Piece& piece : queue.pieces) {
            if (piece.held) {
                piece.held = false;
                // The gap is kept, so released pieces still leave one gap apart.
                piece.ready_at = now;
                piece.ticket = Countdown::Ticket(waiter);
                ++released;
            }
        }
    }
    return released;
}

void OutputQueues::forget(int client) { queues_.erase(client); }

}  // namespace irvos::testing::fake_engine
