// The frame shared by every builder: argument checks, the op table built by the caller's
// lambda, the root `message`, the frame, the send, and the builder cleared for the next
// message. No exception leaves: a failed allocation abandons the message, nothing is sent.
#pragma once

#include <cstdint>

#include "modules/vysp/internal/context.h"
#include "modules/vysp/vysp_schema_generated.h"

namespace irvos::vysp {

// A finished op table and its union member.
struct OpRef {
    flatbuffers::uoffset_t offset = 0;
    flatbuf::op_union type = flatbuf::op_union_NONE;
};

template <typename Table>
OpRef op_ref(flatbuffers::Offset<Table> table) {
    return {table.o, flatbuf::op_unionTraits<Table>::enum_value};
}

// Logs VYSP_ERROR_INVALID_PARAMETER for `function` and returns it.
vysp_error_t refuse(const vysp_context& context, const char* function);

// Drops whatever the builder holds, logs VYSP_ERROR_INVALID_DATA and returns it.
vysp_error_t abandon(vysp_context& context, const char* function);

// Adds the root table around `op`, frames the buffer and sends it.
vysp_error_t finish_and_send(vysp_context& context, const char* function, uint32_t id, OpRef op,
                             vysp_send_func_t send, void* send_user_data);

// `args_ok` is false when a pointer the builder needs is null or a count is invalid.
// `make_op` builds the op table in the given FlatBufferBuilder and returns op_ref(table).
template <typename MakeOp>
vysp_error_t build(vysp_context_t* context, const char* function, bool args_ok, uint32_t id,
                   vysp_send_func_t send, void* send_user_data, MakeOp&& make_op) {
    if (context == nullptr) {
        return VYSP_ERROR_INVALID_PARAMETER;
    }
    if (!args_ok || send == nullptr) {
        return refuse(*context, function);
    }
    OpRef op;
    try {
        op = make_op(context->builder);
    } catch (...) {
        return abandon(*context, function);
    }
    return finish_and_send(*context, function, id, op, send, send_user_data);
}

// A count with its array: never negative, and a positive count needs an array.
template <typename T>
bool valid_array(const T* array, int32_t count) {
    return count == 0 || (count > 0 && array != nullptr);
}

}  // namespace irvos::vysp
