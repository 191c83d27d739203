// A table of subscribers in subscription order; removal moves the last entry into the freed
// place. Its capacity starts at 32 and doubles when an append finds it full. Not locked: its
// owner's lock guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

namespace irvos::vys {

inline constexpr size_t kInitialSubscriberCapacity = 32;

template <typename Callback>
struct Subscriber {
    Callback callback;
    void* context;
    uint64_t handle;

    bool operator==(const Subscriber&) const = default;
};

template <typename Callback>
class SubscriberTable {
public:
    using Entry = Subscriber<Callback>;

    // False when the first capacity cannot be had.
    bool init() { return grow_to(kInitialSubscriberCapacity); }

    // Index of the identical subscriber; -1 when absent.
    int find(const Entry& subscriber) const {
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i] == subscriber) return static_cast<int>(i);
        }
        return -1;
    }

    // Appends, doubling a full table; false (with the capacity tried in *wanted) when that
    // allocation fails.
    bool append(const Entry& subscriber, size_t* wanted) {
        if (entries_.size() == entries_.capacity() && !grow_to(entries_.capacity() * 2)) {
            if (wanted != nullptr) *wanted = entries_.capacity() * 2;
            return false;
        }
        entries_.push_back(subscriber);
        return true;
    }

    void remove_at(size_t index) {
        entries_[index] = entries_.back();
        entries_.pop_back();
    }

    // Makes this a copy of `table`, doubling the capacity as often as needed; false when that
    // allocation fails (this then holds nothing).
    bool copy_from(const SubscriberTable& table) {
        size_t capacity = entries_.capacity() == 0 ? kInitialSubscriberCapacity : entries_.capacity();
        while (capacity < table.entries_.size()) capacity *= 2;
        entries_.clear();
        if (!grow_to(capacity)) return false;
        entries_.assign(table.entries_.begin(), table.entries_.end());
        return true;
    }

    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }
    size_t capacity() const { return entries_.capacity(); }
    const Entry& operator[](size_t index) const { return entries_[index]; }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    bool grow_to(size_t capacity) {
        try {
            entries_.reserve(capacity);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        } catch (const std::length_error&) {
            return false;
        }
    }

    std::vector<Entry> entries_;
};

}  // namespace irvos::vys
