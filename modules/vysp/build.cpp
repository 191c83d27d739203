// The non-template half of the builders' common frame.
#include "modules/vysp/internal/build.h"

#include "modules/vysp/internal/frame.h"
#include "modules/vysp/internal/log.h"

namespace irvos::vysp {

vysp_error_t refuse(const vysp_context& context, const char* function) {
    log_error(context.log, kBuilderFile, __LINE__, VYSP_ERROR_INVALID_PARAMETER, function);
    return VYSP_ERROR_INVALID_PARAMETER;
}

vysp_error_t abandon(vysp_context& context, const char* function) {
    // After a failed allocation the builder's bookkeeping may not match its memory: release
    // it all rather than reuse it.
    context.builder.Reset();
    log_error(context.log, kBuilderFile, __LINE__, VYSP_ERROR_INVALID_DATA, function);
    return VYSP_ERROR_INVALID_DATA;
}

vysp_error_t finish_and_send(vysp_context& context, const char* function, uint32_t id, OpRef op,
                             vysp_send_func_t send, void* send_user_data) {
    flatbuffers::FlatBufferBuilder& fbb = context.builder;
    try {
        flatbuf::messageBuilder root(fbb);
        root.add_id(id);
        if (op.type != flatbuf::op_union_NONE) {
            root.add_op(flatbuffers::Offset<void>(op.offset));
            root.add_op_type(op.type);
        }
        fbb.Finish(root.Finish());
    } catch (...) {
        return abandon(context, function);
    }
    bool sent = false;
    try {
        sent = emit_frame(context, {fbb.GetBufferPointer(), fbb.GetSize()}, send, send_user_data);
    } catch (...) {
        // Only a caller's send function can throw here; the frame is dropped with it.
    }
    if (!sent) {
        return abandon(context, function);
    }
    fbb.Clear();
    return VYSP_ERROR_NO_ERROR;
}

}  // namespace irvos::vysp
