// One connection's vysp context in a buffer of its own, with a way to run a builder and keep
// the frame it produced.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "modules/vysp/vysp.h"

namespace irvos::testing::fake_engine {

using Frame = std::vector<uint8_t>;

// Calls one vysp builder with the context and the send function that catches its frame.
using BuildCall = std::function<vysp_error_t(vysp_context_t*, vysp_send_func_t, void*)>;

class VyspCodec {
public:
    VyspCodec();
    ~VyspCodec();
    VyspCodec(const VyspCodec&) = delete;
    VyspCodec& operator=(const VyspCodec&) = delete;

    vysp_context_t* context() const { return context_; }

    // The whole frame the builder produced; empty when it failed.
    Frame build(const BuildCall& call);

private:
    static constexpr size_t kBufferSize = 512;
    static_assert(kBufferSize >= VYSP_CONTEXT_MIN_SIZE);
    alignas(16) unsigned char buffer_[kBufferSize];
    vysp_context_t* context_ = nullptr;
};

}  // namespace irvos::testing::fake_engine
