// Verifying a frame's payload and reading it into a vysp_message_t.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "modules/vysp/internal/context.h"
#include "modules/vysp/vysp_message.h"

namespace irvos::vysp {

// The FlatBuffers rules (offsets, vtables, texts and vectors inside the payload, field
// widths, nesting) with the op table verified by its type, and the union kept whole: an op
// table needs a type and type 0 carries no table. Types above 49 (above 51 in the research
// build, which reads the statistics members) pass unexamined.
[[nodiscard]] bool verify_payload(std::span<const uint8_t> payload);

// One message read from a verified payload, holding what the message points to (the
// device, profile and stream lists from the context's allocator, the single profile) until
// it goes out of scope, right after the handler returns.
class DecodedMessage {
public:
    explicit DecodedMessage(const vysp_context& context) : context_(context) {}
    ~DecodedMessage();
    DecodedMessage(const DecodedMessage&) = delete;
    DecodedMessage& operator=(const DecodedMessage&) = delete;

    // False when a list could not be allocated; the message must not be used then.
    [[nodiscard]] bool read(std::span<const uint8_t> payload);

    const vysp_message_t& message() const { return message_; }

private:
    // `count` zeroed records; null for 0. Throws std::bad_alloc when memory runs out.
    template <typename Record>
    Record* allocate_list(size_t count);

    void read_op(unsigned raw_type, const void* op);

    const vysp_context& context_;
    vysp_message_t message_{};
    vysp_profile_t profile_{};
    void* lists_[2] = {nullptr, nullptr};
    size_t lists_used_ = 0;
};

}  // namespace irvos::vysp
