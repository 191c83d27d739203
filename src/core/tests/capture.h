// Test fixtures: a log sink that keeps every line and an allocator that counts and can fail.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "src/api/irvos_api.h"

namespace irvos::testing {

struct CapturedLog {
    std::vector<std::pair<irvos_log_level_t, std::string>> lines;

    // The returned record points at this object, which must stay in place and outlive whatever
    // logs through it. The lambda captures nothing, so it converts to a plain function pointer;
    // the text is copied into a string.
    irvos_custom_log_t sink() {
        return {this, [](void* context, irvos_log_level_t level, const char* text) {
                    static_cast<CapturedLog*>(context)->lines.emplace_back(level, text);
                }};
    }
};

struct CountingAllocator {
    int allocations = 0;
    int frees = 0;
    size_t last_size = 0;
    bool fail = false;

    // Holds `this` as well, so the same lifetime rule applies. Equal counts of allocations and
    // frees show that everything was returned.
    irvos_custom_alloc_t record() {
        return {this,
                [](void* user_data, size_t size) -> void* {
                    auto* self = static_cast<CountingAllocator*>(user_data);
                    // A forced failure leaves the counter and last_size untouched.
                    if (self->fail) {
                        return nullptr;
                    }
                    ++self->allocations;
                    self->last_size = size;
                    return std::malloc(size);
                },
                [](void* user_data, void* pointer) {
                    ++static_cast<CountingAllocator*>(user_data)->frees;
                    std::free(pointer);
                }};
    }
};

}  // namespace irvos::testing
