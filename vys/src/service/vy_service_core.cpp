// The service core's life and its connections: creation and release, the connect, disconnect
// and data handlers, and the pass that cleans up disconnected clients.
#include <cstdint>
#include <memory>

#include "vys/src/engine_log/engine_log.h"
#include "vys/src/service/internal/service_core_types.h"

using irvos::vys::allocate_array;
using irvos::vys::ClientKind;
using irvos::vys::command_client_t;
using irvos::vys::HeldClient;
using irvos::vys::kNoHandle;
using irvos::vys::subscription_client_t;

namespace {

// The core's own locks besides the two per client slot: data sender, the two free lists, the
// pending list and the id tables.
constexpr int64_t kCoreLocks = 5;

// The mutexes of a core for `capacity` clients of each kind; above the sif limit none can be
// made, which creation reports as an allocation failure.
int64_t mutexes_for(int32_t capacity) { return 2 * static_cast<int64_t>(capacity) + kCoreLocks; }

// Turns a failed allocation into null, so that no bad_alloc leaves the extern "C" functions and
// they can return an error code. It also allocates the core itself.
template <typename Client>
std::unique_ptr<Client> allocate_client() {
    try {
        return std::make_unique<Client>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Ends a client's codec context; a failure is logged under `destroy_line`.
template <typename Client>
void destroy_client(vys_context_t* core, std::unique_ptr<Client> client, const char* destroy_line) {
    // Without a client or a codec context there is nothing to end, so callers may pass an empty
    // pointer. The record itself is freed when `client` goes out of scope, after its codec
    // context, which lives in the record's vysp_region.
    if (client == nullptr || client->vysp == nullptr) return;
    const vysp_error_t ended = vysp_context_destroy(client->vysp);
    if (ended != VYSP_ERROR_NO_ERROR) {
        // `destroy_line` is itself the format string and must contain exactly one %s, for the
        // error's name.
        VYS_LOG(core->log, VYS_LOG_LEVEL_WARNING, destroy_line, string_from_vysp_error(ended));
    }
}

// Everything a core holds, whether it was completed or not.
void release(std::unique_ptr<vys_context_t> core) {
    // Must cope with a core whose creation stopped at any step, hence the null checks. The device
    // manager goes first, because its receivers look up clients in this core; the clients follow,
    // then the slot tables.
    if (core->devmgr != nullptr) devmgr_destroy(core->devmgr);
    core->command_clients.for_each_stored([&](std::unique_ptr<command_client_t> client) {
        destroy_client(core.get(), std::move(client), "VYSP ERROR on command_client_destroy: %s");
    });
    core->subscription_clients.for_each_stored([&](std::unique_ptr<subscription_client_t> client) {
        destroy_client(core.get(), std::move(client), "VYSP ERROR on subscription_client_destroy: %s");
    });
    core->command_clients.destroy();
    core->subscription_clients.destroy();
    // The slot tables were given the free-list locks, so the locks go after them. The sif context
    // made all the mutexes and goes last.
    for (sif_mutex* lock : {core->data_sender_lock, core->command_free_list_lock, core->subscription_free_list_lock,
                            core->pending_lock, core->ids_lock}) {
        if (lock != nullptr) sif_mutex_destroy(lock);
    }
    if (core->sif != nullptr) sif_context_destroy(core->sif);
}

// The steps of creation from the core's allocation on; 0 or the failure's result.
vys_error_t build(vys_context_t* core, int32_t capacity, const vys_event_listeners_t& listeners,
                  const vys_feature_handlers_t& handlers, const vys_data_sender_t& sender, const char* modules_path) {
    // Counted in 64 bits, so that a large capacity cannot wrap. Capacity 8 needs 2 * 8 + 5 = 21
    // mutexes. The largest that passes the check below is 1073741821, which needs exactly
    // INT32_MAX; one more skips the call, leaves sif null and ends in the failure branch.
    const int64_t mutexes = mutexes_for(capacity);
    if (mutexes <= INT32_MAX) core->sif = sif_context_create(static_cast<int32_t>(mutexes), 0, 0, nullptr, 0);
    if (core->sif == nullptr) {
        VYS_LOG_IN(core->log, VYS_LOG_LEVEL_ERROR, "vys_context_create",
                   " Allocation failed on sif context! mutexes : %lld events : %d threads : %d",
                   static_cast<long long>(mutexes), 0, 0);
        return VYS_ERROR_ALLOCATION_FAILED;
    }
    // Pairs each lock's place in the core with its failure line. Every mutex is stored in the core
    // as soon as it is made, so if a later one fails, release() finds and destroys the earlier
    // ones.
    const struct {
        sif_mutex** lock;
        const char* failure;
    } locks[] = {
        {&core->data_sender_lock, " Allocation failed on sif data sender mutex!"},
        {&core->command_free_list_lock, " Allocation failed on sif freelist_command mutex!"},
        {&core->subscription_free_list_lock, " Allocation failed on sif freelist_subscription mutex!"},
        {&core->pending_lock, " Allocation failed on sif pending_disconnects mutex!"},
        {&core->ids_lock, " Allocation failed on sif id tables mutex!"},
    };
    for (const auto& [lock, failure] : locks) {
        *lock = sif_mutex_create(core->sif);
        if (*lock == nullptr) {
            VYS_LOG_IN(core->log, VYS_LOG_LEVEL_ERROR, "vys_context_create", "%s", failure);
            return VYS_ERROR_ALLOCATION_FAILED;
        }
    }
    // Copies the tables, so the caller's structs may go after creation. The functions and user
    // data they point to must stay valid as long as the core.
    core->event_listeners = listeners;
    core->feature_handlers = handlers;
    core->data_sender = sender;
    core->client_capacity = capacity;

    // Needs ids_lock and pending_lock, so it has to follow the loop above. The result tells which
    // table could not be made, and each case has its own log line.
    switch (core->ids.create(core->ids_lock, core->pending_lock, capacity)) {
        case irvos::vys::IdTables::Made::kAll: break;
        case irvos::vys::IdTables::Made::kNoPendingList:
            VYS_LOG_IN(core->log, VYS_LOG_LEVEL_ERROR, "vys_context_create",
                       " Allocation failed on pending_command_disconnects!");
            return VYS_ERROR_ALLOCATION_FAILED;
        case irvos::vys::IdTables::Made::kNoCommandTable:
            VYS_LOG_IN(core->log, VYS_LOG_LEVEL_ERROR, "vys_context_create", " Allocation failed on id_to_command_handle!");
            return VYS_ERROR_ALLOCATION_FAILED;
        case irvos::vys::IdTables::Made::kNoSubscriptionTable:
            VYS_LOG_IN(core->log, VYS_LOG_LEVEL_ERROR, "vys_context_create",
                       " Allocation failed on id_to_subscription_handle!");
            return VYS_ERROR_ALLOCATION_FAILED;
    }
    // If the command table fails, the subscription table is not tried. Both share one log line,
    // and release() later calls destroy() on both, whether created or not.
    if (!core->command_clients.create(core->sif, core->command_free_list_lock, capacity) ||
        !core->subscription_clients.create(core->sif, core->subscription_free_list_lock, capacity)) {
        VYS_LOG_IN(core->log, VYS_LOG_LEVEL_ERROR, "vys_context_create", " Allocation failed on sif client handle mutex!");
        return VYS_ERROR_ALLOCATION_FAILED;
    }

    const vys_feature_handler_fw_upgrade_t& fw = handlers.fw_upgrade;
    // A missing handler counts as permission. The question is asked once, here, so a later change
    // of the handler's answer has no effect on this core's device manager.
    const bool fw_upgrade_allowed =
        fw.get_fw_upgrade_allowed_func != nullptr ? fw.get_fw_upgrade_allowed_func(fw.user_data) : true;
    // The last step, so that the tables and locks its receivers rely on are ready before the
    // device manager exists.
    if (!devmgr_create(&core->devmgr, fw_upgrade_allowed ? 1 : 0, core->log, modules_path)) {
        // Keeps release() from destroying a device manager that was not created.
        core->devmgr = nullptr;
        VYS_LOG_IN(core->log, VYS_LOG_LEVEL_ERROR, "vys_context_create", "[FATAL] Device Manager could not be created!");
        return VYS_ERROR_DEVMGR_ERROR;
    }
    return VYS_ERROR_NO_ERROR;
}

// Makes a client record with its codec context; null after logging when either fails.
template <typename Client>
std::unique_ptr<Client> make_client(vys_context_t* core, const char* function, const char* allocation_line,
                                    const char* codec_line, vys_error_t* error) {
    // On success *error is left as it was; on failure it holds the reason and the result is null.
    // The callers therefore test the pointer and return *error only when it is null.
    std::unique_ptr<Client> client = allocate_client<Client>();
    if (client == nullptr) {
        VYS_LOG_IN(core->log, VYS_LOG_LEVEL_WARNING, function, allocation_line, static_cast<int>(sizeof(Client)));
        *error = VYS_ERROR_ALLOCATION_FAILED;
    } else {
        // The codec works in the record's own vysp_region and logs through the core's bridge, so
        // the record must stay at one address while the context lives and the core must outlive
        // it. Moving the unique_ptr does not move the record.
        const vysp_error_t made =
            vysp_context_create(&client->vysp, client->vysp_region, sizeof client->vysp_region, nullptr,
                                &core->vysp_log_bridge);
        if (made != VYSP_ERROR_NO_ERROR) {
            VYS_LOG_IN(core->log, VYS_LOG_LEVEL_WARNING, function, codec_line, string_from_vysp_error(made));
            client.reset();
            *error = VYS_ERROR_INTERNAL;
        }
    }
    // A second line after either failure, naming the error code that the caller will return.
    if (client == nullptr) VYS_LOG_IN(core->log, VYS_LOG_LEVEL_WARNING, function, "Vys error %s", string_from_vys_error(*error));
    return client;
}

// Stores a new client in its slot table and its id table; what it does not keep is released.
template <typename Client>
vys_error_t register_client(vys_context_t* core, irvos::vys::ClientSlots<Client>& slots, ClientKind kind,
                            std::unique_ptr<Client> client, const char* function, const char* full_slots_line,
                            const char* full_ids_line, const char* destroy_line) {
    // Read before alloc(), which takes the client over on success; `client` must not be used after
    // that.
    const int32_t client_id = client->client_id;
    const uint32_t server_id = client->server_id;
    const uint64_t handle = slots.alloc(client);
    // With no slot free, the client is still owned here and its codec context has to be ended.
    if (handle == kNoHandle) {
        VYS_LOG_IN(core->log, VYS_LOG_LEVEL_WARNING, function, "%s", full_slots_line);
        destroy_client(core, std::move(client), destroy_line);
        return VYS_ERROR_ALLOCATION_FAILED;
    }
    // The slot comes first because the id table stores its handle. If the id table refuses the
    // entry, the slot is given back: free() returns the client, which is then destroyed, so no
    // client stays in a slot that no id leads to.
    if (!core->ids.add(kind, client_id, server_id, handle)) {
        VYS_LOG_IN(core->log, VYS_LOG_LEVEL_WARNING, function, "%s", full_ids_line);
        destroy_client(core, slots.free(handle), destroy_line);
        return VYS_ERROR_ALLOCATION_FAILED;
    }
    return VYS_ERROR_NO_ERROR;
}

}  // namespace

extern "C" void vysp_log_to_vys_log(void* core, vysp_log_level_t level, const char* text) {
    auto* context = static_cast<vys_context_t*>(core);
    if (context == nullptr || context->log.log_func == nullptr) return;
    // A level that the switch does not know stays an error, so its text is not lost among lesser
    // lines. The trace level is folded into debug.
    vys_log_level_t mapped = VYS_LOG_LEVEL_ERROR;
    switch (level) {
        case VYSP_LOG_LEVEL_ERROR: mapped = VYS_LOG_LEVEL_ERROR; break;
        case VYSP_LOG_LEVEL_WARNING: mapped = VYS_LOG_LEVEL_WARNING; break;
        case VYSP_LOG_LEVEL_INFO: mapped = VYS_LOG_LEVEL_INFO; break;
        case VYSP_LOG_LEVEL_DEBUG:
        case VYSP_LOG_LEVEL_TRACE: mapped = VYS_LOG_LEVEL_DEBUG; break;
        default: break;
    }
    context->log.log_func(context->log.log_context, mapped, text);
}

extern "C" vys_error_t vys_context_create(vys_context_t** context, int32_t client_capacity,
                                          const vys_event_listeners_t* event_listeners,
                                          const vys_feature_handlers_t* feature_handlers,
                                          const vys_custom_log_t* custom_log, const vys_data_sender_t* data_sender,
                                          const char* platform_modules_path) {
    // Checked apart from the others, since without a log there is nowhere to report it.
    if (custom_log == nullptr) return VYS_ERROR_INVALID_PARAMETER;
    if (context == nullptr || event_listeners == nullptr || feature_handlers == nullptr || data_sender == nullptr ||
        platform_modules_path == nullptr) {
        VYS_LOG(*custom_log, VYS_LOG_LEVEL_ERROR,
                "[FATAL] Invalid parameter context: %p event_listeners: %p feature_handlers: %p data_sender: %p "
                "platform_modules_path: %p",
                static_cast<void*>(context), static_cast<const void*>(event_listeners),
                static_cast<const void*>(feature_handlers), static_cast<const void*>(data_sender),
                static_cast<const void*>(platform_modules_path));
        return VYS_ERROR_INVALID_PARAMETER;
    }
    // Up to this check a failure leaves *context as the caller had it. After it, *context is set
    // to null and receives a core only when every step has succeeded.
    if (client_capacity < 1) {
        VYS_LOG(*custom_log, VYS_LOG_LEVEL_ERROR, "Invalid client capacity : client_capacity %d", client_capacity);
        return VYS_ERROR_INVALID_PARAMETER;
    }
    *context = nullptr;
    std::unique_ptr<vys_context_t> core = allocate_client<vys_context_t>();
    if (core == nullptr) {
        VYS_LOG(*custom_log, VYS_LOG_LEVEL_ERROR, " Allocation failed on vys context! Size : %d",
                static_cast<int>(sizeof(vys_context_t)));
        return VYS_ERROR_ALLOCATION_FAILED;
    }
    // Set before build(), whose steps log through core->log.
    core->log = *custom_log;
    // The bridge keeps the core's raw address. It stays valid when ownership passes to the caller
    // below, since the core itself does not move.
    core->vysp_log_bridge = vysp_custom_log_t{core.get(), vysp_log_to_vys_log};
    const vys_error_t built =
        build(core.get(), client_capacity, *event_listeners, *feature_handlers, *data_sender, platform_modules_path);
    if (built != VYS_ERROR_NO_ERROR) {
        // A partly built core is taken down by the same function as a finished one.
        release(std::move(core));
        return built;
    }
    *context = core.release();
    return VYS_ERROR_NO_ERROR;
}

// Releases clients that are still connected as well, without queueing them first. No other call
// may be running in the core or come later, so a server that calls into it has to be stopped
// before.
extern "C" vys_error_t vys_context_destroy(vys_context_t* context) {
    if (context == nullptr) return VYS_ERROR_INVALID_PARAMETER;
    release(std::unique_ptr<vys_context_t>(context));
    return VYS_ERROR_NO_ERROR;
}

extern "C" vys_error_t vys_on_command_connect(vys_context_t* context, int32_t client_id, uint32_t server_id,
                                              uint32_t pid) {
    if (context == nullptr) return VYS_ERROR_INVALID_PARAMETER;
    if (client_id < 0) {
        VYS_LOG(context->log, VYS_LOG_LEVEL_WARNING, "Invalid parameter client_id : %d", client_id);
        return VYS_ERROR_INVALID_PARAMETER;
    }
    vys_error_t error = VYS_ERROR_NO_ERROR;
    std::unique_ptr<command_client_t> client =
        make_client<command_client_t>(context, __func__, "Allocation failed on command_client_t! Size : %d",
                                      "VYSP ERROR on command_client_create: %s", &error);
    if (client == nullptr) return error;
    // The record is filled in before it is registered, because from then on other threads can find
    // it through the tables.
    client->client_id = client_id;
    client->server_id = server_id;
    client->pid = pid;
    error = register_client(context, context->command_clients, ClientKind::kCommand, std::move(client), __func__,
                            " Allocation failed on command_clients! Full capacity",
                            "Allocation failed on id_to_command! Full capacity",
                            "VYSP ERROR on command_client_destroy: %s");
    // The listener below is told only of clients that are registered, so a refused connection
    // never shows up as connected.
    if (error != VYS_ERROR_NO_ERROR) return error;
    const vys_event_listeners_t& listeners = context->event_listeners;
    if (listeners.connect_func != nullptr) listeners.connect_func(pid, listeners.connect_user_data);
    return VYS_ERROR_NO_ERROR;
}

// Goes the same way as a command connection but takes no pid and calls no listener. The client
// becomes tied to a command client later, when an initialize request names its id.
extern "C" vys_error_t vys_on_subscription_connect(vys_context_t* context, int32_t client_id, uint32_t server_id) {
    if (context == nullptr) return VYS_ERROR_INVALID_PARAMETER;
    if (client_id < 0) {
        VYS_LOG(context->log, VYS_LOG_LEVEL_WARNING, "Invalid parameter client_id : %d", client_id);
        return VYS_ERROR_INVALID_PARAMETER;
    }
    vys_error_t error = VYS_ERROR_NO_ERROR;
    std::unique_ptr<subscription_client_t> client = make_client<subscription_client_t>(
        context, __func__, "Allocation failed on subscription_client_t! Size : %d",
        "[FATAL] VYSP ERROR on subscription_client_create: %s", &error);
    if (client == nullptr) return error;
    client->client_id = client_id;
    client->server_id = server_id;
    return register_client(context, context->subscription_clients, ClientKind::kSubscription, std::move(client),
                           __func__, " Allocation failed on subscription_clients! Full capacity",
                           "Allocation failed on id_to_subscription! Full capacity",
                           "VYSP ERROR on subscription_client_destroy: %s");
}

// Only queues the client; its slot stays taken until vys_process_pending_disconnects() runs. A
// caller that never makes that pass runs out of slots after client_capacity connections of a kind.
extern "C" vys_error_t vys_on_disconnect(vys_context_t* context, int32_t client_id, uint32_t server_id) {
    if (context == nullptr) return VYS_ERROR_INVALID_PARAMETER;
    if (client_id < 0) {
        VYS_LOG(context->log, VYS_LOG_LEVEL_ERROR, "Invalid parameter client_id : %d", client_id);
        return VYS_ERROR_INVALID_PARAMETER;
    }
    // A connection that the core refused, or whose client is queued already (its initialize
    // failed), has nothing left to queue.
    bool pending_full = false;
    context->ids.queue_disconnect(client_id, server_id, &pending_full);
    // A full list is the one outcome reported as a failure; an id that is not found returns
    // success.
    if (pending_full) {
        VYS_LOG(context->log, VYS_LOG_LEVEL_ERROR, "Pending disconnects are full! client_id : %d", client_id);
        return VYS_ERROR_ALLOCATION_FAILED;
    }
    return VYS_ERROR_NO_ERROR;
}

extern "C" vys_error_t vys_process_pending_disconnects(vys_context_t* context) {
    if (context == nullptr) return VYS_ERROR_INVALID_PARAMETER;
    // Takes one entry at a time and cleans it up before asking for the next, until none is left.
    // Clients queued by other threads meanwhile are handled in the same pass.
    while (const std::optional<irvos::vys::PendingClient> pending = context->ids.take_pending()) {
        irvos::vys::cleanup_client(context, pending->kind, pending->handle);
    }
    return VYS_ERROR_NO_ERROR;
}

// Looks only in the id table and does not hold the client, so the answer can be out of date as
// soon as it is returned.
bool irvos::vys::serves_command_client(vys_context_t* core, int32_t client_id, uint32_t server_id) {
    return core != nullptr && core->ids.find(ClientKind::kCommand, client_id, server_id, false) != kNoHandle;
}

extern "C" vys_error_t vys_on_data(vys_context_t* context, int32_t client_id, uint32_t server_id, const void* data,
                                   size_t size) {
    if (context == nullptr) return VYS_ERROR_INVALID_PARAMETER;
    if (client_id < 0 || data == nullptr || size == 0) {
        VYS_LOG(context->log, VYS_LOG_LEVEL_ERROR, "[FATAL] Invalid parameter data : %p client_id : %d size : %d", data,
                client_id, static_cast<int>(size));
        return VYS_ERROR_INVALID_PARAMETER;
    }
    // An unknown id gives kNoHandle, which is not checked here: the held client below then tests
    // false and the call ends with a warning.
    const uint64_t handle = context->ids.find(ClientKind::kCommand, client_id, server_id);
    // Carries the handler's own error out of the parser, whose return value speaks only of the
    // codec. Both have to be looked at afterwards.
    irvos::vys::request_context_t request{context, VYS_ERROR_NO_ERROR, nullptr, handle};
    vysp_error_t parsed = VYSP_ERROR_NO_ERROR;
    {
        // Holds the client while its message is parsed and handled. The inner block ends the hold
        // before cleanup_client() is called below for the same handle.
        HeldClient<command_client_t> client(context->command_clients, handle);
        if (!client) {
            // Also where bytes sent on a subscription connection end.
            VYS_LOG(context->log, VYS_LOG_LEVEL_WARNING, "Command client %d could not be found!", client_id);
            return VYS_ERROR_CONNECTION_FAILED;
        }
        request.client = client.get();
        parsed = vysp_parse_message(client->vysp, data, size, irvos::vys::command_data_handler, &request);
    }
    // A message that is not complete yet is no failure: the client's codec context lasts between
    // calls, so the rest can come with the next data. Messages completed before it may still have
    // set request.error.
    if (parsed == VYSP_ERROR_NO_ERROR || parsed == VYSP_ERROR_NEED_MORE_DATA) {
        if (request.error == VYS_ERROR_NO_ERROR) return VYS_ERROR_NO_ERROR;
        VYS_LOG(context->log, VYS_LOG_LEVEL_WARNING, "command data error : %s", string_from_vys_error(request.error));
        // The client is cleaned up at once instead of being queued, and the caller gets the
        // handler's error.
        irvos::vys::cleanup_client(context, ClientKind::kCommand, handle);
        return request.error;
    }
    VYS_LOG(context->log, VYS_LOG_LEVEL_WARNING, "vysp error : %s", string_from_vysp_error(parsed));
    // Bytes that the codec rejects also cost the client its place, but the caller gets one general
    // error and the codec's own reason appears only in the log.
    irvos::vys::cleanup_client(context, ClientKind::kCommand, handle);
    return VYS_ERROR_CONNECTION_FAILED;
}
