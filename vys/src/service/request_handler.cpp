// command_data_handler: the answer to every request a client sends on its command connection.
// Each served request gets exactly one answer with its transaction id; a request the engine
// does not serve ends the client.
#include "vys/src/service/internal/request_handling.h"

namespace irvos::vys {

// Picks the handler by message type. Nothing is returned to the parser: the outcome is left in
// request->error, which stays as the caller set it unless a branch or handler changes it.
void command_data_handler(const vysp_message_t* message, void* request_context) {
    auto* request = static_cast<request_context_t*>(request_context);
    // Without a context there is neither a log to write to nor a place for an error, so the call
    // ends silently.
    if (request == nullptr) return;
    // A null message has no transaction id to answer with; it is logged and request->error keeps
    // its value.
    if (message == nullptr) {
        REQUEST_LOG(*request, VYS_LOG_LEVEL_ERROR, "[FATAL] Message is null on client_id : %d",
                    request->client->client_id);
        return;
    }
    switch (message->type) {
        // This type is answered before the client is ended, while the default branch ends the
        // client without an answer.
        case VYSP_OP_TYPE_NONE:
            // A type outside the protocol.
            respond(*request, *message, VYS_LOG_LEVEL_WARNING, "VYSP error on request invalid operation %s",
                    [](vysp_context_t* vysp, uint32_t id, forwarding_context_t* forwarding) {
                        return vysp_signal_invalid_operation(vysp, id, VYSP_OP_ERROR_INVALID_OPERATION,
                                                             forward_vysp_data_to_send_func, forwarding);
                    });
            REQUEST_LOG(*request, VYS_LOG_LEVEL_WARNING, "Unknown Command received from client_id : %d!",
                        request->client->client_id);
            // Set after respond, which writes VYS_ERROR_INTERNAL when its builder fails. In this
            // order the caller sees the unknown command in either case; the other way round a
            // failed builder would hide it.
            request->error = VYS_ERROR_UNKNOWN_COMMAND;
            return;
        // From here each served type goes to one handler, which sends its own answer through
        // respond. The switch must not send another, or the client would get two answers with the
        // same transaction id.
        case VYSP_OP_TYPE_REQUEST_INITIALIZE: handle_initialize(*request, *message); return;
        case VYSP_OP_TYPE_REQUEST_HEADPOSE_START: handle_head_pose_start(*request, *message); return;
        case VYSP_OP_TYPE_REQUEST_HEADPOSE_STOP: handle_head_pose_stop(*request, *message); return;
        case VYSP_OP_TYPE_REQUEST_GET_DISPLAY_INFO: handle_get_display_info(*request, *message); return;
        case VYSP_OP_TYPE_REQUEST_GAZE_POINT_START: handle_gaze_point_start(*request, *message); return;
        case VYSP_OP_TYPE_REQUEST_GAZE_POINT_STOP: handle_gaze_point_stop(*request, *message); return;
        case VYSP_OP_TYPE_REQUEST_LIST_DEVICES: handle_list_devices(*request, *message); return;
        case VYSP_OP_TYPE_REQUEST_LAUNCH_CONFIG_TOOL: handle_launch_config_tool(*request, *message); return;
        case VYSP_OP_TYPE_REQUEST_LIST_PROFILES: handle_list_profiles(*request, *message); return;
        case VYSP_OP_TYPE_REQUEST_GET_CURRENT_PROFILE: handle_get_current_profile(*request, *message); return;
        case VYSP_OP_TYPE_REQUEST_SET_CURRENT_PROFILE: handle_set_current_profile(*request, *message); return;
        case VYSP_OP_TYPE_REQUEST_NOTIFY_STREAM_STATUS: handle_notify_stream_status(*request, *message); return;
        case VYSP_OP_TYPE_REQUEST_DEVICE_LIST_CHANGES_START:
            handle_device_list_changes_start(*request, *message);
            return;
        case VYSP_OP_TYPE_REQUEST_DEVICE_LIST_CHANGES_STOP: handle_device_list_changes_stop(*request, *message); return;
        case VYSP_OP_TYPE_REQUEST_SET_FW_UPGRADE_ALLOWED: handle_set_fw_upgrade_allowed(*request, *message); return;
        case VYSP_OP_TYPE_REQUEST_USER_PRESENCE_START: handle_user_presence_start(*request, *message); return;
        case VYSP_OP_TYPE_REQUEST_USER_PRESENCE_STOP: handle_user_presence_stop(*request, *message); return;
        // A new request type lands here until it gets a case above, and a client sending it is
        // ended. The type is logged as a number because no name is at hand for it.
        default:
            // Answers, subscription messages, wearable requests and the second head-pose
            // generation's: nothing the engine serves.
            REQUEST_LOG(*request, VYS_LOG_LEVEL_WARNING, "Unknown Command %d could not handled from client_id : %d!",
                        static_cast<int>(message->type), request->client->client_id);
            // The only signal of the refusal, since no message goes back to the client from this
            // branch.
            request->error = VYS_ERROR_UNKNOWN_COMMAND;
            return;
    }
}

}  // namespace irvos::vys
