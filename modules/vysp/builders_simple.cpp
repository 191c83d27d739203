// The builders whose op table is empty or holds only op_error (8 or more is sent as 1).
#include "modules/vysp/internal/build.h"
#include "modules/vysp/internal/clamps.h"
#include "modules/vysp/vysp_builders.h"

namespace irvos::vysp {
namespace {

// Table is a generated FlatBuffers type, and its Builder member names the matching builder class,
// so one body serves every message without fields. The function name comes in as a parameter
// because __func__ in here would give this template's name in the log, not that of the exported
// function.
template <typename Table>
vysp_error_t build_empty(vysp_context_t* context, uint32_t id, vysp_send_func_t send,
                         void* send_user_data, const char* function) {
    return build(context, function, true, id, send, send_user_data,
                 [](flatbuffers::FlatBufferBuilder& fbb) {
                     // A table without fields is still started and finished: finish_and_send needs
                     // its offset and type for the root message, and the type is what tells the
                     // receiver which operation this is.
                     typename Table::Builder table(fbb);
                     return op_ref(table.Finish());
                 });
}

// Works for any Table whose builder has add_op_error; a table without that field fails to compile
// here.
template <typename Table>
vysp_error_t build_op_error(vysp_context_t* context, uint32_t id, uint32_t op_error,
                            vysp_send_func_t send, void* send_user_data, const char* function) {
    // Nothing can be refused on account of op_error, as the condition is true and an unknown code
    // is folded, not rejected.
    return build(context, function, true, id, send, send_user_data,
                 [op_error](flatbuffers::FlatBufferBuilder& fbb) {
                     typename Table::Builder table(fbb);
                     // A code of 12 therefore reaches the client as 1.
                     table.add_op_error(fold_op_error(op_error));
                     return op_ref(table.Finish());
                 });
}

}  // namespace
}  // namespace irvos::vysp

// Defines one exported function with C linkage around build_empty. The templates sit in a
// namespace while the macro is used at global scope, hence the full qualification. It expands to a
// whole function definition, so its uses take no semicolon. A table that does have op_error would
// also compile with this macro, but the field would not be written.
#define VYSP_EMPTY_BUILDER(function, table)                                                  \
    extern "C" vysp_error_t function(vysp_context_t* context, uint32_t id,                 \
                                     vysp_send_func_t send, void* send_user_data) {         \
        return irvos::vysp::build_empty<flatbuf::table>(context, id, send, send_user_data, \
                                                        __func__);                          \
    }

// The same for build_op_error, with op_error placed between id and send in the exported signature.
// Here too __func__ is expanded inside the exported function, so it yields that function's name.
#define VYSP_OP_ERROR_BUILDER(function, table)                                              \
    extern "C" vysp_error_t function(vysp_context_t* context, uint32_t id,                \
                                     vysp_op_error_t op_error, vysp_send_func_t send,     \
                                     void* send_user_data) {                              \
        return irvos::vysp::build_op_error<flatbuf::table>(context, id, op_error, send,   \
                                                           send_user_data, __func__);     \
    }

// In the uses below, the first argument is the exported name and the second the table, which
// decides the op type on the wire; the two must be kept in step by hand, as a wrong but fitting
// table still compiles. Requests use the empty form and responses the op_error form, except
// vysp_response_notify_stream_status, which is a response without op_error.
VYSP_OP_ERROR_BUILDER(vysp_signal_invalid_operation, invalid_operation)

VYSP_EMPTY_BUILDER(vysp_request_headpose_start, request_headpose_start)
VYSP_OP_ERROR_BUILDER(vysp_response_headpose_start, response_headpose_start)
VYSP_EMPTY_BUILDER(vysp_request_headpose_stop, request_headpose_stop)
VYSP_OP_ERROR_BUILDER(vysp_response_headpose_stop, response_headpose_stop)

VYSP_EMPTY_BUILDER(vysp_request_get_display_info, request_get_display_info)

VYSP_EMPTY_BUILDER(vysp_request_gaze_point_start, request_gaze_point_start)
VYSP_OP_ERROR_BUILDER(vysp_response_gaze_point_start, response_gaze_point_start)
VYSP_EMPTY_BUILDER(vysp_request_gaze_point_stop, request_gaze_point_stop)
VYSP_OP_ERROR_BUILDER(vysp_response_gaze_point_stop, response_gaze_point_stop)

VYSP_EMPTY_BUILDER(vysp_request_list_devices, request_list_devices)
VYSP_OP_ERROR_BUILDER(vysp_response_launch_config_tool, response_launch_config_tool)
VYSP_EMPTY_BUILDER(vysp_request_list_profiles, request_list_profiles)
VYSP_EMPTY_BUILDER(vysp_request_get_current_profile, request_get_current_profile)
VYSP_OP_ERROR_BUILDER(vysp_response_set_current_profile, response_set_current_profile)
VYSP_EMPTY_BUILDER(vysp_response_notify_stream_status, response_notify_stream_status)

VYSP_EMPTY_BUILDER(vysp_request_wearable_start, request_wearable_start)
VYSP_OP_ERROR_BUILDER(vysp_response_wearable_start, response_wearable_start)
VYSP_EMPTY_BUILDER(vysp_request_wearable_stop, request_wearable_stop)
VYSP_OP_ERROR_BUILDER(vysp_response_wearable_stop, response_wearable_stop)

VYSP_EMPTY_BUILDER(vysp_request_device_list_changes_start, request_device_list_changes_start)
VYSP_OP_ERROR_BUILDER(vysp_response_device_list_changes_start, response_device_list_changes_start)
VYSP_EMPTY_BUILDER(vysp_request_device_list_changes_stop, request_device_list_changes_stop)
VYSP_OP_ERROR_BUILDER(vysp_response_device_list_changes_stop, response_device_list_changes_stop)

VYSP_OP_ERROR_BUILDER(vysp_response_set_fw_upgrade_allowed, response_set_fw_upgrade_allowed)

VYSP_EMPTY_BUILDER(vysp_request_user_presence_start, request_user_presence_start)
VYSP_OP_ERROR_BUILDER(vysp_response_user_presence_start, response_user_presence_start)
VYSP_EMPTY_BUILDER(vysp_request_user_presence_stop, request_user_presence_stop)
VYSP_OP_ERROR_BUILDER(vysp_response_user_presence_stop, response_user_presence_stop)

VYSP_EMPTY_BUILDER(vysp_request_head_pose_v2_start, request_head_pose_v2_start)
VYSP_OP_ERROR_BUILDER(vysp_response_head_pose_v2_start, response_head_pose_v2_start)
VYSP_EMPTY_BUILDER(vysp_request_head_pose_v2_stop, request_head_pose_v2_stop)
VYSP_OP_ERROR_BUILDER(vysp_response_head_pose_v2_stop, response_head_pose_v2_stop)
