// The secure web-socket server over libwebsockets. Lock: `ws_srv_t::mutex` guards the client
// table, the event queue, the context pointer and the run state; it is never held while the
// library writes or while a callback of the caller runs. The server binds and accepts itself
// (so that it can pause accepting when descriptors run out) and hands each connection to the
// library, which runs TLS, the upgrade and the web-socket frames.
#include "platform/ws_srv/ws_srv.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <libwebsockets.h>

#include "platform/ws_srv/peer_policy.h"
#include "platform/ws_srv/tls_files.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr size_t kGreetingSize = 8;
// Bytes received but not yet handed to data_func; a client that sends faster is closed.
constexpr size_t kMaxPendingInbound = 4u << 20;
// Bytes of messages waiting for a client's connection to take them; a client that falls further
// behind is closed.
constexpr size_t kMaxQueuedOutbound = 256u << 10;
constexpr int kGreetingTimeoutSeconds = 10;
constexpr auto kFirstBackoff = 100ms;
constexpr auto kMaxBackoff = 30s;
// A server that served this long before it failed starts again after the shortest pause.
constexpr auto kHealthyRun = 30s;
constexpr size_t kMaxOriginLength = 512;
// Out of descriptors (or memory), a pending connection stays in the listening socket's queue
// and the socket stays readable: accepting pauses instead of failing again at once, first for
// kFirstAcceptPauseMs, doubling while it keeps failing, up to kLongestAcceptPauseMs.
constexpr unsigned kFirstAcceptPauseMs = 50;
constexpr unsigned kLongestAcceptPauseMs = 1000;

// Failures of accept that say the process or the system is out of something, not the peer.
bool out_of_resources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// A listening TCP socket on `address` (an IPv4 or IPv6 literal) and `port`, or -1.
int listening_socket(const char* address, int port) {
    sockaddr_storage where{};
    socklen_t length = 0;
    auto* in = reinterpret_cast<sockaddr_in*>(&where);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&where);
    if (inet_pton(AF_INET, address, &in->sin_addr) == 1) {
        in->sin_family = AF_INET;
        in->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof *in;
    } else if (inet_pton(AF_INET6, address, &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof *in6;
    } else {
        return -1;
    }
    const int fd = socket(where.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (where.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&where), length) != 0 || listen(fd, SOMAXCONN) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int bound_port_of(int fd) {
    sockaddr_storage where{};
    socklen_t length = sizeof where;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length) != 0) return 0;
    if (where.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&where)->sin_port);
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&where)->sin6_port);
}

std::mutex g_log_mutex;
ws_srv_log_func_t g_log_func = nullptr;
void* g_log_context = nullptr;

void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char* format, ...) {
    char line[768];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard lock(g_log_mutex);
    if (g_log_func != nullptr) {
        g_log_func(g_log_context, line);
    } else {
        std::fprintf(stderr, "%s\n", line);
    }
}

void lws_emit(int level, const char* line) {
    std::string text(line != nullptr ? line : "");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    log_line("ws_srv: libwebsockets %s: %s", level == LLL_ERR ? "error" : "warning", text.c_str());
}

struct Outgoing {
    std::vector<unsigned char> bytes;  // LWS_PRE bytes of room, then the message
    size_t size() const { return bytes.size() - LWS_PRE; }
};

enum class Phase {
    greeting,   // waiting for the mode and process id
    reported,   // connected_func is being asked
    accepted,
    closing,    // refused, or closed by us; nothing more is taken or sent
};

struct Client {
    lws* wsi = nullptr;  // used on the service thread only
    Phase phase = Phase::greeting;
    std::vector<unsigned char> greeting;
    std::deque<Outgoing> out;
    size_t queued_outbound = 0;  // message bytes in `out`
    bool close_requested = false;
    bool send_before_close = false;  // what was queued before the close goes out first
    bool stalled = false;  // closed for taking no data: its socket may never turn writable again
    size_t pending_inbound = 0;
};

struct Event {
    enum class Kind { connected, data, disconnected } kind;
    int client = 0;
    uint32_t mode = 0;
    int pid = 0;
    std::vector<uint8_t> data;
};

struct Session {
    int id;
    bool live;
};

