// The requests answered by the embedding program's feature handlers or stream listeners:
// display information, the configuration tool, stream-status reports and the firmware-upgrade
// permission. A missing handler answers "not supported" (2), one that returns false "failed" (7).
#include "vys/src/service/internal/request_handling.h"

namespace irvos::vys {
namespace {

// Each handler here follows one path: it takes the embedding program's callback from the core,
// checks it for null, calls it with values from the client record or the message, and sends one
// response through respond. Failures of a callback travel in the response as an operation error
// and do not end the handler early. Numbers that come from the client are brought into a known
// range before a callback sees them. The stream-status request differs in that its listeners
// return no result, so its response carries no operation error.
constexpr vys_config_tool_t kMaxConfigTool = 7;
// Stands in for any tool number above the maximum: 7 is passed on as 7, while 8 becomes 3.
constexpr vys_config_tool_t kFallbackConfigTool = 3;
constexpr vys_stream_t kMaxStream = 14;

// Keeps 1 to 14 and turns everything else into 0, so 14 stays 14 while 15 becomes 0. The listeners
// therefore never receive a number above kMaxStream.
vys_stream_t stream_from(vysp_stream_t stream) { return stream >= 1 && stream <= kMaxStream ? stream : 0; }

}  // namespace

// The callback gets the device URL that handle_initialize stored in the client record; that URL is
// empty when the client initialized without naming a device.
void handle_get_display_info(request_context_t& request, const vysp_message_t& message) {
    const vys_feature_handler_get_display_info_t& handler = request.core->feature_handlers.get_display_info;
    command_client_t* client = request.client;
    vysp_op_error_t op_error = VYSP_OP_ERROR_NO_ERROR;
    // Zeroed because the response reads it on every path: without a handler the client gets an
    // empty display id and zero sizes beside the error.
    vys_feature_handler_get_display_info_data_t info{};
    if (handler.get_display_info_func == nullptr) {
        REQUEST_LOG(request, VYS_LOG_LEVEL_INFO, "display info is not supported!");
        op_error = VYSP_OP_ERROR_NOT_SUPPORTED;
    } else if (!handler.get_display_info_func(client->device_url, &info, handler.user_data)) {
        REQUEST_LOG(request, VYS_LOG_LEVEL_WARNING, "Display info could not get for client %d!", client->client_id);
        op_error = VYSP_OP_ERROR_OPERATION_FAILED;
    }
    // Done on the failure path too, since a handler may write part of the data before it returns
    // false and the id is still passed on as text.
    info.display_id[sizeof info.display_id - 1] = '\0';
    respond(request, message, VYS_LOG_LEVEL_WARNING, "VYSP error on request display info %s",
            [&](vysp_context_t* vysp, uint32_t id, forwarding_context_t* forwarding) {
                return vysp_response_get_display_info(vysp, id, op_error, info.display_id,
                                                      info.physical_size_mm_xy[0], info.physical_size_mm_xy[1],
                                                      forward_vysp_data_to_send_func, forwarding);
            });
}

// The tool number is read and limited only once a handler is known to exist; without one the
// requested value has no effect on the answer.
void handle_launch_config_tool(request_context_t& request, const vysp_message_t& message) {
    const vys_feature_handler_launch_config_tool_t& handler = request.core->feature_handlers.launch_config_tool;
    command_client_t* client = request.client;
    vysp_op_error_t op_error = VYSP_OP_ERROR_NO_ERROR;
    if (handler.launch_config_tool_func == nullptr) {
        REQUEST_LOG(request, VYS_LOG_LEVEL_INFO, "Config tool is not supported!");
        op_error = VYSP_OP_ERROR_NOT_SUPPORTED;
    } else {
        const vys_config_tool_t requested = message.payload.request_launch_config_tool.tool;
        const vys_config_tool_t tool = requested > kMaxConfigTool ? kFallbackConfigTool : requested;
        if (!handler.launch_config_tool_func(client->device_url, tool, handler.user_data)) {
            REQUEST_LOG(request, VYS_LOG_LEVEL_WARNING, "Config tool could not get for client %d!", client->client_id);
            op_error = VYSP_OP_ERROR_OPERATION_FAILED;
        }
    }
    respond(request, message, VYS_LOG_LEVEL_WARNING, "VYSP error on request config tool changes %s",
            [&](vysp_context_t* vysp, uint32_t id, forwarding_context_t* forwarding) {
                return vysp_response_launch_config_tool(vysp, id, op_error, forward_vysp_data_to_send_func,
                                                        forwarding);
            });
}

// Reports the started streams before the stopped ones, so a stream named in both lists is seen as
// subscribed and then unsubscribed. The listeners are told the process id of the client, not its
// client id.
void handle_notify_stream_status(request_context_t& request, const vysp_message_t& message) {
    const vys_event_listeners_t& listeners = request.core->event_listeners;
    const vysp_request_notify_stream_status_data_t& status = message.payload.request_notify_stream_status;
    const uint32_t pid = request.client->pid;
    // The null test sits in the loop condition, so a missing listener skips this list but not the
    // other. An out-of-range stream is still reported, as 0: started streams 2 and 20 give two
    // calls, with 2 and 0.
    for (int32_t i = 0; listeners.subscribed_stream_func != nullptr && i < status.started_count; ++i) {
        listeners.subscribed_stream_func(pid, stream_from(status.started[i]), listeners.subscribed_stream_user_data);
    }
    for (int32_t i = 0; listeners.unsubscribed_stream_func != nullptr && i < status.stopped_count; ++i) {
        listeners.unsubscribed_stream_func(pid, stream_from(status.stopped[i]),
                                           listeners.unsubscribed_stream_user_data);
    }
    // Sent whether or not a listener is set, so the client cannot tell from it that its report
    // reached one.
    respond(request, message, VYS_LOG_LEVEL_WARNING, "VYSP error on request notify stream %s",
            [](vysp_context_t* vysp, uint32_t id, forwarding_context_t* forwarding) {
                return vysp_response_notify_stream_status(vysp, id, forward_vysp_data_to_send_func, forwarding);
            });
}

// Needs no device URL: the permission is handed to the engine as a single yes or no, not tied to
// the client's device.
void handle_set_fw_upgrade_allowed(request_context_t& request, const vysp_message_t& message) {
    const vys_feature_handler_fw_upgrade_t& handler = request.core->feature_handlers.fw_upgrade;
    vysp_op_error_t op_error = VYSP_OP_ERROR_NO_ERROR;
    if (handler.set_fw_upgrade_allowed_func == nullptr) {
        REQUEST_LOG(request, VYS_LOG_LEVEL_INFO, "Set firmware upgrade allowed is not supported!");
        // Only a value of exactly 1 counts as permission in the call below; 0, 2 or any other
        // number is handed over as false.
        op_error = VYSP_OP_ERROR_NOT_SUPPORTED;
    } else if (!handler.set_fw_upgrade_allowed_func(message.payload.request_set_fw_upgrade_allowed.allowed == 1,
                                                    handler.user_data)) {
        REQUEST_LOG(request, VYS_LOG_LEVEL_WARNING, "Firmware upgrade allowed could not set for client %d!",
                    request.client->client_id);
        op_error = VYSP_OP_ERROR_OPERATION_FAILED;
    }
    // Reached on all three outcomes, so a refusal by the handler is both logged here and reported
    // to the client.
    respond(request, message, VYS_LOG_LEVEL_WARNING, "VYSP error on request set current firmware upgrade allowed %s",
            [&](vysp_context_t* vysp, uint32_t id, forwarding_context_t* forwarding) {
                return vysp_response_set_fw_upgrade_allowed(vysp, id, op_error, forward_vysp_data_to_send_func,
                                                            forwarding);
            });
}

}  // namespace irvos::vys
