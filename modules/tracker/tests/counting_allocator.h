// Test fixture: a caller allocator that records the size of every allocation and can be told to
// refuse allocations from a size on.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "modules/tracker/tracker.h"

namespace irvos::tracker::testing {

class CountingAllocator {
public:
    tracker_custom_alloc_t allocator() {
        return {this,
                [](void* self, size_t size) -> void* {
                    auto& a = *static_cast<CountingAllocator*>(self);
                    std::lock_guard lock(a.mutex_);
                    a.sizes_.push_back(size);
                    return size >= a.refuse_from_ ? nullptr : std::malloc(size);
                },
                [](void*, void* memory) { std::free(memory); }};
    }
    // Allocations of `size` bytes or more fail from now on.
    void refuse_from(size_t size) {
        std::lock_guard lock(mutex_);
        refuse_from_ = size;
    }
    // The sizes asked for since the last call, in order.
    std::vector<size_t> take_sizes() {
        std::lock_guard lock(mutex_);
        std::vector<size_t> sizes;
        sizes.swap(sizes_);
        return sizes;
    }

private:
    std::mutex mutex_;
    std::vector<size_t> sizes_;
    size_t refuse_from_ = SIZE_MAX;
};

}  // namespace irvos::tracker::testing