uint32_t read_le32(const unsigned char* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

struct ws_srv_t {
    explicit ws_srv_t(ws_srv_callbacks_t cb) : callbacks(cb) {}

    const ws_srv_callbacks_t callbacks;
    const irvos::ws_srv::OriginPolicy origins = irvos::ws_srv::OriginPolicy::from_settings();

    std::mutex mutex;
    std::condition_variable changed;  // events queued, stop, first start
    std::map<int, Client> clients;
    int next_id = 0;
    std::deque<Event> events;
    lws_context* context = nullptr;
    int bound_port = 0;
    bool started = false;
    bool stopping = false;
    bool service_done = false;
    std::optional<bool> first_attempt;

    int port = 0;
    std::string certificate, key;
    std::thread service_thread, callback_thread;

    int allocate_id() {
        while (clients.count(next_id) != 0) next_id = next_id == INT32_MAX ? 0 : next_id + 1;
        const int id = next_id;
        next_id = next_id == INT32_MAX ? 0 : next_id + 1;
        return id;
    }

    // Under the lock: wakes the service thread so that it looks at queued sends and closes.
    void wake_service() {
        if (context != nullptr) lws_cancel_service(context);
    }

    void fail_sends(Client& client) {
        client.out.clear();
        client.queued_outbound = 0;
    }

    // The listening sockets (service thread only): each is a descriptor of the library's loop,
    // so that the loop wakes for a pending connection, but this server accepts the connections
    // itself and hands them to the library.
    struct Listener {
        lws* wsi;
        int fd;
    };
    std::vector<Listener> listeners;
    unsigned accept_pause_ms = 0;  // 0: accepting; otherwise the current pause

    int on_lws(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len);
    bool listen_on(lws_vhost* vhost);
    const Listener* listener_of(lws* wsi) const;
    void accept_pending(lws_vhost* vhost, Listener listener);
    void pause_accepting(lws* wsi, int error);
    void resume_accepting();
    void serve();
    void deliver_events();
};

namespace {

int lws_callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    auto* server = static_cast<ws_srv_t*>(lws_context_user(lws_get_context(wsi)));
    if (server == nullptr) return lws_callback_http_dummy(wsi, reason, user, in, len);
    return server->on_lws(wsi, reason, user, in, len);
}

const lws_protocols kProtocols[] = {
    {"irvos-vysp", lws_callback, sizeof(Session), 65536, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

}  // namespace

int ws_srv_t::on_lws(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    auto* session = static_cast<Session*>(user);
    switch (reason) {
    // The listening sockets.
    case LWS_CALLBACK_RAW_RX_FILE: {
        if (const Listener* listener = listener_of(wsi)) accept_pending(lws_get_vhost(wsi), *listener);
        return 0;
    }
    case LWS_CALLBACK_TIMER: {
        // A pause is over: try again at once (which either resumes accepting or pauses longer).
        if (const Listener* listener = listener_of(wsi)) accept_pending(lws_get_vhost(wsi), *listener);
        return 0;
    }
    case LWS_CALLBACK_RAW_CLOSE_FILE: {
        listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                       [wsi](const Listener& each) { return each.wsi == wsi; }),
                        listeners.end());
        return 0;
    }
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION: {
        if (!irvos::ws_srv::peer_is_loopback(lws_get_socket_fd(wsi))) return 1;
        const int length = lws_hdr_total_length(wsi, WSI_TOKEN_ORIGIN);
        if (length <= 0) {
            // Browsers always send an Origin: this is a program, of whichever local account.
            if (origins.allows_missing_origin()) return 0;
            log_line("ws_srv: refused a connection without an Origin header");
            return 1;
        }
        if (static_cast<size_t>(length) >= kMaxOriginLength) {
            log_line("ws_srv: refused a page with an origin of %d characters", length);
            return 1;
        }
        char origin[kMaxOriginLength] = {};
        if (lws_hdr_copy(wsi, origin, sizeof origin, WSI_TOKEN_ORIGIN) < 0 || !origins.allows(origin)) {
            log_line("ws_srv: refused a page from origin %s", origin);
            return 1;
        }
        return 0;
    }
    case LWS_CALLBACK_ESTABLISHED: {
        std::lock_guard lock(mutex);
        const int id = allocate_id();
        clients[id].wsi = wsi;
        *session = {id, true};
        lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, kGreetingTimeoutSeconds);
        return 0;
    }
    case LWS_CALLBACK_RECEIVE: {
        if (!session->live) return -1;
        std::lock_guard lock(mutex);
        auto it = clients.find(session->id);
        if (it == clients.end()) return -1;
        Client& client = it->second;
        auto* bytes = static_cast<const unsigned char*>(in);
        if (client.phase == Phase::closing) return 0;
        // A violation closes the client from the writable callback, like every close of ours.
        auto close_client = [&] {
            client.phase = Phase::closing;
            client.close_requested = true;
            lws_callback_on_writable(wsi);
            return 0;
        };
        if (!lws_frame_is_binary(wsi)) {
            log_line("ws_srv: client %d sent a text message; closed", session->id);
            return close_client();
        }
        if (client.phase == Phase::greeting) {
            const size_t take = std::min(len, kGreetingSize - client.greeting.size());
            client.greeting.insert(client.greeting.end(), bytes, bytes + take);
            bytes += take;
            len -= take;
            if (client.greeting.size() < kGreetingSize) return 0;
            lws_set_timeout(wsi, NO_PENDING_TIMEOUT, 0);
            client.phase = Phase::reported;
            events.push_back({Event::Kind::connected, session->id, read_le32(client.greeting.data()),
                              static_cast<int>(read_le32(client.greeting.data() + 4)), {}});
            changed.notify_all();
        }
        if (len == 0) return 0;
        client.pending_inbound += len;
        if (client.pending_inbound > kMaxPendingInbound) {
            log_line("ws_srv: client %d sent more than %zu bytes ahead of the server; closed", session->id,
                     kMaxPendingInbound);
            return close_client();
        }
        events.push_back({Event::Kind::data, session->id, 0, 0, std::vector<uint8_t>(bytes, bytes + len)});
        changed.notify_all();
        return 0;
    }
    case LWS_CALLBACK_SERVER_WRITEABLE: {
        if (!session->live) return -1;
        Outgoing next;
        {
            std::lock_guard lock(mutex);
            auto it = clients.find(session->id);
            if (it == clients.end()) return -1;
            if (it->second.close_requested && (!it->second.send_before_close || it->second.out.empty())) return -1;
            if (it->second.out.empty()) return 0;
            next = std::move(it->second.out.front());
            it->second.out.pop_front();
            it->second.queued_outbound -= next.size();
        }
        const size_t size = next.size();
        const int written = lws_write(wsi, next.bytes.data() + LWS_PRE, size, LWS_WRITE_BINARY);
        if (written < 0 || static_cast<size_t>(written) != size) return -1;
        std::lock_guard lock(mutex);
        auto it = clients.find(session->id);
        if (it != clients.end() && (!it->second.out.empty() || it->second.close_requested)) {
            lws_callback_on_writable(wsi);
        }
        return 0;
    }
    case LWS_CALLBACK_EVENT_WAIT_CANCELLED: {
        std::lock_guard lock(mutex);
        for (auto& [id, client] : clients) {
            if (client.wsi != nullptr && client.stalled) {
                // A peer that reads nothing keeps its socket full, so a close from the writable
                // callback would wait for a write that never comes: drop it at once.
                lws_set_timeout(client.wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
            } else if (client.wsi != nullptr && (client.close_requested || !client.out.empty())) {
                lws_callback_on_writable(client.wsi);
            }
        }
        return 0;
    }
    case LWS_CALLBACK_CLOSED: {
        if (!session->live) return 0;
        session->live = false;
        std::lock_guard lock(mutex);
        auto it = clients.find(session->id);
        if (it == clients.end()) return 0;
        fail_sends(it->second);
        if (it->second.phase != Phase::greeting) {
            events.push_back({Event::Kind::disconnected, session->id, 0, 0, {}});
        }
        clients.erase(it);
        changed.notify_all();
        return 0;
    }
    default:
        return lws_callback_http_dummy(wsi, reason, user, in, len);
    }
}

