// The socket server: its thread, which listens on the engine's service socket and hands the
// transport's events to the caller's callbacks, and the sends that other threads make.
#include "vys/src/sock_srv/sock_srv.h"

#include <atomic>
#include <memory>
#include <new>

#include "src/core/sif_lock.h"
#include "vys/src/engine_log/engine_log.h"

namespace {

constexpr const char kServiceUrl[] = "irvos-vysp://veyraservices";
constexpr size_t kTransportStorageSize = 262'144;
constexpr uint64_t kWaitTimeoutUs = 1'000'000;
constexpr vys_log_level_t kMaxTransportLogLevel = VYS_LOG_LEVEL_DEBUG;

}  // namespace

// Locks: `lock` guards the running flag. The thread's wait holds `wait_lock`; the receive pass
// (which accepts, greets and drops clients) and every send hold `send_lock`. A send therefore
// goes out while the thread waits, without waking it: sends and the wait only read the client
// slots. A send that finds its client gone keeps that lock, counts itself in `waiting_senders`,
// cancels the wait and takes `wait_lock` too before it drops the client, so a connection is
// never closed under the thread's wait and its slot cannot be handed to a new client meanwhile.
// Order: `send_lock` before `wait_lock`; the thread never holds both; `lock` is taken alone.
struct sock_srv_t {
    sock_srv_callbacks_t callbacks{};
    vys_custom_log_t log{};
    sif_context* sif = nullptr;
    sif_thread* thread = nullptr;
    sif_mutex* lock = nullptr;
    sif_mutex* send_lock = nullptr;
    sif_mutex* wait_lock = nullptr;
    transport_t* transport = nullptr;  // made by the thread, ended by sock_srv_destroy
    std::atomic<transport_t*> listening{nullptr};  // the transport once it listens
    std::atomic<int> waiting_senders{0};
    bool running = false;  // lock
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
    if (server->callbacks.connect_func == nullptr) return 1;
    return server->callbacks.connect_func(server, client, mode, pid) ? 1 : 0;
}

transport_callback_result_t sock_srv_disconnect_callback(int client, void* context) {
    auto* server = static_cast<sock_srv_t*>(context);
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
    {
        SifLock hold(server->wait_lock);
        // A sender that has a client to drop gets its turn as soon as this wait is done.
        const uint64_t timeout_us = server->waiting_senders.load() > 0 ? 0 : kWaitTimeoutUs;
        transport_t* transports[1] = {server->transport};
        const transport_error_t waited = transport_wait(transports, 1, timeout_us, nullptr);
        if (waited != TRANSPORT_ERROR_NO_ERROR && waited != TRANSPORT_ERROR_TIMED_OUT) return false;
    }
    // Also after a time-out: the receive accepts new connections and notices closed ones.
    SifLock hold(server->send_lock);
    return transport_receive(server->transport, size, data, client) == TRANSPORT_ERROR_NO_ERROR;
}

int sock_srv_update_thread_proc(sif_thread*, const char*, void* context) {
    auto* server = static_cast<sock_srv_t*>(context);
    if (listen(server) && running(server)) {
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
            if (server->callbacks.update_func != nullptr) server->callbacks.update_func(server);
            if (!running(server)) break;
        }
    }
    VYS_LOG_IN(server->log, VYS_LOG_LEVEL_INFO, "sock_srv_update_thread_proc", "sock_srv_update_thread_proc terminated");
    if (server->callbacks.terminated_func != nullptr) server->callbacks.terminated_func(server);
    return 0;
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
    server->sif = sif_context_create(3, 0, 1, nullptr, 0);
    if (server->sif == nullptr) {
        VYS_LOG(server->log, VYS_LOG_LEVEL_ERROR, "Failed to run socket server, unable to create sif context.");
        return false;
    }
    server->lock = sif_mutex_create(server->sif);
    server->send_lock = sif_mutex_create(server->sif);
    server->wait_lock = sif_mutex_create(server->sif);
    if (server->lock == nullptr || server->send_lock == nullptr || server->wait_lock == nullptr) {
        sif_mutex_destroy(server->lock);
        sif_mutex_destroy(server->send_lock);
        sif_mutex_destroy(server->wait_lock);
        server->lock = server->send_lock = server->wait_lock = nullptr;
        sif_context_destroy(server->sif);
        server->sif = nullptr;
        VYS_LOG(server->log, VYS_LOG_LEVEL_ERROR, "Failed to run socket server, unable to create sif context.");
        return false;
    }
    // The thread reads the flag only after this lock is released.
    sif_mutex_lock(server->lock);
    server->thread =
        sif_thread_create(server->sif, sock_srv_update_thread_proc, nullptr, "socket server update", server);
    if (server->thread == nullptr) {
        sif_mutex_unlock(server->lock);
        sif_mutex_destroy(server->lock);
        sif_mutex_destroy(server->send_lock);
        sif_mutex_destroy(server->wait_lock);
        server->lock = server->send_lock = server->wait_lock = nullptr;
        sif_context_destroy(server->sif);
        server->sif = nullptr;
        VYS_LOG(server->log, VYS_LOG_LEVEL_ERROR, "Failed to run socket server, unable to create thread.");
        return false;
    }
    VYS_LOG(server->log, VYS_LOG_LEVEL_INFO, "Started listening for socket connections!");
    server->running = true;
    sif_mutex_unlock(server->lock);
    return true;
}

extern "C" size_t sock_srv_send_to_client(sock_srv_t* server, int client, const void* data, size_t size) {
    if (server == nullptr || data == nullptr || size == 0) return 0;
    transport_t* transport = server->listening.load();
    if (transport == nullptr) return 0;
    transport_error_t sent = TRANSPORT_ERROR_NO_ERROR;
    {
        SifLock sending(server->send_lock);
        sent = transport_send_keeping_client(transport, data, size, client);
        if (sent == TRANSPORT_ERROR_CONNECTION_FAILED) {
            // The client has gone: out of the thread's wait first, then drop it here.
            server->waiting_senders.fetch_add(1);
            if (running(server)) transport_cancel_wait(transport);
            SifLock dropping(server->wait_lock);
            server->waiting_senders.fetch_sub(1);
            transport_disconnect_client(transport, client);
        }
    }
    return sent == TRANSPORT_ERROR_NO_ERROR ? size : 0;
}

extern "C" void sock_srv_destroy(sock_srv_t* server) {
    if (server == nullptr) return;
    std::unique_ptr<sock_srv_t> owned(server);
    if (server->lock != nullptr) stop_running(server);
    if (transport_t* transport = server->listening.load(); transport != nullptr) transport_cancel_wait(transport);
    if (server->thread != nullptr) sif_thread_join(server->thread);
    if (server->lock != nullptr) sif_mutex_destroy(server->lock);
    if (server->send_lock != nullptr) sif_mutex_destroy(server->send_lock);
    if (server->wait_lock != nullptr) sif_mutex_destroy(server->wait_lock);
    if (server->sif != nullptr) sif_context_destroy(server->sif);
    if (server->transport != nullptr) {
        transport_disconnect(server->transport);
        transport_destroy(server->transport);
    }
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
