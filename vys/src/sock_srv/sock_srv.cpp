// The socket server: its thread, which listens on the engine's service socket and hands the
// transport's events to the caller's callbacks, and the sends that other threads make.
#include "vys/src/sock_srv/sock_srv.h"

#include <atomic>
#include <memory>
#include <new>

#include "src/core/sif_lock.h"
#include "vys/src/engine_log/engine_log.h"
#include "vys/src/sock_srv/output_queues.h"

namespace {

constexpr const char kServiceUrl[] = "irvos-vysp://veyraservices";
constexpr size_t kTransportStorageSize = 262'144;
constexpr uint64_t kWaitTimeoutUs = 1'000'000;
constexpr vys_log_level_t kMaxTransportLogLevel = VYS_LOG_LEVEL_DEBUG;
// Bytes a client's queue may hold beyond what its socket took; a client that falls further
// behind is dropped.
constexpr size_t kMaxQueuedBytes = 256 * 1024;

}  // namespace

// Threads: the server's own thread ("socket server update") makes the transport and alone calls
// into it: it waits, accepts, receives and closes connections. Sends go through `output`, which
// writes to the clients' sockets without waiting and never calls into the transport; a client
// it gives up on is disconnected by the server's thread (woken with transport_cancel_wait).
// `lock` guards the running flag.
struct sock_srv_t {
    sock_srv_callbacks_t callbacks{};
    vys_custom_log_t log{};
    sif_context* sif = nullptr;
    sif_thread* thread = nullptr;
    sif_mutex* lock = nullptr;
    transport_t* transport = nullptr;  // made by the thread, ended by sock_srv_destroy
    std::atomic<transport_t*> listening{nullptr};  // the transport once it listens
    bool running = false;  // lock
    std::unique_ptr<irvos::vys::OutputQueues> output;
    std::unique_ptr<unsigned char[]> transport_storage;
};

namespace {

using irvos::core::SifLock;

bool running(sock_srv_t* server) {
    SifLock hold(server->lock);
    return server->running;
}

void stop_running(sock_srv_t* server) {
    SifLock hold(server->lock);
    server->running = false;
}

void sock_srv_transport_log(void* context, transport_log_level_t level, const char* text) {
    auto* server = static_cast<sock_srv_t*>(context);
    if (server->log.log_func == nullptr) return;
    const auto capped = static_cast<vys_log_level_t>(level) > kMaxTransportLogLevel
                            ? kMaxTransportLogLevel
                            : static_cast<vys_log_level_t>(level);
    server->log.log_func(server->log.log_context, capped, text);
}

transport_callback_result_t sock_srv_connect_callback(int client, transport_mode_t mode, int pid, void* context) {
    auto* server = static_cast<sock_srv_t*>(context);
    // Open for sends before the owner hears of the client: it may answer at once.
    server->output->open(client, transport_client_socket(server->transport, client));
    if (server->callbacks.connect_func == nullptr) return 1;
    return server->callbacks.connect_func(server, client, mode, pid) ? 1 : 0;
}

transport_callback_result_t sock_srv_disconnect_callback(int client, void* context) {
    auto* server = static_cast<sock_srv_t*>(context);
    server->output->close(client);
    if (server->callbacks.disconnect_func == nullptr) return 1;
    return server->callbacks.disconnect_func(server, client) ? 1 : 0;
}

// Creates the listening transport; false when it cannot listen.
bool listen(sock_srv_t* server) {
    if (transport_create(&server->transport, server->transport_storage.get(), kTransportStorageSize, kServiceUrl,
                         sock_srv_transport_log, server) != TRANSPORT_ERROR_NO_ERROR) {
        server->transport = nullptr;
        return false;
    }
    if (transport_listen(server->transport, sock_srv_connect_callback, sock_srv_disconnect_callback, server) !=
        TRANSPORT_ERROR_NO_ERROR) {
        return false;
    }
    server->listening.store(server->transport);
    return true;
}

// One wait and one receive; false when the transport failed.
bool receive(sock_srv_t* server, int* client, const uint8_t** data, size_t* size) {
    transport_t* transports[1] = {server->transport};
    const transport_error_t waited = transport_wait(transports, 1, kWaitTimeoutUs, nullptr);
    if (waited != TRANSPORT_ERROR_NO_ERROR && waited != TRANSPORT_ERROR_TIMED_OUT) return false;
    // Also after a time-out: the receive accepts new connections and notices closed ones.
    return transport_receive(server->transport, size, data, client) == TRANSPORT_ERROR_NO_ERROR;
}

// Disconnects the clients the sends gave up on or the owner asked to drop.
void drop_clients(sock_srv_t* server) {
    for (int client : server->output->take_drops()) transport_disconnect_client(server->transport, client);
}

int sock_srv_update_thread_proc(sif_thread*, const char*, void* context) {
    auto* server = static_cast<sock_srv_t*>(context);
    // The writer starts here, so that a failure to start it (out of descriptors) ends this
    // thread, and the server is replaced, like one that cannot listen.
    if (server->output->start() && listen(server) && running(server)) {
        for (;;) {
            int client = -1;
            const uint8_t* data = nullptr;
            size_t size = 0;
            if (!receive(server, &client, &data, &size)) {
                stop_running(server);
                break;
            }
            if (!running(server)) break;
            if (server->callbacks.data_func != nullptr && client != -1) {
                server->callbacks.data_func(server, client, data, size);
            }
            if (!running(server)) break;
            // The pass's disconnections come before its update, so that an owner that ends a
            // client's records there has ended them before the next pass's accept can give the
            // client's index to a new connection: a frame meant for the old client can never
            // reach the new one.
            drop_clients(server);
            if (server->callbacks.update_func != nullptr) server->callbacks.update_func(server);
            if (!running(server)) break;
        }
    }
    VYS_LOG_IN(server->log, VYS_LOG_LEVEL_INFO, "sock_srv_update_thread_proc", "sock_srv_update_thread_proc terminated");
    if (server->callbacks.terminated_func != nullptr) server->callbacks.terminated_func(server);
    return 0;
}

void release_run_parts(sock_srv_t* server) {
    if (server->lock != nullptr) sif_mutex_destroy(server->lock);
    server->lock = nullptr;
    if (server->sif != nullptr) sif_context_destroy(server->sif);
    server->sif = nullptr;
    server->output.reset();
}

}  // namespace

