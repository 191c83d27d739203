/*
 * Runs a web-socket client on a service thread of its own while the test thread talks to it
 * through queues. The constructor starts the connection and the thread, whose loop delivers the
 * library's events to on_event. That method moves queued messages to the socket and collects
 * received ones, and each change of state or arrival wakes the waiting calls. One mutex guards the
 * flags and queues shared by the two threads.
 */
#include "platform/ws_srv/tests/ws_test_client.h"

#include <cstring>

#include <libwebsockets.h>

namespace irvos::ws_srv::testing {

// The context's user pointer, set in the constructor, leads from the C callback back to the
// object; without it the library's dummy handler takes the event.
int WsTestClient::callback(lws* wsi, int reason, void* user, void* in, size_t len) {
    auto* self = static_cast<WsTestClient*>(lws_context_user(lws_get_context(wsi)));
    if (self == nullptr) return lws_callback_http_dummy(wsi, static_cast<lws_callback_reasons>(reason), user, in, len);
    return self->on_event(wsi, reason, in, len);
}

namespace {
int client_callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    return WsTestClient::callback(wsi, static_cast<int>(reason), user, in, len);
}
const lws_protocols kClientProtocols[] = {
    {"irvos-test-client", client_callback, 0, 65536, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};
}  // namespace

int WsTestClient::on_event(lws* wsi, int reason, void* in, size_t len) {
    // The mutex is not recursive, so library calls that may deliver events on the same thread must
    // be made without holding it.
    std::lock_guard lock(mutex_);
    switch (reason) {
    case LWS_CALLBACK_CLIENT_ESTABLISHED:
        open_ = true;
        changed_.notify_all();
        return 0;
    case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
    case LWS_CALLBACK_CLIENT_CLOSED:
        closed_ = true;
        // Cleared so that a later wake-up does not ask for a write on a connection that is gone.
        wsi_ = nullptr;
        changed_.notify_all();
        return 0;
    case LWS_CALLBACK_CLIENT_RECEIVE: {
        auto* p = static_cast<uint8_t*>(in);
        partial_.insert(partial_.end(), p, p + len);
        // A message can arrive in pieces: 100000 bytes might come as 65536 and then 34464, and
        // only the second leaves no payload remaining.
        if (lws_is_final_fragment(wsi) && lws_remaining_packet_payload(wsi) == 0) {
            inbox_.push_back(std::move(partial_));
            partial_.clear();
            changed_.notify_all();
        }
        return 0;
    }
    case LWS_CALLBACK_CLIENT_WRITEABLE: {
        if (outbox_.empty()) return 0;
        auto [bytes, text] = std::move(outbox_.front());
        outbox_.pop_front();
        // lws_write puts the frame header in front of the payload, so LWS_PRE bytes must be free
        // there.
        std::vector<unsigned char> buffer(LWS_PRE + bytes.size());
        std::memcpy(buffer.data() + LWS_PRE, bytes.data(), bytes.size());
        if (lws_write(wsi, buffer.data() + LWS_PRE, bytes.size(), text ? LWS_WRITE_TEXT : LWS_WRITE_BINARY) < 0)
            return -1;
        // One message goes out per writeable event, so the next one needs a new request.
        if (!outbox_.empty()) lws_callback_on_writable(wsi);
        return 0;
    }
    // Follows lws_cancel_service in send, so the write request is made on the service thread.
    case LWS_CALLBACK_EVENT_WAIT_CANCELLED:
        if (wsi_ != nullptr && !outbox_.empty()) lws_callback_on_writable(wsi_);
        return 0;
    default:
        return 0;
    }
}

WsTestClient::WsTestClient(int port, std::string origin) : port_(port), origin_(std::move(origin)) {
    lws_context_creation_info info{};
    info.port = CONTEXT_PORT_NO_LISTEN;
    info.protocols = kClientProtocols;
    info.gid = static_cast<gid_t>(-1);
    info.uid = static_cast<uid_t>(-1);
    // The Origin header goes out as given, not with "http://" put in front.
    info.options = LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT | LWS_SERVER_OPTION_JUST_USE_RAW_ORIGIN;
    info.user = this;
    context_ = lws_create_context(&info);
    if (context_ == nullptr) {
        // No thread exists on this path; the flag lets wait_open and wait_closed return at once.
        closed_ = true;
        return;
    }
    lws_client_connect_info ci{};
    ci.context = context_;
    ci.address = "127.0.0.1";
    ci.port = port_;
    ci.path = "/";
    ci.host = "localhost";
    ci.origin = origin_.empty() ? nullptr : origin_.c_str();
    ci.ssl_connection = LCCSCF_USE_SSL | LCCSCF_ALLOW_SELFSIGNED | LCCSCF_SKIP_SERVER_CERT_HOSTNAME_CHECK;
    ci.alpn = "http/1.1";
    ci.pwsi = &wsi_;
    // The library calls back during the connect (no lock held here).
    if (lws_client_connect_via_info(&ci) == nullptr) {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    thread_ = std::thread([this] {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (stop_) break;
            }
            // Called with the mutex released, because the events it delivers lock it in on_event.
            lws_service(context_, 0);
        }
    });
}

WsTestClient::~WsTestClient() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // Wakes the loop so that it sees stop_. The context is destroyed only after the join, since
    // the thread uses it until then.
    if (context_ != nullptr) lws_cancel_service(context_);
    if (thread_.joinable()) thread_.join();
    if (context_ != nullptr) lws_context_destroy(context_);
}

bool WsTestClient::wait_open(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return open_ || closed_; });
    return open_ && !closed_;
}

bool WsTestClient::wait_closed(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return closed_; });
}

void WsTestClient::send(Bytes message, bool text) {
    std::lock_guard lock(mutex_);
    outbox_.emplace_back(std::move(message), text);
    // lws_cancel_service is the library call meant for use from other threads.
    if (context_ != nullptr) lws_cancel_service(context_);
}

std::optional<WsTestClient::Bytes> WsTestClient::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [this] { return !inbox_.empty(); })) return std::nullopt;
    Bytes out = std::move(inbox_.front());
    inbox_.pop_front();
    return out;
}

// Both numbers are written lowest byte first, mode before pid: a pid of 258 becomes 02 01 00 00.
WsTestClient::Bytes WsTestClient::greeting(uint32_t mode, int32_t pid) {
    Bytes b(8);
    const auto p = static_cast<uint32_t>(pid);
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<uint8_t>(mode >> (8 * i));
        b[4 + i] = static_cast<uint8_t>(p >> (8 * i));
    }
    return b;
}

std::optional<int32_t> WsTestClient::greet(uint32_t mode, int32_t pid) {
    send(greeting(mode, pid));
    // Takes the oldest queued message as the answer, so earlier messages must have been read
    // already. Bytes 2C 01 00 00 give 300.
    auto answer = next();
    if (!answer || answer->size() != 4) return std::nullopt;
    const auto& a = *answer;
    return static_cast<int32_t>(uint32_t{a[0]} | uint32_t{a[1]} << 8 | uint32_t{a[2]} << 16 | uint32_t{a[3]} << 24);
}

}  // namespace irvos::ws_srv::testing