const ws_srv_t::Listener* ws_srv_t::listener_of(lws* wsi) const {
    for (const Listener& listener : listeners) {
        if (listener.wsi == wsi) return &listener;
    }
    return nullptr;
}

// Binds the port on the loopback addresses and puts the listening sockets into the library's
// loop: 127.0.0.1, and ::1 on the same port where the machine has IPv6. False (nothing kept)
// when 127.0.0.1 cannot be served.
bool ws_srv_t::listen_on(lws_vhost* vhost) {
    const int v4 = listening_socket("127.0.0.1", port);
    if (v4 < 0) return false;
    const int served = bound_port_of(v4);
    const int v6 = listening_socket("::1", served);  // none without IPv6; 127.0.0.1 serves alone then
    for (const int fd : {v4, v6}) {
        if (fd < 0) continue;
        lws_sock_file_fd_type descriptor{};
        descriptor.filefd = fd;
        lws* wsi = lws_adopt_descriptor_vhost(vhost, LWS_ADOPT_RAW_FILE_DESC, descriptor, kProtocols[0].name, nullptr);
        if (wsi == nullptr) {
            close(fd);  // a descriptor adopted as no socket is not closed by the library when refused
            if (fd == v4) {
                if (v6 >= 0) close(v6);
                return false;
            }
            continue;
        }
        listeners.push_back({wsi, fd});
    }
    std::lock_guard lock(mutex);
    bound_port = served;
    return true;
}

