// Joins the engine's application side to its service core: fills the core's callback tables,
// creates the one service core of the process, and owns the servers through which clients
// reach it, the socket server on the local service socket and the secure web-socket server.
// A client is named to the core by the pair (client id, server id); the web-socket server is
// server 1, the socket server 2 and, after each restart of its thread, the next number, so
// nothing addressed to a client of an ended server reaches the new one.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/settings/settings.h"
#include "vys/src/service/vys.h"
#include "vys/src/sock_srv/sock_srv.h"

class EngineBootstrapper : public std::enable_shared_from_this<EngineBootstrapper> {
public:
    static constexpr int32_t kClientCapacity = 4096;
    static constexpr uint32_t kWebSocketServerId = 1;
    static constexpr uint32_t kFirstSocketServerId = 2;

    // Fills the tables, creates the service core over `appDir`/platform_modules (a failure is
    // printed and the servers then refuse every client) and becomes the current bootstrapper.
    static std::shared_ptr<EngineBootstrapper> init(std::filesystem::path appDir);

    // Creates and runs the secure web-socket server with the certificate and key in
    // `appDir`/ssl. Once, on a worker thread.
    void startWebSocketServer();

    const std::filesystem::path& appDir() const { return appDir_; }
    const vys_custom_log_t& customLog() const { return customLog_; }

    explicit EngineBootstrapper(std::filesystem::path appDir);

private:
    std::filesystem::path appDir_;
    std::string platformModulesPath_;
    vys_custom_log_t customLog_{};
    vys_feature_handlers_t featureHandlers_{};
    vys_data_sender_t dataSender_{};
    vys_event_listeners_t eventListeners_{};
};

// Creates and runs the socket server with the current bootstrapper's log, once nothing but a
// socket stands at its path (what does is named once, and the path looked at again every
// second). Once, on a worker thread; afterwards the server is replaced whenever its thread ends.
void startSocketServer();

namespace irvos::engine {

// The port of the secure web socket.
inline constexpr settings::Setting kWebSocketPort{"web_socket_port", "IRVOS_WEB_SOCKET_PORT", "44059",
                                                  "TCP port of the engine's secure web socket (loopback peers only)"};
// The setting's value; 44059 when it is no port number.
int web_socket_port();

// The id of the socket server serving now (2, then 3, 4, ... after restarts).
uint32_t current_socket_server_id();
// The socket server serving now; null before it was started and while it is replaced.
sock_srv_t* current_socket_server();
// The service core, or null before init or when its creation failed.
vys_context_t* service_core();

}  // namespace irvos::engine
