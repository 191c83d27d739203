// A fixed ring of N slots with a write and a read index. Writing into a full ring drops the
// oldest entry, so a ring holds at most N - 1 entries. The owner guards it with a lock (the
// device's buffer lock).
#pragma once

#include <array>
#include <cstdint>

namespace irvos::core {

template <typename T, int32_t N>
struct Ring {
    static_assert(N >= 2, "a ring holds N - 1 entries");
    static constexpr int32_t kSlots = N;

    std::array<T, N> slots{};
    int32_t write = 0;
    int32_t read = 0;

    static constexpr int32_t next(int32_t index) { return (index + 1) % N; }
    static constexpr int32_t previous(int32_t index) { return (index + N - 1) % N; }

    bool empty() const { return write == read; }
    int32_t size() const { return (write - read + N) % N; }
    // Forgets every pending entry.
    void clear() { read = write; }

    // Writes `entry` at the write index and advances; a full ring drops its oldest entry,
    // handing it to `on_drop` first (a ring that owns memory in its entries frees it there).
    template <typename OnDrop>
    void push(const T& entry, OnDrop on_drop) {
        slots[write] = entry;
        write = next(write);
        if (write == read) {
            on_drop(slots[read]);
            read = next(read);
        }
    }
    void push(const T& entry) {
        push(entry, [](T&) {});
    }

    // Calls `visit(slot index, entry)` for each pending entry, oldest first, and empties the ring.
    template <typename Visit>
    void drain(Visit visit) {
        for (int32_t i = read; i != write; i = next(i)) visit(i, slots[i]);
        read = write;
    }
};

}  // namespace irvos::core
