// A vysp context per connection.
#include "testing/fake_engine/internal/vysp_codec.h"

#include <stdexcept>

namespace irvos::testing::fake_engine {
namespace {

// Creates a vysp context inside the object's own buffer, runs a builder on it, and copies the
// bytes the builder hands to keep_frame into a Frame. A failed builder yields an empty frame, even
// when bytes had already been copied.
void keep_frame(const void* data, size_t size, void* user_data) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    static_cast<Frame*>(user_data)->assign(bytes, bytes + size);
}

}  // namespace

VyspCodec::VyspCodec() {
    if (vysp_context_create(&context_, buffer_, sizeof buffer_, nullptr, nullptr) != VYSP_ERROR_NO_ERROR) {
        throw std::runtime_error("cannot create a vysp context");
    }
}

VyspCodec::~VyspCodec() { vysp_context_destroy(context_); }

Frame VyspCodec::build(const BuildCall& call) {
    Frame frame;
    if (call(context_, keep_frame, &frame) != VYSP_ERROR_NO_ERROR) {
        frame.clear();
    }
    return frame;
}

}  // namespace irvos::testing::fake_engine
