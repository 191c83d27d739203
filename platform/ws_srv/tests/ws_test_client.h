// A secure web-socket client on libwebsockets with a thread of its own, for tests of the server:
// it trusts any certificate, may send an Origin header, and records what it receives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct lws;
struct lws_context;

namespace irvos::ws_srv::testing {

class WsTestClient {
public:
    using Bytes = std::vector<uint8_t>;

    // Connects to wss://127.0.0.1:port/; `origin` empty: no Origin header.
    WsTestClient(int port, std::string origin = {});
    ~WsTestClient();
    WsTestClient(const WsTestClient&) = delete;
    WsTestClient& operator=(const WsTestClient&) = delete;

    // True once upgraded; false when the connection failed or closed first.
    bool wait_open(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void send(Bytes message, bool text = false);
    // The next message received, in order.
    std::optional<Bytes> next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends the greeting and reads the client id the server answers.
    std::optional<int32_t> greet(uint32_t mode, int32_t pid);

    static Bytes greeting(uint32_t mode, int32_t pid);

    // The library's callback (public for the protocol table).
    static int callback(lws* wsi, int reason, void* user, void* in, size_t len);

private:
    int on_event(lws* wsi, int reason, void* in, size_t len);

    int port_;
    std::string origin_;
    lws_context* context_ = nullptr;
    lws* wsi_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false, closed_ = false, stop_ = false;
    std::deque<std::pair<Bytes, bool>> outbox_;
    std::deque<Bytes> inbox_;
    Bytes partial_;
};

}  // namespace irvos::ws_srv::testing