// Accepts every connection waiting on the listening socket and hands it to the library. A peer
// outside the loopback interface is hung up on. Out of descriptors, accepting pauses.
void ws_srv_t::accept_pending(lws_vhost* vhost, Listener listener) {
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int connection =
            accept4(listener.fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            if (out_of_resources(error)) {
                pause_accepting(listener.wsi, error);
            } else {
                // Not short of anything: nothing pending, or one connection that failed (others
                // still pending wake the listener again once it is back in the loop).
                resume_accepting();
            }
            return;
        }
        resume_accepting();
        if (!irvos::ws_srv::is_loopback(reinterpret_cast<const sockaddr*>(&peer), length)) {
            log_line("ws_srv: refused a connection from a peer outside the loopback interface");
            close(connection);
            continue;
        }
        lws_sock_file_fd_type descriptor{};
        descriptor.sockfd = connection;
        // On failure the library has closed the connection.
        lws_adopt_descriptor_vhost(vhost, static_cast<lws_adoption_type>(LWS_ADOPT_SOCKET | LWS_ADOPT_HTTP |
                                                                          LWS_ADOPT_ALLOW_SSL),
                                   descriptor, nullptr, nullptr);
    }
}

// The listening sockets leave the loop until the pause is over (the timer on `wsi`); the first
// pause of a spell is said once.
void ws_srv_t::pause_accepting(lws* wsi, int error) {
    if (accept_pause_ms == 0) {
        char text[96];
        log_line("ws_srv: cannot accept (%s); new connections wait", strerror_r(error, text, sizeof text));
        accept_pause_ms = kFirstAcceptPauseMs;
    } else {
        accept_pause_ms = std::min(2 * accept_pause_ms, kLongestAcceptPauseMs);
    }
    for (const Listener& listener : listeners) lws_rx_flow_control(listener.wsi, 0);
    lws_set_timer_usecs(wsi, static_cast<lws_usec_t>(accept_pause_ms) * 1000);
}

void ws_srv_t::resume_accepting() {
    if (accept_pause_ms == 0) return;
    accept_pause_ms = 0;
    log_line("ws_srv: accepting new connections again");
    for (const Listener& listener : listeners) lws_rx_flow_control(listener.wsi, 1);
}

