#include "engine_app/engine_bootstrapper.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "engine_app/engine_output.h"
#include "engine_app/feature_handlers.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/timer.h"
#include "platform/paths/paths.h"
#include "platform/settings/settings.h"
#include "platform/ws_srv/ws_srv.h"
#include "vys/src/service/internal/service_core_types.h"
#include "vys/src/sock_srv/sock_srv.h"

using irvos::engine::print_line;

namespace {

using Clock = std::chrono::steady_clock;

// A server that ran at least this long is replaced at once when its thread ends; one that ended
// sooner is replaced after a pause that doubles up to the maximum, so a socket that cannot be
// made does not spin the engine.
constexpr Clock::duration kStableRun = std::chrono::seconds(5);
constexpr Clock::duration kFirstPause = std::chrono::milliseconds(100);
constexpr Clock::duration kLongestPause = std::chrono::seconds(10);
// How often the service socket's path is looked at while something else holds it.
constexpr Clock::duration kObstacleCheck = std::chrono::seconds(1);
constexpr const char kServiceSocketName[] = "veyraservices";

struct ProcessState {
    std::atomic<vys_context_t*> core{nullptr};
    std::mutex bootstrapper_mutex;
    std::shared_ptr<EngineBootstrapper> current;  // guarded by bootstrapper_mutex

    std::atomic<ws_srv_t*> web_socket_server{nullptr};
    // Web-socket sends take turns here, apart from the send lock. No send waits for a peer:
    // each server queues what a client's connection has not taken yet.
    std::mutex web_socket_send_mutex;
    std::atomic<sock_srv_t*> socket_server{nullptr};
    std::atomic<uint32_t> socket_server_id{EngineBootstrapper::kFirstSocketServerId};
    // The socket server being replaced, while it reports its clients' disconnections.
    std::atomic<sock_srv_t*> retiring_socket_server{nullptr};
    std::atomic<uint32_t> retiring_socket_server_id{0};
    uint32_t restart_counter = EngineBootstrapper::kFirstSocketServerId;  // restart queue only
    Clock::time_point socket_server_started{};                            // restart queue only
    Clock::duration restart_pause{0};                                     // restart queue only
    // What was said to stand at the service socket's path; empty while nothing does.
    std::string socket_path_obstacle;  // restart queue, and the first start before it

    // Every clean-up pass of the core's ended clients holds this lock, so that a pass returns only
    // once every client ended before it is gone, even one another thread's pass took up: the socket
    // server gives a connection's index to a new one only after such a pass. It is taken before the
    // core's client locks and never under the send lock (a sample on its way to a client holds the
    // client while it waits for the send lock).
    std::mutex cleanup_mutex;

