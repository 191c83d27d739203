// The requests with fields that a client sends: initialize, launch a configuration step, set
// the current profile, report stream status and allow firmware upgrades.
#include "modules/vysp/internal/build.h"
#include "modules/vysp/internal/clamps.h"
#include "modules/vysp/internal/shared_tables.h"
#include "modules/vysp/vysp_builders.h"

using namespace irvos::vysp;

namespace {

// One u32 per stream, every value outside 1 to 14 sent as 0.
flatbuffers::Offset<flatbuffers::Vector<uint32_t>> stream_list(flatbuffers::FlatBufferBuilder& fbb,
                                                               const vysp_stream_t* streams,
                                                               int32_t count) {
    uint32_t* out = nullptr;
    // FlatBuffers reserves the whole vector first and points out at its elements inside the
    // builder's own buffer. The elements must be filled before anything else is built, because a
    // later growth can move the buffer and leave out dangling.
    const auto vector = fbb.CreateUninitializedVector(static_cast<size_t>(count), &out);
    for (int32_t i = 0; i < count; ++i) {
        // WriteScalar stores the number little-endian, as the format requires on any host. An
        // out-of-range entry keeps its place: {3, 20} is sent as {3, 0}, so the length still
        // equals count.
        flatbuffers::WriteScalar(out + i, fold_stream(streams[i]));
    }
    return vector;
}

// The upper bound is inclusive. The check has to come before stream_list, which casts count to
// size_t: a count of -1 would turn into an enormous length there.
bool valid_stream_list(const vysp_stream_t* streams, int32_t count) {
    return valid_array(streams, count) && count <= VYSP_STREAM_LIST_MAX;
}

}  // namespace

extern "C" vysp_error_t vysp_request_initialize(vysp_context_t* context, uint32_t id,
                                                const char* url, uint32_t client_id,
                                                vysp_send_func_t send, void* send_user_data) {
    // The lambda reads url with no check of its own, so the condition handed to build has to cover
    // it.
    return build(context, __func__, url != nullptr, id, send, send_user_data,
                 [&](flatbuffers::FlatBufferBuilder& fbb) {
                     // CreateString copies the text up to its terminating zero, so the caller's
                     // string need not outlive the call. As an argument it is complete before
                     // Createrequest_initialize opens its table, and FlatBuffers forbids building
                     // a string inside an open table.
                     return op_ref(flatbuf::Createrequest_initialize(fbb, fbb.CreateString(url),
                                                                     client_id));
                 });
}

extern "C" vysp_error_t vysp_request_launch_config_tool(vysp_context_t* context, uint32_t id,
                                                        vysp_config_tool_t tool,
                                                        vysp_send_func_t send,
                                                        void* send_user_data) {
    // The condition is plain true as there is no pointer among the fields; an odd tool value is
    // left to fold_tool instead of being refused.
    return build(context, __func__, true, id, send, send_user_data,
                 [&](flatbuffers::FlatBufferBuilder& fbb) {
                     return op_ref(flatbuf::Createrequest_launch_config_tool(fbb, fold_tool(tool)));
                 });
}

extern "C" vysp_error_t vysp_request_set_current_profile(vysp_context_t* context, uint32_t id,
                                                         const vysp_profile_t* profile,
                                                         vysp_send_func_t send,
                                                         void* send_user_data) {
    return build(context, __func__, profile != nullptr, id, send, send_user_data,
                 [&](flatbuffers::FlatBufferBuilder& fbb) {
                     // The profile is a table of its own and must be finished before the request's
                     // table starts, which passing it as an argument ensures.
                     return op_ref(flatbuf::Createrequest_set_current_profile(
                         fbb, build_profile(fbb, *profile)));
                 });
}

extern "C" vysp_error_t vysp_request_notify_stream_status(
    vysp_context_t* context, uint32_t id, const vysp_stream_t* started, int32_t started_count,
    const vysp_stream_t* stopped, int32_t stopped_count, vysp_send_func_t send,
    void* send_user_data) {
    // Each list is held to the limit separately, and one bad list refuses the whole request.
    const bool args_ok =
        valid_stream_list(started, started_count) && valid_stream_list(stopped, stopped_count);
    return build(context, __func__, args_ok, id, send, send_user_data,
                 [&](flatbuffers::FlatBufferBuilder& fbb) {
                     // Separate statements fix the order, started before stopped; as two arguments
                     // of one call they could be built in either order.
                     const auto started_list = stream_list(fbb, started, started_count);
                     const auto stopped_list = stream_list(fbb, stopped, stopped_count);
                     return op_ref(flatbuf::Createrequest_notify_stream_status(fbb, started_list,
                                                                               stopped_list));
                 });
}

extern "C" vysp_error_t vysp_request_set_fw_upgrade_allowed(vysp_context_t* context, uint32_t id,
                                                            uint32_t allowed,
                                                            vysp_send_func_t send,
                                                            void* send_user_data) {
    return build(context, __func__, true, id, send, send_user_data,
                 [&](flatbuffers::FlatBufferBuilder& fbb) {
                     // Exactly 1 means allowed. Any other value, such as 2, is sent as false.
                     return op_ref(flatbuf::Createrequest_set_fw_upgrade_allowed(fbb, allowed == 1));
                 });
}