// The service thread. The library context is made once and its vhost and listening sockets
// added to it, so that a port that cannot be served costs a failed bind, not a context (the
// library does not free all of a context whose creation failed). When the port cannot be
// served, or the context stops serving, the next attempt follows after a pause that doubles up
// to kMaxBackoff.
void ws_srv_t::serve() {
    pthread_setname_np(pthread_self(), "ws server");
    auto backoff = std::chrono::milliseconds(kFirstBackoff);
    // Waits out the pause before the next attempt; false when the server is being stopped.
    auto pause = [this, &backoff](const char* what) {
        std::unique_lock lock(mutex);
        if (!first_attempt) first_attempt = false;
        changed.notify_all();
        if (stopping) return false;
        log_line("ws_srv: %s port %d; next attempt in %lld ms", what, port, static_cast<long long>(backoff.count()));
        changed.wait_for(lock, backoff, [this] { return stopping; });
        backoff = std::min<std::chrono::milliseconds>(backoff * 2, kMaxBackoff);
        return !stopping;
    };
    for (;;) {
        lws_context_creation_info info{};
        info.port = CONTEXT_PORT_NO_LISTEN;
        info.gid = static_cast<gid_t>(-1);
        info.uid = static_cast<uid_t>(-1);
        info.options = LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT | LWS_SERVER_OPTION_EXPLICIT_VHOSTS;
        info.user = this;
        lws_context* made = lws_create_context(&info);
        if (made == nullptr) {
            if (pause("cannot serve")) continue;
            break;
        }
        // The port is bound on the loopback addresses only, so that no other machine can even
        // connect (listen_on). The vhost itself listens on nothing: it serves the connections
        // this server accepts.
        lws_context_creation_info vhost_info{};
        vhost_info.port = CONTEXT_PORT_NO_LISTEN_SERVER;
        vhost_info.protocols = kProtocols;
        vhost_info.options = LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
        vhost_info.ssl_cert_filepath = certificate.c_str();
        vhost_info.ssl_private_key_filepath = key.c_str();
        vhost_info.alpn = "http/1.1";
        lws_vhost* vhost = nullptr;
        for (;;) {
            if (vhost == nullptr) vhost = lws_create_vhost(made, &vhost_info);
            if (vhost != nullptr && listen_on(vhost)) break;
            if (!pause("cannot serve")) {
                vhost = nullptr;
                break;
            }
        }
        bool stopped = vhost == nullptr;
        if (vhost != nullptr) {
            const auto since = Clock::now();
            {
                std::lock_guard lock(mutex);
                context = made;
                first_attempt = true;
                changed.notify_all();
            }
            for (;;) {
                {
                    std::lock_guard lock(mutex);
                    stopped = stopping;
                }
                if (stopped || lws_service(made, 0) < 0) break;
            }
            if (Clock::now() - since >= kHealthyRun) backoff = kFirstBackoff;
            std::lock_guard lock(mutex);
            context = nullptr;
            bound_port = 0;
        }
        lws_context_destroy(made);  // closes every connection (their disconnections are queued)
        listeners.clear();            // and the listening sockets
        accept_pause_ms = 0;
        {
            std::lock_guard lock(mutex);
            for (auto& [id, client] : clients) fail_sends(client);
            changed.notify_all();
        }
        if (stopped || !pause("stopped serving")) break;
    }
    std::lock_guard lock(mutex);
    if (!first_attempt) first_attempt = false;
    service_done = true;
    changed.notify_all();
}

// The callback thread: hands the events to the caller one at a time, in order. It alone knows
// which clients the caller accepted, so that a disconnection is reported exactly for those.
void ws_srv_t::deliver_events() {
    pthread_setname_np(pthread_self(), "ws callbacks");
    std::set<int> accepted;
    for (;;) {
        Event event;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [this] { return !events.empty() || service_done; });
            if (events.empty()) return;
            event = std::move(events.front());
            events.pop_front();
        }
        switch (event.kind) {
        case Event::Kind::connected: {
            const bool ok = callbacks.connected_func == nullptr ||
                            callbacks.connected_func(this, event.client, event.mode, event.pid);
            if (ok) accepted.insert(event.client);
            std::lock_guard lock(mutex);
            auto it = clients.find(event.client);
            if (it == clients.end()) break;  // gone meanwhile; its disconnection is queued
            if (ok) {
                it->second.phase = Phase::accepted;
                Outgoing greeting;
                greeting.bytes.resize(LWS_PRE + 4);
                const auto id = static_cast<uint32_t>(event.client);
                for (int i = 0; i < 4; ++i) greeting.bytes[LWS_PRE + i] = static_cast<unsigned char>(id >> (8 * i));
                it->second.queued_outbound += greeting.size();
                it->second.out.push_front(std::move(greeting));
            } else {
                log_line("ws_srv: client %d (mode %u) refused", event.client, event.mode);
                it->second.phase = Phase::closing;
                it->second.close_requested = true;
            }
            wake_service();
            break;
        }
        case Event::Kind::data: {
            const bool ok = accepted.count(event.client) == 0 || callbacks.data_func == nullptr ||
                            callbacks.data_func(this, event.client, event.data.data(), event.data.size());
            std::lock_guard lock(mutex);
            auto it = clients.find(event.client);
            if (it == clients.end()) break;
            it->second.pending_inbound -= std::min(it->second.pending_inbound, event.data.size());
            if (!ok) {
                // The answers data_func sent before it ended the client still reach it.
                it->second.phase = Phase::closing;
                it->second.close_requested = true;
                it->second.send_before_close = true;
                wake_service();
            }
            break;
        }
        case Event::Kind::disconnected:
            if (accepted.erase(event.client) != 0 && callbacks.disconnected_func != nullptr) {
                callbacks.disconnected_func(this, event.client);
            }
            break;
        }
    }
}

