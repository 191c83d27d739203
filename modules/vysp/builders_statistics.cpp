// The research build's statistics messages: a client's key and value (50) and the service's
// answer (51, op_error 8 or more sent as 1, nothing written for 0).
#include "modules/vysp/vysp_builders.h"

#if defined(IRVOS_RESEARCH_BUILD)

#include "modules/vysp/internal/build.h"
#include "modules/vysp/internal/clamps.h"

using namespace irvos::vysp;

extern "C" vysp_error_t vysp_request_send_statistics(vysp_context_t* context, uint32_t id, const char* key,
                                                     const char* value, vysp_send_func_t send,
                                                     void* send_user_data) {
    // Both texts are required; if either is null the condition fails for the whole message.
    return build(context, __func__, key != nullptr && value != nullptr, id, send, send_user_data,
                 [&](flatbuffers::FlatBufferBuilder& fbb) {
                     // Both strings must be finished before the request's table begins. Building
                     // them in statements of their own also fixes their order in the buffer, which
                     // the evaluation order of function arguments would leave open.
                     const auto key_text = fbb.CreateString(key);
                     const auto value_text = fbb.CreateString(value);
                     return op_ref(flatbuf::Createrequest_send_statistics(fbb, key_text, value_text));
                 });
}

extern "C" vysp_error_t vysp_response_send_statistics(vysp_context_t* context, uint32_t id,
                                                      vysp_op_error_t op_error, vysp_send_func_t send,
                                                      void* send_user_data) {
    // There is no pointer among the fields, so the condition is constant; an unknown op_error is
    // folded, not refused.
    return build(context, __func__, true, id, send, send_user_data, [&](flatbuffers::FlatBufferBuilder& fbb) {
        return op_ref(flatbuf::Createresponse_send_statistics(fbb, fold_op_error(op_error)));
    });
}

#endif
