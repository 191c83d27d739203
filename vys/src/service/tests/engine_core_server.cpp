// The service core behind the socket server, for tests over the real socket.
#include "vys/src/service/tests/engine_core_server.h"

#include <thread>

#include "platform/paths/paths.h"

namespace irvos::vys::testing {
namespace {

// Gets back the object that start() stored as the callbacks' user data; the static callbacks have
// no other way to it.
EngineCoreServer& of(sock_srv_t* server) { return *static_cast<EngineCoreServer*>(sock_srv_user_data(server)); }

// Serves the core and the socket server alike: both are given custom_log_, so their lines end up
// in one log in order of arrival.
void record(void* log, vys_log_level_t level, const char* text) { static_cast<RecordingLog*>(log)->add(level, text); }

}  // namespace

EngineCoreServer::EngineCoreServer() {
    // The module has to be in the folder before the control is made for its path there. start()
    // later gives the core the same folder to load its modules from.
    folder_.install(FAKE_PLATMOD_PATH);
    module_ = std::make_unique<irvos::testing::FakeModuleControl>(folder_ / "libplatmod_fake.so");
    modules_path_ = folder_.path().string();
}

EngineCoreServer::~EngineCoreServer() {
    // The server first: it calls into the core until its thread has ended. The core's device
    // manager may still send meanwhile, and then finds no server.
    sock_srv_t* server = nullptr;
    {
        std::lock_guard lock(server_mutex_);
        // The pointer is taken out under the mutex but destroyed after its release. The server's
        // thread may be in send() waiting for that mutex, and destroying the server with it held
        // would wait for that thread for ever.
        std::swap(server, server_);
    }
    if (server != nullptr) sock_srv_destroy(server);
    if (core_ != nullptr) vys_context_destroy(core_);
}

bool EngineCoreServer::start(int32_t capacity, std::string* error) {
    if (!module_->bound()) {
        *error = module_->error();
        return false;
    }
    // The tables and the sender are members, so the pointers handed to the core stay good for as
    // long as this object lives.
    listeners_ = listener_calls_.listeners();
    handler_table_ = handlers_.table();
    sender_ = {&EngineCoreServer::send, this};
    custom_log_ = {record, &log_};
    if (vys_context_create(&core_, capacity, &listeners_, &handler_table_, &custom_log_, &sender_,
                           modules_path_.c_str()) != VYS_ERROR_NO_ERROR) {
        *error = "no service core: " + log_.all();
        return false;
    }
    sock_srv_callbacks_t callbacks{};
    callbacks.data_func = on_data;
    callbacks.connect_func = on_connect;
    callbacks.disconnect_func = on_disconnect;
    callbacks.update_func = on_update;
    callbacks.user_data = this;
    {
        std::lock_guard lock(server_mutex_);
        // Held over both calls, so send() sees either no server or one that is running. A failed
        // create skips the run.
        if (!sock_srv_create(&server_, &custom_log_, callbacks) || !sock_srv_run(server_)) {
            *error = "no socket server: " + log_.all();
            return false;
        }
    }
    // Waits for the socket's file in the run folder, so a client that connects after start() finds
    // something to connect to.
    const bool listening = eventually([] { return std::filesystem::exists(irvos::paths::in_run_dir("veyraservices")); });
    if (!listening) *error = "the socket server does not listen: " + log_.all();
    return listening;
}

bool EngineCoreServer::add_device(const std::string& url) {
    const platmod_device_change_t change = irvos::testing::FakeModuleControl::change(PLATMOD_DEVICE_ADDED, url);
    module_->report(&change);
    // The report is taken in elsewhere, so the device manager is polled until it knows the URL.
    return eventually([&] { return devmgr_device_exists(core_->devmgr, url.c_str()); });
}

bool EngineCoreServer::on_connect(sock_srv_t* server, int client, transport_mode_t mode, int pid) {
    std::this_thread::sleep_for(of(server).connect_pause_.load());
    vys_context_t* core = of(server).core_;
    // Stays the result for a mode that is neither commands nor subscriptions, and so refuses the
    // connection.
    vys_error_t result = VYS_ERROR_INVALID_PARAMETER;
    if (mode == TRANSPORT_MODE_SERVICE_COMMANDS) {
        result = vys_on_command_connect(core, client, kServerId, static_cast<uint32_t>(pid));
    } else if (mode == TRANSPORT_MODE_SERVICE_SUBSCRIPTIONS) {
        result = vys_on_subscription_connect(core, client, kServerId);
    }
    return result == VYS_ERROR_NO_ERROR;
}

bool EngineCoreServer::on_disconnect(sock_srv_t* server, int client) {
    return vys_on_disconnect(of(server).core_, client, kServerId) == VYS_ERROR_NO_ERROR;
}

void EngineCoreServer::on_data(sock_srv_t* server, int client, const uint8_t* data, size_t size) {
    vys_on_data(of(server).core_, client, kServerId, data, size);
}

// Clients that were marked for removal are cleared away here, on the server's own thread.
void EngineCoreServer::on_update(sock_srv_t* server) { vys_process_pending_disconnects(of(server).core_); }

size_t EngineCoreServer::send(void* self, int32_t client_id, uint32_t server_id, const void* data, size_t size) {
    auto* engine = static_cast<EngineCoreServer*>(self);
    // Held during the whole send, so the destructor cannot take the server away in the middle of
    // it. Once it has, the core's frames are dropped and 0 bytes are reported.
    std::lock_guard lock(engine->server_mutex_);
    if (server_id != kServerId || engine->server_ == nullptr) return 0;
    return sock_srv_send_to_client(engine->server_, client_id, data, size);
}

}  // namespace irvos::vys::testing