    // Every send, and the replacement of the socket server, hold this lock: a send never meets
    // a server being replaced, and the caller waits until its bytes were handed over. It is
    // taken after the core's client locks and before the socket server's socket lock.
    std::mutex send_mutex;
    // Restarts wait their pause here, never on a server's thread.
    irvos::dispatch::Queue restart_queue = irvos::dispatch::make_serial_queue("com.irvos.engineBootstrapper");
};

ProcessState& state() {
    static ProcessState* const process = new ProcessState();  // used by server threads until the end
    return *process;
}

std::shared_ptr<EngineBootstrapper> current_bootstrapper() {
    std::lock_guard lock(state().bootstrapper_mutex);
    return state().current;
}

void engineLog(void*, vys_log_level_t, const char* message) {
    if (message != nullptr) print_line(message);
}

void streamSubscribed(uint32_t, vys_stream_t stream, void*) {
    print_line("Subscribed to stream " + std::to_string(stream));
}

void streamUnsubscribed(uint32_t, vys_stream_t stream, void*) {
    print_line("Unsubscribed from stream " + std::to_string(stream));
}

int32_t serverIdFor(const void* server) {
    if (server != nullptr && server == static_cast<const void*>(state().web_socket_server.load())) {
        return static_cast<int32_t>(EngineBootstrapper::kWebSocketServerId);
    }
    if (server != nullptr && server == state().socket_server.load()) {
        return static_cast<int32_t>(state().socket_server_id.load());
    }
    if (server != nullptr && server == state().retiring_socket_server.load()) {
        return static_cast<int32_t>(state().retiring_socket_server_id.load());
    }
    print_line("Unknown server Id");
    return -1;
}

bool internalClientConnected(const void* server, int client, transport_mode_t mode, int pid) {
    const int32_t server_id = serverIdFor(server);
    if (server_id < 0) return false;
    vys_context_t* core = state().core.load();
    vys_error_t result = VYS_ERROR_INVALID_PARAMETER;
    if (mode == TRANSPORT_MODE_SERVICE_SUBSCRIPTIONS) {
        result = vys_on_subscription_connect(core, client, static_cast<uint32_t>(server_id));
    } else if (mode == TRANSPORT_MODE_SERVICE_COMMANDS) {
        result = vys_on_command_connect(core, client, static_cast<uint32_t>(server_id), static_cast<uint32_t>(pid));
    }
    if (result == VYS_ERROR_NO_ERROR) {
        print_line("Client " + std::to_string(client) + " connected for server " + std::to_string(server_id));
        return true;
    }
    print_line("Error " + std::to_string(result) + " in internalClientConnected for server " +
               std::to_string(server_id));
    return false;
}

// Ends the clients whose disconnections the core has queued: their subscriptions are undone and
// their records freed.
void cleanUpEndedClients() {
    vys_context_t* core = state().core.load();
    if (core == nullptr) return;
    std::lock_guard lock(state().cleanup_mutex);
    vys_process_pending_disconnects(core);
}

bool internalClientDisconnected(const void* server, int client) {
    const int32_t server_id = serverIdFor(server);
    if (server_id < 0) return false;
    const vys_error_t result = vys_on_disconnect(state().core.load(), client, static_cast<uint32_t>(server_id));
    if (result != VYS_ERROR_NO_ERROR) {
        print_line("Error " + std::to_string(result) + " in internalClientDisconnected for server " +
                   std::to_string(server_id));
        return false;
    }
    // The web socket runs no passes of its own: its clients are ended at once, not at the socket
    // server's next pass, so nothing more is sent to a page that left.
    if (server_id == static_cast<int32_t>(EngineBootstrapper::kWebSocketServerId)) cleanUpEndedClients();
    print_line("Client " + std::to_string(client) + " disconnected for server " + std::to_string(server_id));
    return true;
}

bool internalClientDataReceived(const void* server, int client, const uint8_t* data, size_t size) {
    if (data == nullptr) return false;
    const int32_t server_id = serverIdFor(server);
    if (server_id < 0) return false;
    vys_context_t* core = state().core.load();
    const vys_error_t result = vys_on_data(core, client, static_cast<uint32_t>(server_id), data, size);
    if (result != VYS_ERROR_NO_ERROR) {
        print_line("Error " + std::to_string(result) + " from vys_on_data");
        return false;
    }
    // A request may end its client without an error: an initialize the core refused is answered,
    // and the client goes. Its connection is closed then, like that of every ended client.
    return irvos::vys::serves_command_client(core, client, static_cast<uint32_t>(server_id));
}

// The count is what the library took: a client that is gone or stalled counts 0, so the core
// sees the failure.
size_t sendToWebSocketClient(const void* data, int32_t client_id, size_t size) {
    ws_srv_t* server = state().web_socket_server.load();
    if (server == nullptr) return 0;
    std::lock_guard lock(state().web_socket_send_mutex);
    return ws_srv_send_to_client(server, client_id, data, size);
}

size_t routeDataToClient(uint32_t server_id, const void* data, int32_t client_id, size_t size) {
    if (server_id == state().socket_server_id.load()) {
        sock_srv_t* server = state().socket_server.load();
        return server == nullptr ? 0 : sock_srv_send_to_client(server, client_id, data, size);
    }
    print_line("Unknown server id");
    return 0;
}

size_t sendDataToClient(void*, int32_t client_id, uint32_t server_id, const void* data, size_t size) {
    if (data == nullptr) return 0;
    if (server_id == EngineBootstrapper::kWebSocketServerId) return sendToWebSocketClient(data, client_id, size);
    std::lock_guard lock(state().send_mutex);
    return routeDataToClient(server_id, data, client_id, size);
}

// The socket server's callbacks. A connection whose client the core ended (bytes that are no
// frame, a request it does not serve, data for a client it no longer has, an initialize it
// refused) is closed, as the web-socket server closes one whose data callback answers false.
void socketData(sock_srv_t* server, int client, const uint8_t* data, size_t size) {
    if (!internalClientDataReceived(server, client, data, size)) sock_srv_disconnect_client(server, client);
}
bool socketConnect(sock_srv_t* server, int client, transport_mode_t mode, int pid) {
    return internalClientConnected(server, client, mode, pid);
}
bool socketDisconnect(sock_srv_t* server, int client) { return internalClientDisconnected(server, client); }

// The web-socket server's callbacks.
bool webSocketData(ws_srv_t* server, int client, const uint8_t* data, size_t size) {
    return internalClientDataReceived(server, client, data, size);
}
bool webSocketConnected(ws_srv_t* server, int client, uint32_t mode, int pid) {
    return internalClientConnected(server, client, static_cast<transport_mode_t>(mode), pid);
}
bool webSocketDisconnected(ws_srv_t* server, int client) { return internalClientDisconnected(server, client); }

void webSocketLog(void*, const char* line) {
    if (line != nullptr) print_line(line);
}

void socketServerUpdate(sock_srv_t*) { cleanUpEndedClients(); }

void socketServerTerminated(sock_srv_t*);

// Makes and runs a socket server; the caller holds the send lock (or no server exists yet).
void createAndRunSocketServer() {
    std::shared_ptr<EngineBootstrapper> bootstrapper = current_bootstrapper();
    const vys_custom_log_t* log = bootstrapper != nullptr ? &bootstrapper->customLog() : nullptr;
    sock_srv_callbacks_t callbacks{};
    callbacks.data_func = socketData;
    callbacks.connect_func = socketConnect;
    callbacks.disconnect_func = socketDisconnect;
    callbacks.update_func = socketServerUpdate;
    callbacks.terminated_func = socketServerTerminated;
    sock_srv_t* server = nullptr;
    sock_srv_create(&server, log, callbacks);
    state().socket_server.store(server);
    state().socket_server_started = Clock::now();
    if (server != nullptr) sock_srv_run(server);
}

// What stands at the service socket's path that listening would not replace: its description,
// or nothing when the path is free or holds a socket (one left by an earlier run, which listening
// replaces). A path that cannot be looked at counts as free: listening then fails and says so.
std::string service_socket_obstacle(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || S_ISSOCK(info.st_mode)) return {};
    if (S_ISLNK(info.st_mode)) return "a symbolic link";
    if (S_ISFIFO(info.st_mode)) return "a FIFO";
    if (S_ISDIR(info.st_mode)) return "a folder";
    if (info.st_nlink > 1) return "a hard link (a file of " + std::to_string(info.st_nlink) + " names)";
    if (S_ISREG(info.st_mode)) return "a regular file";
    return "a device file";
}

