// A way into the emulator that carries many command sessions: the socket server (one session
// per connection) or the USB channel adapter (one per channel). A session names itself to its
// host by an address the host chose (a connection id, a channel number).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "testing/tracker_emulator/faults.h"

namespace irvos::testing {

// The size of the pieces that an answer of `size` bytes is cut into.
inline size_t piece_size(WriteMode mode, size_t size) {
    if (mode == WriteMode::kSplit && size > 1) {
        return (size + 1) / 2;
    }
    return mode == WriteMode::kByteAtATime ? 1 : size;
}

class SessionHost {
public:
    virtual ~SessionHost() = default;
    // One answer (or injected packet) for one session, cut as `mode` says; nothing else goes
    // out on that session between its pieces. Dropped when the session is gone.
    virtual void send(uint64_t address, std::span<const uint8_t> bytes, WriteMode mode) = 0;
    // One stream row or notification for several sessions of this host.
    virtual void deliver(std::span<const uint64_t> addresses, std::span<const uint8_t> packet) = 0;
};

}  // namespace irvos::testing