extern "C" {

ws_srv_error_t ws_srv_create(ws_srv_t** server, ws_srv_callbacks_t callbacks) {
    if (server == nullptr) return WS_SRV_ERROR_INVALID_PARAMETER;
    *server = nullptr;
    try {
        *server = new ws_srv_t(callbacks);
    } catch (...) {
        return WS_SRV_ERROR_ALLOCATION_FAILED;
    }
    return WS_SRV_ERROR_NO_ERROR;
}

ws_srv_error_t ws_srv_run(ws_srv_t* server, int port, const char* certificate_path, const char* key_path) {
    if (server == nullptr || certificate_path == nullptr || key_path == nullptr || port < 0 || port > 65535) {
        return WS_SRV_ERROR_INVALID_PARAMETER;
    }
    try {
        {
            std::lock_guard lock(server->mutex);
            if (server->started) return WS_SRV_ERROR_ALREADY_RUNNING;
            server->started = true;
        }
        const auto tls = irvos::ws_srv::ensure_tls_files(certificate_path, key_path);
        if (!tls.ok) {
            log_line("ws_srv: %s", tls.error.c_str());
            std::lock_guard lock(server->mutex);
            server->started = false;
            return WS_SRV_ERROR_TLS_FILES;
        }
        if (tls.key_generated) log_line("ws_srv: generated the private key %s", key_path);
        if (tls.certificate_generated) log_line("ws_srv: made the self-signed certificate %s", certificate_path);

        static std::once_flag lws_logging;
        std::call_once(lws_logging, [] { lws_set_log_level(LLL_ERR, lws_emit); });

        server->port = port;
        server->certificate = certificate_path;
        server->key = key_path;
        server->callback_thread = std::thread([server] { server->deliver_events(); });
        server->service_thread = std::thread([server] { server->serve(); });
        std::unique_lock lock(server->mutex);
        server->changed.wait(lock, [server] { return server->first_attempt.has_value(); });
        return *server->first_attempt ? WS_SRV_ERROR_NO_ERROR : WS_SRV_ERROR_LISTEN;
    } catch (...) {
        return WS_SRV_ERROR_ALLOCATION_FAILED;
    }
}

size_t ws_srv_send_to_client(ws_srv_t* server, int client, const void* data, size_t size) {
    if (server == nullptr || data == nullptr || size == 0) return 0;
    try {
        Outgoing message;
        message.bytes.resize(LWS_PRE + size);
        std::memcpy(message.bytes.data() + LWS_PRE, data, size);
        std::lock_guard lock(server->mutex);
        auto it = server->clients.find(client);
        if (it == server->clients.end() || it->second.phase != Phase::accepted || server->context == nullptr) {
            return 0;
        }
        Client& receiver = it->second;
        if (receiver.queued_outbound + size > kMaxQueuedOutbound) {
            // The client takes no data: it goes, the sender and the other clients never wait for it.
            log_line("ws_srv: client %d takes no data (%zu bytes wait); closed", client, receiver.queued_outbound);
            server->fail_sends(receiver);
            receiver.close_requested = true;
            receiver.stalled = true;
            receiver.phase = Phase::closing;
            server->wake_service();
            return 0;
        }
        receiver.queued_outbound += size;
        receiver.out.push_back(std::move(message));
        server->wake_service();
        return size;
    } catch (...) {
        return 0;
    }
}

int ws_srv_port(ws_srv_t* server) {
    if (server == nullptr) return 0;
    std::lock_guard lock(server->mutex);
    return server->bound_port;
}

void* ws_srv_user_data(ws_srv_t* server) { return server != nullptr ? server->callbacks.user_data : nullptr; }

void ws_srv_destroy(ws_srv_t* server) {
    if (server == nullptr) return;
    {
        std::lock_guard lock(server->mutex);
        server->stopping = true;
        server->wake_service();
        server->changed.notify_all();
    }
    if (server->service_thread.joinable()) server->service_thread.join();
    {
        std::lock_guard lock(server->mutex);
        server->service_done = true;
        server->changed.notify_all();
    }
    if (server->callback_thread.joinable()) server->callback_thread.join();
    delete server;
}

void ws_srv_set_log(ws_srv_log_func_t func, void* context) {
    std::lock_guard lock(g_log_mutex);
    g_log_func = func;
    g_log_context = context;
}

}  // extern "C"
