// Creation and destruction of the codec context in the caller's buffer.
#include "modules/vysp/internal/context.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "modules/vysp/internal/log.h"

namespace irvos::vysp {
namespace {

// Builds a vysp_context by placement new in memory the caller supplies, and ends it by running the
// destructor without freeing that memory. One allocator pair, the caller's or the malloc/free one
// here, serves the two frame buffers directly and the message builder through CallerAllocator. The
// two paths fail differently: the context's own allocate returns null, while CallerAllocator
// throws.
void* system_alloc(void*, size_t size) { return std::malloc(size); }
void system_free(void*, void* block) { std::free(block); }

constexpr vysp_custom_alloc_t kSystemAllocator{nullptr, system_alloc, system_free};

}  // namespace

uint8_t* CallerAllocator::allocate(size_t size) {
    void* block = pair_.alloc(pair_.user_data, size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return static_cast<uint8_t*>(block);
}

void CallerAllocator::deallocate(uint8_t* block, size_t) { pair_.free(pair_.user_data, block); }

}  // namespace irvos::vysp

// Members are initialised in declaration order, so builder_memory exists before builder takes its
// address.
vysp_context::vysp_context(const vysp_custom_alloc_t& alloc_pair, const vysp_custom_log_t& log_pair)
    : alloc(alloc_pair),
      log(log_pair),
      builder_memory(alloc_pair),
      builder(irvos::vysp::kInitialBufferSize, &builder_memory) {}

vysp_context::~vysp_context() {
    // Reset hands the builder's block back now, so the builder's own destructor, which runs after
    // this body, has nothing left to free.
    builder.Reset();
    release(output.data);
    release(input.data);
}

uint8_t* vysp_context::allocate(size_t size) const {
    return static_cast<uint8_t*>(alloc.alloc(alloc.user_data, size));
}

void vysp_context::release(void* block) const {
    // Null is skipped because a creation that failed halfway reaches this through the destructor
    // with a buffer still null.
    if (block != nullptr) {
        alloc.free(alloc.user_data, block);
    }
}

bool vysp_context::reserve(irvos::vysp::Block& block, size_t needed, size_t keep) const {
    if (block.capacity >= needed) {
        return true;
    }
    // With a capacity of 4096, a need of 5000 gives 8192, while a need of 10000 gives exactly
    // 10000.
    const size_t capacity = std::max(block.capacity * 2, needed);
    uint8_t* fresh = allocate(capacity);
    if (fresh == nullptr) {
        return false;
    }
    // `keep` must not exceed the old capacity, since the bytes are read from the old block, which
    // is released only after this copy.
    if (keep > 0) {
        std::memcpy(fresh, block.data, keep);
    }
    release(block.data);
    block = {fresh, capacity};
    return true;
}

using irvos::vysp::kBuilderFile;
using irvos::vysp::log_error;

extern "C" vysp_error_t vysp_context_create(vysp_context_t** context, void* buffer,
                                            size_t buffer_size, const vysp_custom_alloc_t* alloc,
                                            const vysp_custom_log_t* log) {
    // Refused without a log line, because the sink itself is what is unusable.
    if (log != nullptr && log->log == nullptr) {
        return VYSP_ERROR_INVALID_PARAMETER;
    }
    const vysp_custom_log_t sink = log != nullptr ? *log : vysp_custom_log_t{};
    if (context == nullptr) {
        log_error(sink, kBuilderFile, __LINE__, VYSP_ERROR_INVALID_PARAMETER, __func__);
        return VYSP_ERROR_INVALID_PARAMETER;
    }
    if (buffer == nullptr) {
        log_error(sink, kBuilderFile, __LINE__, VYSP_ERROR_INVALID_PARAMETER, __func__);
        return VYSP_ERROR_INVALID_PARAMETER;
    }
    // This must come before the memset below, which writes VYSP_CONTEXT_MIN_SIZE bytes whatever
    // buffer_size says.
    if (buffer_size < VYSP_CONTEXT_MIN_SIZE) {
        log_error(sink, kBuilderFile, __LINE__, VYSP_ERROR_INVALID_PARAMETER, __func__);
        return VYSP_ERROR_INVALID_PARAMETER;
    }
    // The context is a C++ object placed in the buffer; a misaligned one would be undefined.
    if (reinterpret_cast<uintptr_t>(buffer) % alignof(vysp_context) != 0) {
        log_error(sink, kBuilderFile, __LINE__, VYSP_ERROR_INVALID_PARAMETER, __func__);
        return VYSP_ERROR_INVALID_PARAMETER;
    }
    if (alloc != nullptr && (alloc->alloc == nullptr || alloc->free == nullptr)) {
        log_error(sink, kBuilderFile, __LINE__, VYSP_ERROR_INVALID_PARAMETER, __func__);
        return VYSP_ERROR_INVALID_PARAMETER;
    }

    std::memset(buffer, 0, VYSP_CONTEXT_MIN_SIZE);
    // Both structs are copied into the context, so they may go away after this call, but what
    // their user_data points to must stay valid until destruction.
    auto* created = new (buffer) vysp_context(alloc != nullptr ? *alloc : irvos::vysp::kSystemAllocator, sink);
    created->output.data = created->allocate(irvos::vysp::kInitialBufferSize);
    created->input.data = created->allocate(irvos::vysp::kInitialBufferSize);
    if (created->output.data == nullptr || created->input.data == nullptr) {
        // The destructor releases whichever of the two blocks was obtained, and *context is left
        // unwritten.
        created->~vysp_context();
        log_error(sink, kBuilderFile, __LINE__, VYSP_ERROR_INVALID_DATA, __func__);
        return VYSP_ERROR_INVALID_DATA;
    }
    created->output.capacity = irvos::vysp::kInitialBufferSize;
    created->input.capacity = irvos::vysp::kInitialBufferSize;
    *context = created;
    return VYSP_ERROR_NO_ERROR;
}

extern "C" vysp_error_t vysp_context_destroy(vysp_context_t* context) {
    if (context == nullptr) {
        return VYSP_ERROR_INVALID_PARAMETER;
    }
    // The destructor is called directly because the buffer belongs to the caller; delete would try
    // to free it.
    context->~vysp_context();
    return VYSP_ERROR_NO_ERROR;
}
