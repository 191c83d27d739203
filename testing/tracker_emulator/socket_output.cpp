// The socket server's writing side: per-connection queues, written without blocking from any
// thread, with the pieces of a split answer held back until their time.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "testing/tracker_emulator/internal/socket_server.h"

namespace irvos::testing {
namespace {

// A connection whose client reads nothing loses stream rows beyond this backlog (never part of
// a row); one that lets answers pile up beyond twice as much is dropped.
constexpr size_t kMaxBacklog = 32u << 20;

}  // namespace

void SocketServer::send(uint64_t address, std::span<const uint8_t> bytes, WriteMode mode) {
    if (auto c = find(address)) {
        enqueue(*c, bytes, mode, false);
    }
}

void SocketServer::deliver(std::span<const uint64_t> addresses, std::span<const uint8_t> packet) {
    for (uint64_t address : addresses) {
        if (auto c = find(address)) {
            enqueue(*c, packet, WriteMode::kWhole, true);
        }
    }
}

void SocketServer::send_datagram(const sockaddr_in& peer, std::span<const uint8_t> bytes) {
    std::lock_guard lock(udp_mutex_);
    if (udp_socket_.valid()) {
        (void)sendto(udp_socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                     reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    }
}

void SocketServer::enqueue(Connection& c, std::span<const uint8_t> bytes, WriteMode mode, bool droppable) {
    if (bytes.empty()) {
        return;
    }
    bool wake_poll = false;
    {
        std::lock_guard lock(c.mutex);
        if (!c.fd.valid() || c.broken || (droppable && c.queued_bytes > kMaxBacklog)) {
            return;
        }
        if (c.queued_bytes + bytes.size() > 2 * kMaxBacklog) {
            c.broken = true;  // the poll thread closes it
            c.queue.clear();
            c.queued_bytes = 0;
        } else {
            const size_t piece = piece_size(mode, bytes.size());
            const Clock::duration gap = mode == WriteMode::kSplit         ? Clock::duration(kSplitGap)
                                        : mode == WriteMode::kByteAtATime ? Clock::duration(kByteGap)
                                                                          : Clock::duration{};
            Clock::time_point due = Clock::now();
            for (size_t offset = 0; offset < bytes.size(); offset += piece, due += gap) {
                const auto part = bytes.subspan(offset, std::min(piece, bytes.size() - offset));
                c.queue.push_back(Chunk{{part.begin(), part.end()}, 0, due});
            }
            c.queued_bytes += bytes.size();
            flush_locked(c);
        }
        wake_poll = !c.queue.empty() || c.broken;
    }
    if (wake_poll) {
        wake();
    }
}

void SocketServer::flush_locked(Connection& c) {
    const Clock::time_point now = Clock::now();
    while (!c.queue.empty() && c.fd.valid()) {
        Chunk& chunk = c.queue.front();
        if (chunk.not_before > now) {
            return;
        }
        const ssize_t n = ::send(c.fd.get(), chunk.bytes.data() + chunk.sent, chunk.bytes.size() - chunk.sent,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            chunk.sent += static_cast<size_t>(n);
            c.queued_bytes -= static_cast<size_t>(n);
            if (chunk.sent == chunk.bytes.size()) {
                c.queue.pop_front();
            }
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            c.broken = true;  // the poll thread closes it
            c.queue.clear();
            c.queued_bytes = 0;
            return;
        }
    }
}

}  // namespace irvos::testing
