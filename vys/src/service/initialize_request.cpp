// The initialize request: it links the client's command connection to its subscription
// connection, names the device the client works with, and answers which features the engine
// offers for it.
#include <array>
#include <cstring>

#include "vys/src/service/internal/request_handling.h"

namespace irvos::vys {
namespace {

constexpr uint32_t kGazePointStream = 0;
constexpr uint32_t kUserPresenceStream = 1;
constexpr uint32_t kHeadPoseStream = 2;

// The answer's twelve flags by position, in the member order of vysp_features_t (which is not
// the order of its fields on the wire: position 2 is feature_4, position 4 is feature_3).
using Positions = std::array<bool, 12>;
constexpr std::array<uint32_t vysp_features_t::*, 12> kFeatureAtPosition = {
    &vysp_features_t::feature_1, &vysp_features_t::feature_2,  &vysp_features_t::feature_4,
    &vysp_features_t::feature_5, &vysp_features_t::feature_3,  &vysp_features_t::feature_6,
    &vysp_features_t::feature_7, &vysp_features_t::feature_8,  &vysp_features_t::feature_9,
    &vysp_features_t::feature_10, &vysp_features_t::feature_11, &vysp_features_t::feature_12,
};

vysp_features_t features_from(const Positions& positions) {
    vysp_features_t features{};
    for (size_t i = 0; i < positions.size(); ++i) features.*kFeatureAtPosition[i] = positions[i] ? 1u : 0u;
    return features;
}

// What a connected device offers: its streams, display information, stream-status reports.
Positions device_features(const request_context_t& request, const char* url) {
    devmgr_t* devmgr = request.core->devmgr;
    Positions positions{};
    positions[0] = devmgr_stream_supported(devmgr, url, kHeadPoseStream);
    positions[1] = request.core->feature_handlers.get_display_info.get_display_info_func != nullptr;
    positions[2] = devmgr_stream_supported(devmgr, url, kGazePointStream);
    positions[4] = true;
    positions[10] = devmgr_stream_supported(devmgr, url, kUserPresenceStream);
    return positions;
}

// What a client without a device offers: the device list, its changes, and the firmware
// permission when the engine can set it.
Positions listing_features(const request_context_t& request) {
    Positions positions{};
    positions[7] = true;
    positions[8] = true;
    positions[9] = request.core->feature_handlers.fw_upgrade.set_fw_upgrade_allowed_func != nullptr;
    return positions;
}

// The client's own subscription connection: the connection (client id, this server) that is
// not disconnected and not linked to another command client.
uint64_t find_subscription(request_context_t& request, int32_t client_id) {
    if (client_id < 0) {
        REQUEST_LOG(request, VYS_LOG_LEVEL_WARNING, "Invalid parameter! Command client_id : %d", client_id);
        return kNoHandle;
    }
    return request.core->ids.find(ClientKind::kSubscription, client_id, request.client->server_id, false);
}

void answer_initialize(request_context_t& request, const vysp_message_t& message, vysp_op_error_t op_error,
                       const Positions& positions) {
    const vysp_features_t features = features_from(positions);
    respond(request, message, VYS_LOG_LEVEL_WARNING, "VYSP error on request initialize %s",
            [&](vysp_context_t* vysp, uint32_t id, forwarding_context_t* forwarding) {
                return vysp_response_initialize(vysp, id, op_error, &features, forward_vysp_data_to_send_func,
                                                forwarding);
            });
}

}  // namespace

void handle_initialize(request_context_t& request, const vysp_message_t& message) {
    vys_context_t* core = request.core;
    command_client_t* client = request.client;
    const char* url = message.payload.request_initialize.url != nullptr ? message.payload.request_initialize.url : "";
    if (std::strlen(url) >= kUrlSize) {
        REQUEST_LOG(request, VYS_LOG_LEVEL_ERROR, "[FATAL] Buffer is too small for device_url : %s", url);
        request.error = VYS_ERROR_BUFFER_TOO_SMALL;
        return;
    }
    // A command connection is initialized once. A second initialize would take the client to
    // another device or subscription connection while the first one's streams run on; it is
    // refused, and the first one's state stays as it was.
    if (client->subscription_handle != kNoHandle) {
        REQUEST_LOG(request, VYS_LOG_LEVEL_INFO, "Client %d already initialized!", client->client_id);
        answer_initialize(request, message, VYSP_OP_ERROR_INVALID_OPERATION, Positions{});
        return;
    }
    // A URL is kept only by a successful initialize, once the device manager knows it: feature
    // handlers and the configuration tool are only ever handed the URL of a device the engine has.
    const bool with_device = url[0] != '\0';
    const bool device_known = with_device && devmgr_device_exists(core->devmgr, url);
    const char* kept_url = device_known ? url : "";

    vysp_op_error_t op_error = VYSP_OP_ERROR_NO_ERROR;
    Positions positions{};
    const auto subscription_id = static_cast<int32_t>(message.payload.request_initialize.client_id);
    const uint64_t subscription_handle = find_subscription(request, subscription_id);
    bool linked = false;
    {
        HeldClient<subscription_client_t> subscription(core->subscription_clients, subscription_handle);
        if (subscription &&
            (subscription->command_handle == kNoHandle || subscription->command_handle == request.command_handle)) {
            client->subscription_handle = subscription_handle;
            subscription->command_handle = request.command_handle;
            copy_text(subscription->device_url, kept_url);
            linked = true;
        }
    }
    copy_text(client->device_url, linked ? kept_url : "");
    if (!linked) {
        REQUEST_LOG(request, VYS_LOG_LEVEL_INFO, "Subscription client %d could not be found!", subscription_id);
        queue_command_client(core, request.command_handle, "command_data_handler");
        op_error = VYSP_OP_ERROR_OPERATION_FAILED;
    } else if (with_device && !device_known) {
        REQUEST_LOG(request, VYS_LOG_LEVEL_INFO, "Device %s could not be found!", url);
        queue_command_client(core, request.command_handle, "command_data_handler");
        op_error = VYSP_OP_ERROR_OPERATION_FAILED;
    } else {
        positions = with_device ? device_features(request, url) : listing_features(request);
    }
    // A client that failed gets its answer before the clean-up pass ends it.
    answer_initialize(request, message, op_error, positions);
}

}  // namespace irvos::vys
