// The codec context's layout. It lives in the caller's buffer (at least
// VYSP_CONTEXT_MIN_SIZE bytes, proven below) and is never moved, so the message builder may
// keep a pointer to the allocator adapter next to it.
#pragma once

#include <cstddef>
#include <cstdint>

#include <flatbuffers/flatbuffers.h>

#include "modules/vysp/vysp_context.h"

namespace irvos::vysp {

// Serves the message builder's memory from the caller's allocator. The builder cannot take
// a null block, so a failed allocation throws std::bad_alloc, which the builders catch at
// their C boundary and turn into an error with nothing sent.
class CallerAllocator final : public flatbuffers::Allocator {
public:
    explicit CallerAllocator(const vysp_custom_alloc_t& pair) : pair_(pair) {}
    uint8_t* allocate(size_t size) override;
    void deallocate(uint8_t* block, size_t size) override;

private:
    vysp_custom_alloc_t pair_;
};

// A block from the caller's allocator and its size in bytes.
struct Block {
    uint8_t* data = nullptr;
    size_t capacity = 0;
};

}  // namespace irvos::vysp

struct vysp_context {
    vysp_context(const vysp_custom_alloc_t& alloc_pair, const vysp_custom_log_t& log_pair);
    ~vysp_context();
    vysp_context(const vysp_context&) = delete;
    vysp_context& operator=(const vysp_context&) = delete;

    // Through the caller's allocator; null when it has no memory.
    [[nodiscard]] uint8_t* allocate(size_t size) const;
    void release(void* block) const;

    // Makes `block` hold at least `needed` bytes: a new block of the larger of twice the
    // capacity and `needed`, with the first `keep` bytes copied over. Never shrinks. False
    // when the allocation failed; the block is then unchanged.
    [[nodiscard]] bool reserve(irvos::vysp::Block& block, size_t needed, size_t keep) const;

    vysp_custom_alloc_t alloc;
    vysp_custom_log_t log;
    irvos::vysp::CallerAllocator builder_memory;
    flatbuffers::FlatBufferBuilder builder;  // one message at a time, cleared after each
    irvos::vysp::Block output;               // the last frame sent
    irvos::vysp::Block input;                // bytes of a frame not yet complete
    size_t input_held = 0;
};

namespace irvos::vysp {

inline constexpr size_t kInitialBufferSize = 4096;

static_assert(sizeof(vysp_context) <= VYSP_CONTEXT_MIN_SIZE,
              "the codec context must fit the buffer that callers reserve for it");
static_assert(alignof(vysp_context) <= alignof(std::max_align_t));

}  // namespace irvos::vysp