// Makes and runs the socket server once nothing but a socket holds its path. Anything else there
// is not the engine's to remove: what it is is said once, and the path is looked at again every
// second, quietly, until it is free; then the engine says so and listens.
void startSocketServerWhenItsPathIsFree() {
    ProcessState& process = state();
    const std::filesystem::path path = irvos::paths::service_socket_dir() / kServiceSocketName;
    const std::string obstacle = service_socket_obstacle(path);
    if (!obstacle.empty()) {
        if (obstacle != process.socket_path_obstacle) {
            print_line("The service socket " + path.string() + " cannot be made: " + obstacle +
                       " is in the way. It is left alone; the engine listens once it is gone.");
        }
        process.socket_path_obstacle = obstacle;
        // No socket server runs its passes meanwhile: what the core queued for clean-up is
        // cleaned up here as well.
        cleanUpEndedClients();
        irvos::dispatch::after(kObstacleCheck, process.restart_queue, startSocketServerWhenItsPathIsFree);
        return;
    }
    if (!process.socket_path_obstacle.empty()) {
        print_line("The service socket " + path.string() + " is no longer in the way; listening.");
        process.socket_path_obstacle.clear();
    }
    std::lock_guard lock(process.send_mutex);
    createAndRunSocketServer();
}

void restartSocketServer() {
    ProcessState& process = state();
    {
        std::lock_guard lock(process.send_mutex);
        if (sock_srv_t* old = process.socket_server.exchange(nullptr)) {
            // Its clients' disconnections reach the core under its id.
            process.retiring_socket_server_id.store(process.socket_server_id.load());
            process.retiring_socket_server.store(old);
            sock_srv_destroy(old);
            process.retiring_socket_server.store(nullptr);
        }
    }
    // They are cleaned up now, as the replacement may never run a pass, and outside the send
    // lock: a sample on its way to one of them holds that client while it waits for the lock, and
    // the clean-up waits for the client.
    cleanUpEndedClients();
    {
        std::lock_guard lock(process.send_mutex);
        process.restart_counter += 1;
        process.socket_server_id.store(process.restart_counter);
    }
    startSocketServerWhenItsPathIsFree();
}

