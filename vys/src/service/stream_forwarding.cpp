// Stream forwarding: the device manager hands every sample and device change to one of the four
// receivers with the subscribing client's handle; the receiver builds the subscription message
// on the client's subscription connection and sends it through the caller's data sender, the
// same send bridge that carries the answers to requests.
#include "src/core/sif_lock.h"
#include "vys/src/engine_log/engine_log.h"
#include "vys/src/service/internal/service_core_types.h"

namespace irvos::vys {
namespace {

constexpr uint32_t kMaxReadiness = 7;
constexpr uint32_t kMaxPresenceStatus = 2;

// Builds one message on the subscription connection of `handle`: the slot is held for the whole
// message and the data-sender lock around the counter and the builder, so that the ids on one
// connection rise by one per message in the order the messages go out. A message for a client
// that has been cleaned up is dropped without a line: `convert` (which may log) runs only for a
// client that is still there, before the data-sender lock is taken.
template <typename Convert, typename Build>
void forward(vys_context_t* core, uint64_t handle, const char* function, vys_log_level_t build_failure_level,
             Convert convert, Build build) {
    HeldClient<subscription_client_t> client(core->subscription_clients, handle);
    if (!client) return;
    convert();
    forwarding_context_t forwarding{core, client->client_id, client->server_id, VYS_ERROR_NO_ERROR};
    vysp_error_t built = VYSP_ERROR_NO_ERROR;
    {
        irvos::core::SifLock sending(core->data_sender_lock);
        const uint32_t id = ++client->message_counter;
        built = build(client->vysp, id, &forwarding);
    }
    if (built != VYSP_ERROR_NO_ERROR) {
        VYS_LOG_IN(core->log, build_failure_level, function, "vysp error : %s", string_from_vysp_error(built));
    }
    if (forwarding.error != VYS_ERROR_NO_ERROR) {
        VYS_LOG_IN(core->log, VYS_LOG_LEVEL_WARNING, function, "forwarding_context error : %s",
                   string_from_vys_error(forwarding.error));
    }
}

// The device manager's kinds (as the modules number them) in the protocol's numbering.
vysp_list_change_t list_change_from_kind(vys_context_t* core, uint32_t kind) {
    switch (kind) {
        case DEVMGR_DEVICE_ADDED: return VYSP_LIST_CHANGE_ADDED;
        case DEVMGR_DEVICE_CHANGED: return VYSP_LIST_CHANGE_CHANGED;
        case DEVMGR_DEVICE_REMOVED: return VYSP_LIST_CHANGE_REMOVED;
        default:
            VYS_LOG_IN(core->log, VYS_LOG_LEVEL_ERROR, "vys_device_list_change_receiver",
                       "Unknown device list change type : %d", static_cast<int>(kind));
            return VYSP_LIST_CHANGE_CHANGED;
    }
}

}  // namespace

void forward_vysp_data_to_send_func(const void* data, size_t size, void* forwarding_context) {
    auto* forwarding = static_cast<forwarding_context_t*>(forwarding_context);
    if (forwarding == nullptr) return;
    forwarding->error = VYS_ERROR_NO_ERROR;
    vys_context_t* core = forwarding->core;
    if (data == nullptr || size == 0) {
        VYS_LOG(core->log, VYS_LOG_LEVEL_ERROR, "[FATAL] Invalid parameter! Data : %p size : %d", data,
                static_cast<int>(size));
        forwarding->error = VYS_ERROR_INVALID_PARAMETER;
        return;
    }
    const vys_data_sender_t& sender = core->data_sender;
    const size_t sent = sender.send_data_func != nullptr
                            ? sender.send_data_func(sender.send_data_context, forwarding->client_id,
                                                    forwarding->server_id, data, size)
                            : 0;
    if (sent != size) {
        VYS_LOG(core->log, VYS_LOG_LEVEL_WARNING, "Sent data size %d is not equal to the size %d",
                static_cast<int>(sent), static_cast<int>(size));
        forwarding->error = VYS_ERROR_CLIENT_FAILED;
    }
}

void vys_head_pose_receiver(const devmgr_head_pose_sample_t* head_pose, void* context, uint64_t handle) {
    auto* core = static_cast<vys_context_t*>(context);
    if (core == nullptr) return;
    if (head_pose == nullptr) {
        VYS_LOG(core->log, VYS_LOG_LEVEL_ERROR, "[FATAL] Invalid parameter! head_pose : %p",
                static_cast<const void*>(head_pose));
        return;
    }
    const float position[3] = {head_pose->position_x, head_pose->position_y, head_pose->position_z};
    const float rotation[3] = {head_pose->rotation_x, head_pose->rotation_y, head_pose->rotation_z};
    const uint32_t rotation_validity[3] = {head_pose->rotation_valid_x ? 1u : 0u, head_pose->rotation_valid_y ? 1u : 0u,
                                           head_pose->rotation_valid_z ? 1u : 0u};
    const uint32_t position_validity = head_pose->position_valid ? 1u : 0u;
    forward(core, handle, __func__, VYS_LOG_LEVEL_WARNING, [] {},
            [&](vysp_context_t* vysp, uint32_t id, forwarding_context_t* forwarding) {
                return vysp_subscription_headpose(vysp, id, head_pose->timestamp_us, position, rotation,
                                                  position_validity, rotation_validity,
                                                  forward_vysp_data_to_send_func, forwarding);
            });
}

void vys_gaze_point_receiver(const devmgr_gaze_point_sample_t* gaze_point, void* context, uint64_t handle) {
    auto* core = static_cast<vys_context_t*>(context);
    if (core == nullptr) return;
    if (gaze_point == nullptr) {
        VYS_LOG(core->log, VYS_LOG_LEVEL_ERROR, "[FATAL] Invalid parameter! gaze_point : %p",
                static_cast<const void*>(gaze_point));
        return;
    }
    forward(core, handle, __func__, VYS_LOG_LEVEL_WARNING, [] {},
            [&](vysp_context_t* vysp, uint32_t id, forwarding_context_t* forwarding) {
                return vysp_subscription_gaze_point(vysp, id, gaze_point->valid ? 1u : 0u, gaze_point->timestamp_us,
                                                    gaze_point->x, gaze_point->y, forward_vysp_data_to_send_func,
                                                    forwarding);
            });
}

void vys_user_presence_receiver(uint32_t status, int64_t timestamp_us, void* context, uint64_t handle) {
    auto* core = static_cast<vys_context_t*>(context);
    if (core == nullptr) return;
    const auto convert = [&] {
        if (status > kMaxPresenceStatus) {
            VYS_LOG_IN(core->log, VYS_LOG_LEVEL_WARNING, "vys_user_presence_receiver", "Unknown user_presence : %d",
                       static_cast<int>(status));
            status = 0;
        }
    };
    forward(core, handle, __func__, VYS_LOG_LEVEL_WARNING, convert,
            [&](vysp_context_t* vysp, uint32_t id, forwarding_context_t* forwarding) {
                return vysp_subscription_user_presence(vysp, id, timestamp_us, status, forward_vysp_data_to_send_func,
                                                       forwarding);
            });
}

void vys_device_list_change_receiver(const char* url, int64_t timestamp_us, uint32_t kind, uint32_t readiness,
                                     void* context, uint64_t handle) {
    auto* core = static_cast<vys_context_t*>(context);
    if (core == nullptr) return;
    if (url == nullptr) {
        VYS_LOG(core->log, VYS_LOG_LEVEL_ERROR, "null url parameter! url");
        return;
    }
    vysp_list_change_t change = VYSP_LIST_CHANGE_CHANGED;
    const auto convert = [&] {
        change = list_change_from_kind(core, kind);
        if (readiness > kMaxReadiness) {
            VYS_LOG_IN(core->log, VYS_LOG_LEVEL_ERROR, "vys_device_list_change_receiver",
                       "Unknown device readiness type : %d", static_cast<int>(readiness));
            readiness = kMaxReadiness;
        }
    };
    forward(core, handle, __func__, VYS_LOG_LEVEL_ERROR, convert,
            [&](vysp_context_t* vysp, uint32_t id, forwarding_context_t* forwarding) {
                return vysp_subscription_device_list_change(vysp, timestamp_us, id, url, change, readiness,
                                                            forward_vysp_data_to_send_func, forwarding);
            });
}

}  // namespace irvos::vys