extern "C" bool sock_srv_create(sock_srv_t** server, const vys_custom_log_t* log, sock_srv_callbacks_t callbacks) {
    if (server == nullptr) return false;
    *server = nullptr;
    std::unique_ptr<sock_srv_t> made;
    try {
        made = std::make_unique<sock_srv_t>();
        made->transport_storage = std::make_unique<unsigned char[]>(kTransportStorageSize);
    } catch (const std::bad_alloc&) {
        return false;
    }
    made->callbacks = callbacks;
    if (log != nullptr) made->log = *log;
    *server = made.release();
    return true;
}

extern "C" bool sock_srv_run(sock_srv_t* server) {
    if (server == nullptr) return false;
    server->sif = sif_context_create(1, 0, 1, nullptr, 0);
    if (server->sif != nullptr) server->lock = sif_mutex_create(server->sif);
    try {
        server->output = std::make_unique<irvos::vys::OutputQueues>(kMaxQueuedBytes, server->log, [server] {
            if (transport_t* transport = server->listening.load()) transport_cancel_wait(transport);
        });
    } catch (const std::bad_alloc&) {
    }
    if (server->lock == nullptr || server->output == nullptr) {
        release_run_parts(server);
        VYS_LOG(server->log, VYS_LOG_LEVEL_ERROR, "Failed to run socket server, unable to create sif context.");
        return false;
    }
    // The thread reads the flag only after this lock is released.
    sif_mutex_lock(server->lock);
    server->thread =
        sif_thread_create(server->sif, sock_srv_update_thread_proc, nullptr, "socket server update", server);
    if (server->thread == nullptr) {
        sif_mutex_unlock(server->lock);
        release_run_parts(server);
        VYS_LOG(server->log, VYS_LOG_LEVEL_ERROR, "Failed to run socket server, unable to create thread.");
        return false;
    }
    VYS_LOG(server->log, VYS_LOG_LEVEL_INFO, "Started listening for socket connections!");
    server->running = true;
    sif_mutex_unlock(server->lock);
    return true;
}

extern "C" size_t sock_srv_send_to_client(sock_srv_t* server, int client, const void* data, size_t size) {
    if (server == nullptr || data == nullptr || size == 0 || server->output == nullptr) return 0;
    return server->output->send(client, data, size);
}

extern "C" void sock_srv_disconnect_client(sock_srv_t* server, int client) {
    if (server != nullptr && server->output != nullptr) server->output->drop(client);
}

extern "C" void sock_srv_destroy(sock_srv_t* server) {
    if (server == nullptr) return;
    std::unique_ptr<sock_srv_t> owned(server);
    if (server->lock != nullptr) stop_running(server);
    if (transport_t* transport = server->listening.load(); transport != nullptr) transport_cancel_wait(transport);
    if (server->thread != nullptr) sif_thread_join(server->thread);
    if (server->output != nullptr) server->output->stop();
    if (server->transport != nullptr) {
        transport_disconnect(server->transport);  // reports every client's disconnection
        transport_destroy(server->transport);
    }
    release_run_parts(server);
}

extern "C" void sock_srv_stop(sock_srv_t* server) {
    if (server == nullptr || server->lock == nullptr) return;
    stop_running(server);
}

extern "C" bool sock_srv_is_running(sock_srv_t* server) {
    if (server == nullptr || server->lock == nullptr) return false;
    return running(server);
}

extern "C" void* sock_srv_user_data(sock_srv_t* server) { return server != nullptr ? server->callbacks.user_data : nullptr; }
