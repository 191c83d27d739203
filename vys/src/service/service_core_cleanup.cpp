// The clean-up of a client: its subscriptions undone, its records and those of the connection
// linked to it freed, its slots back on the free lists with new generations.
#include "vys/src/engine_log/engine_log.h"
#include "vys/src/service/internal/service_core_types.h"

namespace irvos::vys {
namespace {

void free_subscription_client(vys_context_t* core, uint64_t handle) {
    if (handle == kNoHandle) return;
    core->ids.remove(ClientKind::kSubscription, handle);
    std::unique_ptr<subscription_client_t> client = core->subscription_clients.free(handle);
    if (client == nullptr) return;
    const vysp_error_t ended = vysp_context_destroy(client->vysp);
    if (ended != VYSP_ERROR_NO_ERROR) {
        VYS_LOG_IN(core->log, VYS_LOG_LEVEL_WARNING, "cleanup_client", "VYSP ERROR on subscription_client_destroy: %s",
                   string_from_vysp_error(ended));
    }
}

// Frees the command client and the subscription client it is linked to. The subscriptions are
// undone with the handle they were made with, the one the freed record holds.
void cleanup_command_client(vys_context_t* core, uint64_t command_handle) {
    core->ids.remove(ClientKind::kCommand, command_handle);
    std::unique_ptr<command_client_t> client = core->command_clients.free(command_handle);
    if (client == nullptr) return;  // another thread cleaned it up first
    const uint64_t subscription = client->subscription_handle;
    core->ids.remove(ClientKind::kSubscription, subscription);
    const vysp_error_t ended = vysp_context_destroy(client->vysp);
    if (ended != VYSP_ERROR_NO_ERROR) {
        VYS_LOG_IN(core->log, VYS_LOG_LEVEL_WARNING, "cleanup_client", "VYSP ERROR on command_client_destroy: %s",
                   string_from_vysp_error(ended));
    }
    // Every start handed to the device manager is undone, also one it refused: it may have kept
    // the subscriber, and would start the stream for it once the tracker is back.
    if (client->head_pose.handed) {
        devmgr_head_pose_unsubscribe(core->devmgr, client->device_url, vys_head_pose_receiver, core, subscription);
    }
    if (client->gaze_point.handed) {
        devmgr_gaze_point_unsubscribe(core->devmgr, client->device_url, vys_gaze_point_receiver, core, subscription);
    }
    if (client->user_presence.handed) {
        devmgr_user_presence_unsubscribe(core->devmgr, client->device_url, vys_user_presence_receiver, core,
                                         subscription);
    }
    if (client->device_list_changes_subscribed) {
        devmgr_device_list_changes_unsubscribe(core->devmgr, vys_device_list_change_receiver, core, subscription);
    }
    const vys_event_listeners_t& listeners = core->event_listeners;
    if (listeners.disconnect_func != nullptr) listeners.disconnect_func(client->pid, listeners.disconnect_user_data);
    free_subscription_client(core, subscription);
}

}  // namespace

void cleanup_client(vys_context_t* core, ClientKind kind, uint64_t handle) {
    if (kind == ClientKind::kCommand) {
        cleanup_command_client(core, handle);
        return;
    }
    // A subscription connection goes with its command client when that client is still linked
    // to it; otherwise (never linked, the command client gone or linked anew) it goes alone.
    uint64_t command = kNoHandle;
    {
        HeldClient<subscription_client_t> subscription(core->subscription_clients, handle);
        if (!subscription) return;
        command = subscription->command_handle;
    }
    bool linked = false;
    {
        HeldClient<command_client_t> client(core->command_clients, command);
        linked = client && client->subscription_handle == handle;
    }
    if (linked) cleanup_command_client(core, command);
    free_subscription_client(core, handle);
}

void queue_command_client(vys_context_t* core, uint64_t command_handle, const char* function) {
    bool pending_full = false;
    core->ids.queue_client(ClientKind::kCommand, command_handle, &pending_full);
    if (pending_full) {
        VYS_LOG_IN(core->log, VYS_LOG_LEVEL_ERROR, function, "Pending disconnects are full! handle : %llx",
                   static_cast<unsigned long long>(command_handle));
    }
}

}  // namespace irvos::vys
