// Verification of a frame's payload before anything reads it.
#include "modules/vysp/internal/decode.h"
#include "modules/vysp/vysp_schema_generated.h"

namespace irvos::vysp {
namespace {

template <typename Vector>
bool short_enough(const Vector* list) {
    return list == nullptr || list->size() <= VYSP_MAX_LIST_LENGTH;
}

// The lists that reading turns into records, each within VYSP_MAX_LIST_LENGTH.
bool lists_within_bounds(const flatbuf::message& root) {
    switch (root.op_type()) {
        case flatbuf::op_union_response_list_devices: {
            const auto* op = root.op_as_response_list_devices();
            return op == nullptr || short_enough(op->devices());
        }
        case flatbuf::op_union_response_list_profiles: {
            const auto* op = root.op_as_response_list_profiles();
            return op == nullptr || short_enough(op->profiles());
        }
        case flatbuf::op_union_request_notify_stream_status: {
            const auto* op = root.op_as_request_notify_stream_status();
            return op == nullptr || (short_enough(op->started()) && short_enough(op->stopped()));
        }
        default:
            return true;
    }
}

#if !defined(IRVOS_RESEARCH_BUILD)
// The root table's own fields, without its op: what is verified of a message whose member this
// build does not read. The schema also holds the research build's statistics members (50, 51);
// this build takes them for unknown members, whose tables are not looked at.
struct MessageWithoutOp : private flatbuffers::Table {
    bool Verify(flatbuffers::Verifier& verifier) const {
        using M = flatbuf::message;
        return VerifyTableStart(verifier) && VerifyField<uint32_t>(verifier, M::VT_ID, 4) &&
               VerifyField<uint8_t>(verifier, M::VT_OP_TYPE, 1) && VerifyOffset(verifier, M::VT_OP) &&
               verifier.EndTable();
    }
};

constexpr unsigned kLastMemberRead = flatbuf::op_union_subscription_head_pose_v2;
#endif

}  // namespace

bool verify_payload(std::span<const uint8_t> payload) {
#if !defined(IRVOS_RESEARCH_BUILD)
    flatbuffers::Verifier root_verifier(payload.data(), payload.size());
    if (!root_verifier.VerifyBuffer<MessageWithoutOp>(nullptr)) {
        return false;
    }
    if (static_cast<unsigned>(flatbuffers::GetRoot<flatbuf::message>(payload.data())->op_type()) > kLastMemberRead) {
        return true;
    }
#endif
    // The verifier itself refuses buffers too small to hold a root offset and a table.
    flatbuffers::Verifier verifier(payload.data(), payload.size());
    if (!verifier.VerifyBuffer<flatbuf::message>(nullptr)) {
        return false;
    }
    // The generated union verifier accepts a table under type NONE (and so a table whose
    // type is missing); the protocol does not.
    const auto* root = flatbuffers::GetRoot<flatbuf::message>(payload.data());
    if (root->op_type() == flatbuf::op_union_NONE && root->op() != nullptr) {
        return false;
    }
    return lists_within_bounds(*root);
}

}  // namespace irvos::vysp
