// Test fixture: the engine's service core served on the run folder's service socket by the
// socket server, joined the way the engine joins them (server id 2; connections of modes 10001
// and 10002 to the core, others refused; the core's frames back through the socket server; the
// clean-up pass on every loop pass of the server), over the signed fake platform module.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "testing/fake_platform_module/module_folder.h"
#include "vys/src/service/tests/service_fixture.h"
#include "vys/src/sock_srv/sock_srv.h"

namespace irvos::vys::testing {

class EngineCoreServer {
public:
    static constexpr uint32_t kServerId = 2;

    EngineCoreServer();
    ~EngineCoreServer();
    EngineCoreServer(const EngineCoreServer&) = delete;
    EngineCoreServer& operator=(const EngineCoreServer&) = delete;

    // The core for `capacity` clients and its socket server; false with the reason otherwise.
    bool start(int32_t capacity, std::string* error);
    // Reports the device added (with the tracker emulator's default serial) and waits until the
    // core's device manager has it.
    bool add_device(const std::string& url);

    // From now on the server's connect callback waits this long before the core hears of the
    // connection, as a server thread that lost its processor there would (0: no wait).
    void set_connect_pause(std::chrono::milliseconds pause) { connect_pause_ = pause; }

    irvos::testing::FakeModuleControl& module() { return *module_; }
    ListenerCalls& listener_calls() { return listener_calls_; }
    FeatureHandlers& handlers() { return handlers_; }
    RecordingLog& log() { return log_; }
    vys_context_t* core() { return core_; }

private:
    static bool on_connect(sock_srv_t* server, int client, transport_mode_t mode, int pid);
    static bool on_disconnect(sock_srv_t* server, int client);
    static void on_data(sock_srv_t* server, int client, const uint8_t* data, size_t size);
    static void on_update(sock_srv_t* server);
    static size_t send(void* self, int32_t client_id, uint32_t server_id, const void* data, size_t size);

    irvos::testing::ModuleFolder folder_;
    std::unique_ptr<irvos::testing::FakeModuleControl> module_;
    std::string modules_path_;
    RecordingLog log_;
    ListenerCalls listener_calls_;
    FeatureHandlers handlers_;
    vys_event_listeners_t listeners_{};
    vys_feature_handlers_t handler_table_{};
    vys_data_sender_t sender_{};
    vys_custom_log_t custom_log_{};
    vys_context_t* core_ = nullptr;
    std::atomic<std::chrono::milliseconds> connect_pause_{std::chrono::milliseconds(0)};
    std::mutex server_mutex_;
    sock_srv_t* server_ = nullptr;  // server mutex
};

}  // namespace irvos::vys::testing