void socketServerTerminated(sock_srv_t*) {
    // Runs on the ending server's thread, which must not wait for its own replacement.
    state().restart_queue.async([] {
        ProcessState& process = state();
        const bool stable = Clock::now() - process.socket_server_started >= kStableRun;
        process.restart_pause = stable ? Clock::duration{0}
                                       : std::min(kLongestPause, std::max(kFirstPause, 2 * process.restart_pause));
        if (process.restart_pause == Clock::duration{0}) {
            restartSocketServer();
        } else {
            irvos::dispatch::after(process.restart_pause, process.restart_queue, restartSocketServer);
        }
    });
}

}  // namespace

EngineBootstrapper::EngineBootstrapper(std::filesystem::path appDir) : appDir_(std::move(appDir)) {}

std::shared_ptr<EngineBootstrapper> EngineBootstrapper::init(std::filesystem::path appDir) {
    auto bootstrapper = std::make_shared<EngineBootstrapper>(std::move(appDir));
    EngineBootstrapper& b = *bootstrapper;
    b.customLog_ = {engineLog, nullptr};
    b.featureHandlers_.get_display_info = {irvos::engine::getDisplayInfo, nullptr};
    b.featureHandlers_.launch_config_tool = {irvos::engine::launchConfigTool, nullptr};
    b.featureHandlers_.profiles = {irvos::engine::listProfiles, irvos::engine::getCurrentProfile,
                                   irvos::engine::setCurrentProfile, nullptr};
    b.featureHandlers_.get_display_info2 = {irvos::engine::getDisplayInfo2, nullptr};
    b.featureHandlers_.fw_upgrade = {nullptr, nullptr, nullptr};
    b.dataSender_ = {sendDataToClient, nullptr};
    b.eventListeners_ = {nullptr, nullptr, nullptr, nullptr, streamSubscribed, nullptr, streamUnsubscribed, nullptr};
    b.platformModulesPath_ = (b.appDir_ / "platform_modules").string();

    vys_context_t* core = nullptr;
    const vys_error_t result = vys_context_create(&core, kClientCapacity, &b.eventListeners_, &b.featureHandlers_,
                                                  &b.customLog_, &b.dataSender_, b.platformModulesPath_.c_str());
    if (result != VYS_ERROR_NO_ERROR) {
        print_line("Error creating service core: " + std::to_string(result));
        core = nullptr;
    }
    state().core.store(core);
    irvos::engine::set_known_device_check([](const char* url) {
        vys_context_t* known = state().core.load();
        return known != nullptr && devmgr_device_exists(known->devmgr, url);
    });
    {
        std::lock_guard lock(state().bootstrapper_mutex);
        state().current = bootstrapper;
    }
    return bootstrapper;
}

void EngineBootstrapper::startWebSocketServer() {
    ws_srv_set_log(webSocketLog, nullptr);
    ws_srv_callbacks_t callbacks{};
    callbacks.data_func = webSocketData;
    callbacks.connected_func = webSocketConnected;
    callbacks.disconnected_func = webSocketDisconnected;
    ws_srv_t* server = nullptr;
    // The handle is in place before any client can be reported.
    if (ws_srv_create(&server, callbacks) != WS_SRV_ERROR_NO_ERROR) return;
    state().web_socket_server.store(server);
    const std::string certificate = (appDir_ / "ssl" / "cert.pem").string();
    const std::string key = (appDir_ / "ssl" / "key.pem").string();
    ws_srv_run(server, irvos::engine::web_socket_port(), certificate.c_str(), key.c_str());
}

void startSocketServer() { startSocketServerWhenItsPathIsFree(); }

namespace irvos::engine {

uint32_t current_socket_server_id() { return state().socket_server_id.load(); }
sock_srv_t* current_socket_server() { return state().socket_server.load(); }

int web_socket_port() {
    const std::string text = settings::value(kWebSocketPort);
    char* end = nullptr;
    const long port = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0' && port >= 0 && port <= 65535 ? static_cast<int>(port) : 44059;
}
vys_context_t* service_core() { return state().core.load(); }

}  // namespace irvos::engine
