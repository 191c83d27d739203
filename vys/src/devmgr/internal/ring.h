// A fixed ring of N slots that drops the oldest unread entry when a write catches up with the
// read index, so it holds at most N - 1 unread entries. Not locked: its owner's lock guards it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace irvos::vys {

template <typename Entry, size_t N>
class Ring {
public:
    static constexpr size_t kCapacity = N - 1;

    void put(const Entry& entry) {
        slots_[write_] = entry;
        write_ = (write_ + 1) % N;
        if (write_ == read_) read_ = (read_ + 1) % N;
    }

    // Copies every unread entry, oldest first, into `out` and marks them read; their number.
    size_t take(std::array<Entry, kCapacity>& out) {
        size_t count = 0;
        for (; read_ != write_; read_ = (read_ + 1) % N) out[count++] = slots_[read_];
        return count;
    }

    void clear() { read_ = write_; }

private:
    std::array<Entry, N> slots_{};
    uint32_t write_ = 0;
    uint32_t read_ = 0;
};

}  // namespace irvos::vys
