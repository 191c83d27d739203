// The subscription data that the engine pushes: head pose (both generations), gaze point,
// wearable, device-list changes and user presence. Scalars equal to their defaults are left
// out by the FlatBuffers builder itself (0, 0.0 and, for head-pose validities, 1).
#include "modules/vysp/internal/build.h"
#include "modules/vysp/internal/clamps.h"
#include "modules/vysp/vysp_builders.h"

namespace irvos::vysp {
namespace {

// Both generations of head pose carry the same fields, so the table type is all that differs
// between the two exported functions below. It selects the builder class and, through op_ref, the
// op type that the receiver sees.
template <typename Table>
vysp_error_t build_head_pose(vysp_context_t* context, uint32_t id, int64_t timestamp_us,
                             const float* position, const float* rotation,
                             uint32_t position_validity, const uint32_t* rotation_validity,
                             vysp_send_func_t send, void* send_user_data, const char* function) {
    // position, rotation and rotation_validity must each point to three elements. Only null can be
    // detected here; a shorter array would be read past its end. position_validity is one value
    // for the whole position and comes by value.
    const bool args_ok = position != nullptr && rotation != nullptr && rotation_validity != nullptr;
    return build(context, function, args_ok, id, send, send_user_data,
                 [&](flatbuffers::FlatBufferBuilder& fbb) {
                     typename Table::Builder table(fbb);
                     // The 64-bit time travels as two fields, which a reader has to join again.
                     table.add_timestamp_hi(timestamp_hi(timestamp_us));
                     table.add_timestamp_lo(timestamp_lo(timestamp_us));
                     // Coordinates are sent unscaled. With position {0, 1.5, 0} only y is written,
                     // and a reader gets 0.0 for the other two. A negative zero compares equal to
                     // the default, so it loses its sign.
                     table.add_position_x(position[0]);
                     table.add_position_y(position[1]);
                     table.add_position_z(position[2]);
                     table.add_rotation_x(rotation[0]);
                     table.add_rotation_y(rotation[1]);
                     table.add_rotation_z(rotation[2]);
                     // Unlike the gaze and wearable validities, these are passed on without
                     // fold_validity. Their default is 1, so it is the 0 that takes up space: with
                     // rotation_validity {1, 0, 1} only the y field is written.
                     table.add_position_validity(position_validity);
                     table.add_rotation_validity_x(rotation_validity[0]);
                     table.add_rotation_validity_y(rotation_validity[1]);
                     table.add_rotation_validity_z(rotation_validity[2]);
                     return op_ref(table.Finish());
                 });
}

}  // namespace
}  // namespace irvos::vysp

using namespace irvos::vysp;

extern "C" vysp_error_t vysp_subscription_headpose(vysp_context_t* context, uint32_t id,
                                                   int64_t timestamp_us, const float* position,
                                                   const float* rotation,
                                                   uint32_t position_validity,
                                                   const uint32_t* rotation_validity,
                                                   vysp_send_func_t send, void* send_user_data) {
    // The name is taken with __func__ here, in the exported function, so that a logged error names
    // the call the client made and not the shared template.
    return build_head_pose<flatbuf::subscription_headpose>(
        context, id, timestamp_us, position, rotation, position_validity, rotation_validity, send,
        send_user_data, __func__);
}

// Takes the same arguments as vysp_subscription_headpose but sends a table of another type, so a
// receiver tells the two apart by op type, not by content.
extern "C" vysp_error_t vysp_subscription_head_pose_v2(vysp_context_t* context, uint32_t id,
                                                       int64_t timestamp_us, const float* position,
                                                       const float* rotation,
                                                       uint32_t position_validity,
                                                       const uint32_t* rotation_validity,
                                                       vysp_send_func_t send,
                                                       void* send_user_data) {
    return build_head_pose<flatbuf::subscription_head_pose_v2>(
        context, id, timestamp_us, position, rotation, position_validity, rotation_validity, send,
        send_user_data, __func__);
}

// Here validity comes before the timestamp, the reverse of the head pose functions. Both are
// integers, so arguments in the wrong order would convert silently.
extern "C" vysp_error_t vysp_subscription_gaze_point(vysp_context_t* context, uint32_t id,
                                                     uint32_t validity, int64_t timestamp_us,
                                                     float x, float y, vysp_send_func_t send,
                                                     void* send_user_data) {
    return build(context, __func__, true, id, send, send_user_data,
                 [&](flatbuffers::FlatBufferBuilder& fbb) {
                     // The generated function takes its fields by position, so the high half of
                     // the time has to stay ahead of the low half. x and y are not range-checked.
                     return op_ref(flatbuf::Createsubscription_gaze_point(
                         fbb, fold_validity(validity), timestamp_hi(timestamp_us),
                         timestamp_lo(timestamp_us), x, y));
                 });
}

extern "C" vysp_error_t vysp_subscription_wearable(vysp_context_t* context, uint32_t id,
                                                   int64_t timestamp_us, uint32_t first_validity,
                                                   const float* first, uint32_t second_validity,
                                                   const float* second, vysp_send_func_t send,
                                                   void* send_user_data) {
    // Both arrays are required even when a validity value marks one side as unusable, because the
    // lambda reads them without looking at the validities.
    return build(context, __func__, first != nullptr && second != nullptr, id, send,
                 send_user_data, [&](flatbuffers::FlatBufferBuilder& fbb) {
                     // Each side is sent as its folded validity followed by its three floats, so
                     // first and second must hold at least three elements each.
                     return op_ref(flatbuf::Createsubscription_wearable(
                         fbb, timestamp_hi(timestamp_us), timestamp_lo(timestamp_us),
                         fold_validity(first_validity), first[0], first[1], first[2],
                         fold_validity(second_validity), second[0], second[1], second[2]));
                 });
}

// The timestamp comes before id in this function, while the other exported functions in this file
// take id straight after the context. A call copied from one of them would still compile with the
// two values exchanged.
extern "C" vysp_error_t vysp_subscription_device_list_change(
    vysp_context_t* context, int64_t timestamp_us, uint32_t id, const char* url,
    vysp_list_change_t change, vysp_device_readiness_t readiness, vysp_send_func_t send,
    void* send_user_data) {
    return build(context, __func__, url != nullptr, id, send, send_user_data,
                 [&](flatbuffers::FlatBufferBuilder& fbb) {
                     // The url is copied into the builder before the table opens, as it is
                     // evaluated as an argument. change and readiness go through their own
                     // conversions, so the caller's enum values are not written raw.
                     return op_ref(flatbuf::Createsubscription_device_list_change(
                         fbb, timestamp_hi(timestamp_us), timestamp_lo(timestamp_us),
                         fbb.CreateString(url), change_to_wire(change), fold_readiness(readiness)));
                 });
}

extern "C" vysp_error_t vysp_subscription_user_presence(vysp_context_t* context, uint32_t id,
                                                        int64_t timestamp_us,
                                                        vysp_user_presence_status_t status,
                                                        vysp_send_func_t send,
                                                        void* send_user_data) {
    return build(context, __func__, true, id, send, send_user_data,
                 [&](flatbuffers::FlatBufferBuilder& fbb) {
                     // status is passed through fold_presence rather than checked, so an
                     // unexpected value does not refuse the message.
                     return op_ref(flatbuf::Createsubscription_user_presence(
                         fbb, timestamp_hi(timestamp_us), timestamp_lo(timestamp_us),
                         fold_presence(status)));
                 });
}
