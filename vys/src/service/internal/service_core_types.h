// The service core's records and the operations its parts share.
//
// Locks, outermost first (a step takes them only in this order):
//   command slot lock          a command client while a request of it is served
//   subscription slot lock     a subscription client while it is linked, or a message goes out
//   data-sender lock           every subscription message: message counters and their order
//   the caller's send path     (a server's output-queue lock, never held across a wait)
//   free-list locks            a table's free chain (client_slots.h)
//   ids lock, then pending lock  the id tables and the clean-up queue (id_tables.h)
// Connect and disconnect take only the free-list, ids and pending locks. The device manager's locks are
// taken inside a command slot lock (subscribe, unsubscribe) and never around a call into the
// core: it calls the receivers with none of its locks held.
#pragma once

#include <cstdint>
#include <memory>

#include "modules/sif/sif.h"
#include "modules/vysp/vysp.h"
#include "src/core/string_copy.h"
#include "vys/src/devmgr/device_manager.h"
#include "vys/src/service/internal/client_slots.h"
#include "vys/src/service/internal/id_tables.h"
#include "vys/src/service/vys.h"

namespace irvos::vys {

inline constexpr size_t kUrlSize = 256;
inline constexpr size_t kVyspRegionSize = 512;
static_assert(kVyspRegionSize >= VYSP_CONTEXT_MIN_SIZE, "a client's codec context fits its record");

// One device stream (head pose, gaze point, user presence) of a command client.
struct ClientStream {
    // Set by a start the device manager accepted, cleared by a stop; the answers go by it.
    bool subscribed = false;
    // A start was handed to the device manager and no stop came since. The manager may hold the
    // client's subscriber whatever the start answered: it keeps one while the tracker is away
    // and serves it once the tracker is back. The stop and the clean-up go by this, so that a
    // client that goes never leaves a stream running for nobody.
    bool handed = false;
};

struct command_client_t {
    int32_t client_id = 0;
    uint32_t server_id = 0;
    uint32_t pid = 0;
    // Set by a successful initialize, and only to a URL the device manager knows.
    char device_url[kUrlSize] = {};
    alignas(16) unsigned char vysp_region[kVyspRegionSize] = {};
    vysp_context_t* vysp = nullptr;
    ClientStream head_pose;
    ClientStream gaze_point;
    ClientStream user_presence;
    bool device_list_changes_subscribed = false;
    uint64_t subscription_handle = kNoHandle;
};

struct subscription_client_t {
    int32_t client_id = 0;
    uint32_t server_id = 0;
    uint32_t message_counter = 0;  // data-sender lock
    char device_url[kUrlSize] = {};
    alignas(16) unsigned char vysp_region[kVyspRegionSize] = {};
    vysp_context_t* vysp = nullptr;
    uint64_t command_handle = kNoHandle;
};

}  // namespace irvos::vys

struct vys_context_t {
    sif_context* sif = nullptr;
    sif_mutex* data_sender_lock = nullptr;
    vys_event_listeners_t event_listeners{};
    vys_feature_handlers_t feature_handlers{};
    vys_data_sender_t data_sender{};
    int32_t client_capacity = 0;
    sif_mutex* pending_lock = nullptr;
    sif_mutex* ids_lock = nullptr;
    irvos::vys::IdTables ids;
    sif_mutex* command_free_list_lock = nullptr;
    sif_mutex* subscription_free_list_lock = nullptr;
    irvos::vys::ClientSlots<irvos::vys::command_client_t> command_clients;
    irvos::vys::ClientSlots<irvos::vys::subscription_client_t> subscription_clients;
    vys_custom_log_t log{};
    vysp_custom_log_t vysp_log_bridge{};
    devmgr_t* devmgr = nullptr;
};

namespace irvos::vys {

// What vys_on_data hands the request handler for one parse call.
struct request_context_t {
    vys_context_t* core;
    vys_error_t error;
    command_client_t* client;
    uint64_t command_handle;
};

// What a builder hands the send bridge for one message.
struct forwarding_context_t {
    vys_context_t* core;
    int32_t client_id;
    uint32_t server_id;
    vys_error_t error;
};

// The vysp codec's log sink: its levels 0 to 4 become 0, 1, 2, 3, 3, any other 0.
extern "C" void vysp_log_to_vys_log(void* core, vysp_log_level_t level, const char* text);

// Undoes the client's subscriptions and frees its records and those of the connection linked
// to it (service_core_cleanup.cpp).
void cleanup_client(vys_context_t* core, ClientKind kind, uint64_t handle);
// Queues a command client for clean-up at the next pass (service_core_cleanup.cpp).
void queue_command_client(vys_context_t* core, uint64_t command_handle, const char* function);
// Whether the connection has a command client the core serves: false when it has none, or its
// client was ended or is queued to be ended, as after an initialize the core refused
// (vy_service_core.cpp). A server closes such a connection.
bool serves_command_client(vys_context_t* core, int32_t client_id, uint32_t server_id);

// The parser's handler for a command connection (request_handler.cpp).
void command_data_handler(const vysp_message_t* message, void* request_context);

// The send bridge every builder of the core is given (stream_forwarding.cpp).
void forward_vysp_data_to_send_func(const void* data, size_t size, void* forwarding_context);

// The receivers the device manager calls with the core as context (stream_forwarding.cpp).
void vys_head_pose_receiver(const devmgr_head_pose_sample_t* head_pose, void* core, uint64_t handle);
void vys_gaze_point_receiver(const devmgr_gaze_point_sample_t* gaze_point, void* core, uint64_t handle);
void vys_user_presence_receiver(uint32_t status, int64_t timestamp_us, void* core, uint64_t handle);
void vys_device_list_change_receiver(const char* url, int64_t timestamp_us, uint32_t kind, uint32_t readiness,
                                     void* core, uint64_t handle);

// Copies `text` (none: "") into `out`, cut to N - 1 characters and terminated.
template <size_t N>
void copy_text(char (&out)[N], const char* text) {
    terminated_string_copy(out, text != nullptr ? text : "", N);
}

}  // namespace irvos::vys
