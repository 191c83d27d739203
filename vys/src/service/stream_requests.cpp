// The start and stop requests of the four streams a client takes from the engine: head pose,
// gaze point and user presence of the client's device, and the device-list changes. Every check
// runs in order and a later failing one replaces the op error of an earlier one; the device
// manager is only asked when every check passed. The receivers are registered with the client's
// subscription handle, so the messages go to its subscription connection.
#include "vys/src/service/internal/request_handling.h"

namespace irvos::vys {
namespace {

// Stream numbers of the device manager.
constexpr uint32_t kGazePointStream = 0;
constexpr uint32_t kUserPresenceStream = 1;
constexpr uint32_t kHeadPoseStream = 2;

using Builder = vysp_error_t (*)(vysp_context_t*, uint32_t, vysp_op_error_t, vysp_send_func_t, void*);

// A device stream's requests: its record in the client, its number, its lines and the device
// manager's calls.
struct DeviceStream {
    ClientStream command_client_t::*of_client;
    uint32_t stream;
    const char* already_subscribed;
    const char* not_supported;
    const char* not_found_on_start;
    const char* not_subscribed_before;
    const char* not_found_on_stop;
    const char* subscribe_failed;
    const char* start_build_failed;
    const char* stop_build_failed;
    Builder start_answer;
    Builder stop_answer;
    bool (*subscribe)(vys_context_t* core, const char* url, uint64_t handle);
    void (*unsubscribe)(vys_context_t* core, const char* url, uint64_t handle);
};

const DeviceStream kHeadPose{
    &command_client_t::head_pose,
    kHeadPoseStream,
    "Client %d already subscribed to headpose!",
    "headpose is not supported!",
    "Client %d could not be found on headpose start!",
    "Client %d has not subscribed to headpose before!",
    "Client %d could not be found on headpose stop!",
    "Client %d could not be subscribed to headpose!",
    "VYSP error on request  headpose start %s",
    "VYSP error on request headpose stop %s",
    vysp_response_headpose_start,
    vysp_response_headpose_stop,
    [](vys_context_t* core, const char* url, uint64_t handle) {
        return devmgr_head_pose_subscribe(core->devmgr, url, vys_head_pose_receiver, core, handle);
    },
    [](vys_context_t* core, const char* url, uint64_t handle) {
        devmgr_head_pose_unsubscribe(core->devmgr, url, vys_head_pose_receiver, core, handle);
    },
};

const DeviceStream kGazePoint{
    &command_client_t::gaze_point,
    kGazePointStream,
    "Client %d already subscribed to gaze point!",
    "gaze point is not supported!",
    "Client %d could not be found on gaze point start!",
    "Client %d has not subscribed to gaze point before!",
    "Client %d could not be found on gaze point stop!",
    "Client %d could not be subscribed to gaze point!",
    "VYSP error on request gaze point start %s",
    "VYSP error on request gaze point stop %s",
    vysp_response_gaze_point_start,
    vysp_response_gaze_point_stop,
    [](vys_context_t* core, const char* url, uint64_t handle) {
        return devmgr_gaze_point_subscribe(core->devmgr, url, vys_gaze_point_receiver, core, handle);
    },
    [](vys_context_t* core, const char* url, uint64_t handle) {
        devmgr_gaze_point_unsubscribe(core->devmgr, url, vys_gaze_point_receiver, core, handle);
    },
};

const DeviceStream kUserPresence{
    &command_client_t::user_presence,
    kUserPresenceStream,
    "Client %d already subscribed to user presence!",
    "user presence is not supported!",
    "Client %d could not be found on presence start!",
    "Client %d has not subscribed to user presence before!",
    "Client %d could not be found on presence stop!",
    "Client %d could not be subscribed to user presence!",
    "VYSP error on request user presence start %s",
    "VYSP error on request user presence stop %s",
    vysp_response_user_presence_start,
    vysp_response_user_presence_stop,
    [](vys_context_t* core, const char* url, uint64_t handle) {
        return devmgr_user_presence_subscribe(core->devmgr, url, vys_user_presence_receiver, core, handle);
    },
    [](vys_context_t* core, const char* url, uint64_t handle) {
        devmgr_user_presence_unsubscribe(core->devmgr, url, vys_user_presence_receiver, core, handle);
    },
};

void answer(request_context_t& request, const vysp_message_t& message, Builder builder, vysp_op_error_t op_error,
            vys_log_level_t failure_level, const char* failure_line) {
    respond(request, message, failure_level, failure_line,
            [&](vysp_context_t* vysp, uint32_t id, forwarding_context_t* forwarding) {
                return builder(vysp, id, op_error, forward_vysp_data_to_send_func, forwarding);
            });
}

void start(request_context_t& request, const vysp_message_t& message, const DeviceStream& stream) {
    command_client_t* client = request.client;
    vys_context_t* core = request.core;
    ClientStream& of_client = client->*stream.of_client;
    vysp_op_error_t op_error = VYSP_OP_ERROR_NO_ERROR;
    if (of_client.subscribed) {
        REQUEST_LOG(request, VYS_LOG_LEVEL_INFO, stream.already_subscribed, client->client_id);
        op_error = VYSP_OP_ERROR_ALREADY_SUBSCRIBED;
    }
    if (!devmgr_stream_supported(core->devmgr, client->device_url, stream.stream)) {
        REQUEST_LOG(request, VYS_LOG_LEVEL_INFO, "%s", stream.not_supported);
        op_error = VYSP_OP_ERROR_NOT_SUPPORTED;
    }
    if (!has_subscription(request)) {
        REQUEST_LOG(request, VYS_LOG_LEVEL_INFO, stream.not_found_on_start, client->client_id);
        op_error = VYSP_OP_ERROR_CLIENT_NOT_FOUND;
    }
    if (op_error == VYSP_OP_ERROR_NO_ERROR) {
        // A start refused before may have left the subscriber with the device manager (the
        // tracker was away), which would refuse the same subscriber again however the stream runs
        // now: it is taken out first, so that this start answers for the stream as it is.
        if (of_client.handed) stream.unsubscribe(core, client->device_url, client->subscription_handle);
        // Kept whatever the answer: a refused start may leave the subscriber with the device
        // manager (the tracker is away), which the stop or the client's leaving takes out.
        of_client.handed = true;
        if (stream.subscribe(core, client->device_url, client->subscription_handle)) {
            of_client.subscribed = true;
        } else {
            REQUEST_LOG(request, VYS_LOG_LEVEL_WARNING, stream.subscribe_failed, client->client_id);
            op_error = VYSP_OP_ERROR_OPERATION_FAILED;
        }
    }
    answer(request, message, stream.start_answer, op_error, VYS_LOG_LEVEL_WARNING, stream.start_build_failed);
}

void stop(request_context_t& request, const vysp_message_t& message, const DeviceStream& stream) {
    command_client_t* client = request.client;
    vys_context_t* core = request.core;
    ClientStream& of_client = client->*stream.of_client;
    vysp_op_error_t op_error = VYSP_OP_ERROR_NO_ERROR;
    // A start that was refused is no subscription to answer for, yet its subscriber may be kept:
    // the stop takes it out all the same.
    if (!of_client.subscribed) {
        REQUEST_LOG(request, VYS_LOG_LEVEL_INFO, stream.not_subscribed_before, client->client_id);
        op_error = VYSP_OP_ERROR_NOT_SUBSCRIBED;
    }
    const bool supported = devmgr_stream_supported(core->devmgr, client->device_url, stream.stream);
    if (!supported) {
        REQUEST_LOG(request, VYS_LOG_LEVEL_INFO, "%s", stream.not_supported);
        op_error = VYSP_OP_ERROR_NOT_SUPPORTED;
    }
    const bool found = has_subscription(request);
    if (!found) {
        REQUEST_LOG(request, VYS_LOG_LEVEL_INFO, stream.not_found_on_stop, client->client_id);
        op_error = VYSP_OP_ERROR_CLIENT_NOT_FOUND;
    }
    if (supported && found) {
        // Removes only this client's subscriber: other clients' streams go on.
        stream.unsubscribe(core, client->device_url, client->subscription_handle);
        of_client = ClientStream{};
    }
    answer(request, message, stream.stop_answer, op_error, VYS_LOG_LEVEL_WARNING, stream.stop_build_failed);
}

}  // namespace

void handle_head_pose_start(request_context_t& request, const vysp_message_t& message) {
    start(request, message, kHeadPose);
}
void handle_head_pose_stop(request_context_t& request, const vysp_message_t& message) {
    stop(request, message, kHeadPose);
}
void handle_gaze_point_start(request_context_t& request, const vysp_message_t& message) {
    start(request, message, kGazePoint);
}
void handle_gaze_point_stop(request_context_t& request, const vysp_message_t& message) {
    stop(request, message, kGazePoint);
}
void handle_user_presence_start(request_context_t& request, const vysp_message_t& message) {
    start(request, message, kUserPresence);
}
void handle_user_presence_stop(request_context_t& request, const vysp_message_t& message) {
    stop(request, message, kUserPresence);
}

void handle_device_list_changes_start(request_context_t& request, const vysp_message_t& message) {
    command_client_t* client = request.client;
    vysp_op_error_t op_error = VYSP_OP_ERROR_NO_ERROR;
    if (client->device_list_changes_subscribed) {
        REQUEST_LOG(request, VYS_LOG_LEVEL_WARNING, "Client %d already subscribed to device list change!",
                    client->client_id);
        op_error = VYSP_OP_ERROR_ALREADY_SUBSCRIBED;
    }
    if (!has_subscription(request)) {
        REQUEST_LOG(request, VYS_LOG_LEVEL_WARNING, "Client %d could not be found on device list change start!",
                    client->client_id);
        op_error = VYSP_OP_ERROR_CLIENT_NOT_FOUND;
    }
    if (op_error == VYSP_OP_ERROR_NO_ERROR) {
        if (devmgr_device_list_changes_subscribe(request.core->devmgr, vys_device_list_change_receiver, request.core,
                                                 client->subscription_handle)) {
            client->device_list_changes_subscribed = true;
        } else {
            REQUEST_LOG(request, VYS_LOG_LEVEL_ERROR, "Client %d could not be subscribed to device list change!",
                        client->client_id);
            op_error = VYSP_OP_ERROR_OPERATION_FAILED;
        }
    }
    answer(request, message, vysp_response_device_list_changes_start, op_error, VYS_LOG_LEVEL_ERROR,
           "VYSP error on request device list change start %s");
}

void handle_device_list_changes_stop(request_context_t& request, const vysp_message_t& message) {
    command_client_t* client = request.client;
    vysp_op_error_t op_error = VYSP_OP_ERROR_NO_ERROR;
    if (!client->device_list_changes_subscribed) {
        REQUEST_LOG(request, VYS_LOG_LEVEL_WARNING, "Client %d has not subscribed to device list change before!",
                    client->client_id);
        op_error = VYSP_OP_ERROR_NOT_SUBSCRIBED;
    }
    if (!has_subscription(request)) {
        REQUEST_LOG(request, VYS_LOG_LEVEL_WARNING, "Client %d could not be found on device list change stop!",
                    client->client_id);
        op_error = VYSP_OP_ERROR_CLIENT_NOT_FOUND;
    } else {
        devmgr_device_list_changes_unsubscribe(request.core->devmgr, vys_device_list_change_receiver, request.core,
                                               client->subscription_handle);
        client->device_list_changes_subscribed = false;
    }
    answer(request, message, vysp_response_device_list_changes_stop, op_error, VYS_LOG_LEVEL_ERROR,
           "VYSP error on request device list change stop %s");
}

}  // namespace irvos::vys
