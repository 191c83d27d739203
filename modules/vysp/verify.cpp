// Verification of a frame's payload before anything reads it.
#include "modules/vysp/internal/decode.h"
#include "modules/vysp/vysp_schema_generated.h"

namespace irvos::vysp {

bool verify_payload(std::span<const uint8_t> payload) {
    // The verifier itself refuses buffers too small to hold a root offset and a table.
    flatbuffers::Verifier verifier(payload.data(), payload.size());
    if (!verifier.VerifyBuffer<flatbuf::message>(nullptr)) {
        return false;
    }
    // The generated union verifier accepts a table under type NONE (and so a table whose
    // type is missing); the protocol does not.
    const auto* root = flatbuffers::GetRoot<flatbuf::message>(payload.data());
    return !(root->op_type() == flatbuf::op_union_NONE && root->op() != nullptr);
}

}  // namespace irvos::vysp
