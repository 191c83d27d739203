// What the request handlers share: their log lines and the answer they send.
//
// A handler runs on the thread that called vys_on_data, with the client's command slot locked;
// feature handlers and stream listeners are called on that thread with that lock held.
#pragma once

#include "vys/src/engine_log/engine_log.h"
#include "vys/src/service/internal/service_core_types.h"

// Every line of request handling names the handler.
#define REQUEST_LOG(request, level, ...) \
    VYS_LOG_IN((request).core->log, (level), "command_data_handler", __VA_ARGS__)

namespace irvos::vys {

// Sends one answer with the request's transaction id on the command connection. A builder that
// fails is logged with `failure_line` and ends the client (error 9).
template <typename Build>
void respond(request_context_t& request, const vysp_message_t& message, vys_log_level_t failure_level,
             const char* failure_line, Build build) {
    command_client_t* client = request.client;
    forwarding_context_t forwarding{request.core, client->client_id, client->server_id, VYS_ERROR_NO_ERROR};
    const vysp_error_t built = build(client->vysp, message.id, &forwarding);
    if (built != VYSP_ERROR_NO_ERROR) {
        REQUEST_LOG(request, failure_level, failure_line, string_from_vysp_error(built));
        request.error = VYS_ERROR_INTERNAL;
    }
}

// The client's subscription handle names a slot (it is all ones until initialize).
inline bool has_subscription(const request_context_t& request) {
    return request.core->subscription_clients.valid_index(request.client->subscription_handle);
}

// One function per request type the core serves.
void handle_initialize(request_context_t& request, const vysp_message_t& message);
void handle_head_pose_start(request_context_t& request, const vysp_message_t& message);
void handle_head_pose_stop(request_context_t& request, const vysp_message_t& message);
void handle_gaze_point_start(request_context_t& request, const vysp_message_t& message);
void handle_gaze_point_stop(request_context_t& request, const vysp_message_t& message);
void handle_user_presence_start(request_context_t& request, const vysp_message_t& message);
void handle_user_presence_stop(request_context_t& request, const vysp_message_t& message);
void handle_device_list_changes_start(request_context_t& request, const vysp_message_t& message);
void handle_device_list_changes_stop(request_context_t& request, const vysp_message_t& message);
void handle_get_display_info(request_context_t& request, const vysp_message_t& message);
void handle_list_devices(request_context_t& request, const vysp_message_t& message);
void handle_launch_config_tool(request_context_t& request, const vysp_message_t& message);
void handle_list_profiles(request_context_t& request, const vysp_message_t& message);
void handle_get_current_profile(request_context_t& request, const vysp_message_t& message);
void handle_set_current_profile(request_context_t& request, const vysp_message_t& message);
void handle_notify_stream_status(request_context_t& request, const vysp_message_t& message);
void handle_set_fw_upgrade_allowed(request_context_t& request, const vysp_message_t& message);

}  // namespace irvos::vys
