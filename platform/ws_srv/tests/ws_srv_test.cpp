#include "platform/ws_srv/ws_srv.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/ws_srv/tests/ws_test_client.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using irvos::ws_srv::testing::WsTestClient;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kCommandMode = 10001;
constexpr uint32_t kSubscriptionMode = 10002;

// What the server told the caller, and the caller's answers: modes 10001 and 10002 are
// accepted (as the engine does), data is kept per client.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<int, std::pair<uint32_t, int>> connected;  // client -> mode, pid
    std::map<int, Bytes> data;
    std::vector<int> disconnected;
    bool refuse_data = false;

    template <typename Pred>
    bool wait(Pred pred, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return pred(); });
    }

    static Recorder* of(ws_srv_t* server) { return static_cast<Recorder*>(ws_srv_user_data(server)); }
    static bool on_connected(ws_srv_t* server, int client, uint32_t mode, int pid) {
        auto* r = of(server);
        std::lock_guard lock(r->mutex);
        if (mode != kCommandMode && mode != kSubscriptionMode) return false;
        r->connected[client] = {mode, pid};
        r->changed.notify_all();
        return true;
    }
    static bool on_data(ws_srv_t* server, int client, const uint8_t* bytes, size_t size) {
        auto* r = of(server);
        std::lock_guard lock(r->mutex);
        r->data[client].insert(r->data[client].end(), bytes, bytes + size);
        r->changed.notify_all();
        return !r->refuse_data;
    }
    static bool on_disconnected(ws_srv_t* server, int client) {
        auto* r = of(server);
        std::lock_guard lock(r->mutex);
        r->disconnected.push_back(client);
        r->changed.notify_all();
        return true;
    }
};

struct LogLines {
    std::mutex mutex;
    std::vector<std::string> lines;
    static void sink(void* context, const char* line) {
        auto* self = static_cast<LogLines*>(context);
        std::lock_guard lock(self->mutex);
        self->lines.emplace_back(line);
    }
    size_t count(const std::string& part) {
        std::lock_guard lock(mutex);
        size_t n = 0;
        for (const auto& l : lines) n += l.find(part) != std::string::npos;
        return n;
    }
};

class WsSrvTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/irvos-ws-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ws_srv_set_log(&LogLines::sink, &log_);
    }
    void TearDown() override {
        if (server_ != nullptr) ws_srv_destroy(server_);
        ws_srv_set_log(nullptr, nullptr);
        fs::remove_all(dir_);
    }

    ws_srv_error_t start(int port = 0) {
        ws_srv_callbacks_t callbacks{&Recorder::on_data, &Recorder::on_connected, &Recorder::on_disconnected, &rec_};
        EXPECT_EQ(ws_srv_create(&server_, callbacks), WS_SRV_ERROR_NO_ERROR);
        return ws_srv_run(server_, port, cert().c_str(), key().c_str());
    }
    fs::path cert() const { return dir_ / "ssl" / "cert.pem"; }
    fs::path key() const { return dir_ / "ssl" / "key.pem"; }
    int port() const { return ws_srv_port(server_); }
    size_t send(int client, const Bytes& b) { return ws_srv_send_to_client(server_, client, b.data(), b.size()); }

    fs::path dir_;
    Recorder rec_;
    LogLines log_;
    ws_srv_t* server_ = nullptr;
};

TEST_F(WsSrvTest, GreetedClientExchangesDataBothWaysAndIsReportedGone) {
    ASSERT_EQ(start(), WS_SRV_ERROR_NO_ERROR);
    ASSERT_GT(port(), 0);
    auto command = std::make_unique<WsTestClient>(port());
    WsTestClient subscription(port());
    ASSERT_TRUE(command->wait_open());
    ASSERT_TRUE(subscription.wait_open());
    const auto command_id = command->greet(kCommandMode, 4321);
    const auto subscription_id = subscription.greet(kSubscriptionMode, 4321);
    ASSERT_TRUE(command_id && subscription_id);
    EXPECT_NE(*command_id, *subscription_id);
    {
        std::lock_guard lock(rec_.mutex);
        EXPECT_EQ(rec_.connected[*command_id], std::make_pair(kCommandMode, 4321));
        EXPECT_EQ(rec_.connected[*subscription_id], std::make_pair(kSubscriptionMode, 4321));
    }

    // The stream may arrive in any division of messages.
    command->send({'v', 'y'});
    command->send({'s', 'p', 0, 1});
    ASSERT_TRUE(rec_.wait([&] { return rec_.data[*command_id].size() == 6; }));
    EXPECT_EQ(rec_.data[*command_id], (Bytes{'v', 'y', 's', 'p', 0, 1}));

    const Bytes answer(70000, 0x5a);  // larger than one library buffer
    EXPECT_EQ(send(*subscription_id, answer), answer.size());
    EXPECT_EQ(subscription.next(), answer);
    EXPECT_EQ(send(*command_id, {1, 2, 3}), 3u);
    EXPECT_EQ(command->next(), (Bytes{1, 2, 3}));

    command.reset();
    ASSERT_TRUE(rec_.wait([&] { return rec_.disconnected.size() == 1; }));
    EXPECT_EQ(rec_.disconnected[0], *command_id);
    EXPECT_EQ(send(*command_id, {1}), 0u) << "a client that is gone takes nothing";
}

TEST_F(WsSrvTest, SendCountsAreWhatReachedTheLibrary) {
    ASSERT_EQ(start(), WS_SRV_ERROR_NO_ERROR);
    WsTestClient greeted(port());
    WsTestClient silent(port());
    ASSERT_TRUE(greeted.wait_open() && silent.wait_open());
    const auto id = greeted.greet(kCommandMode, 1);
    ASSERT_TRUE(id);
    EXPECT_EQ(send(*id, {9, 9}), 2u);
    EXPECT_EQ(send(*id + 1000, {9}), 0u) << "unknown client";
    // The silent client has not greeted yet: it is no client of the caller, nothing goes to it.
    EXPECT_EQ(send(*id == 0 ? 1 : 0, {9}), 0u);
    EXPECT_EQ(ws_srv_send_to_client(server_, *id, nullptr, 4), 0u);
    EXPECT_EQ(greeted.next(), (Bytes{9, 9}));
}

TEST_F(WsSrvTest, RefusedModeClosesTheConnectionWithoutClientId) {
    ASSERT_EQ(start(), WS_SRV_ERROR_NO_ERROR);
    WsTestClient client(port());
    ASSERT_TRUE(client.wait_open());
    client.send(WsTestClient::greeting(20001, 7));
    EXPECT_TRUE(client.wait_closed());
    EXPECT_FALSE(client.next(100ms));
    std::lock_guard lock(rec_.mutex);
    EXPECT_TRUE(rec_.connected.empty());
    EXPECT_TRUE(rec_.disconnected.empty()) << "a refused client was never connected";
}

TEST_F(WsSrvTest, ProtocolViolationsCloseTheClient) {
    ASSERT_EQ(start(), WS_SRV_ERROR_NO_ERROR);
    // A text message, and data the caller rejects.
    WsTestClient texting(port());
    ASSERT_TRUE(texting.wait_open());
    ASSERT_TRUE(texting.greet(kCommandMode, 1));
    texting.send({'h', 'i'}, /*text=*/true);
    EXPECT_TRUE(texting.wait_closed());

    rec_.refuse_data = true;
    WsTestClient rejected(port());
    ASSERT_TRUE(rejected.wait_open());
    ASSERT_TRUE(rejected.greet(kCommandMode, 1));
    rejected.send({0xde, 0xad});
    EXPECT_TRUE(rejected.wait_closed());
    EXPECT_TRUE(rec_.wait([&] { return rec_.disconnected.size() == 2; }));
}

TEST_F(WsSrvTest, PagesFromOriginsOffTheListAreRefused) {
    ASSERT_EQ(start(), WS_SRV_ERROR_NO_ERROR);
    const struct {
        const char* origin;
        bool served;
    } cases[] = {
        {"", true},  // a program, not a page
        {"null", true},
        {"https://localhost:8443", true},
        {"https://evil.example", false},
        {"http://localhost.evil.example", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        WsTestClient client(port(), c.origin);
        EXPECT_EQ(client.wait_open(), c.served);
        if (c.served) {
            EXPECT_TRUE(client.greet(kCommandMode, 1));
        }
    }
    EXPECT_EQ(log_.count("refused a page from origin https://evil.example"), 1u);
}

TEST_F(WsSrvTest, OriginListIsASetting) {
    setenv("IRVOS_WS_ALLOWED_ORIGINS", "https://app.example", 1);
    const auto result = start();
    unsetenv("IRVOS_WS_ALLOWED_ORIGINS");
    ASSERT_EQ(result, WS_SRV_ERROR_NO_ERROR);
    WsTestClient allowed(port(), "https://app.example");
    WsTestClient local_file(port(), "null");
    EXPECT_TRUE(allowed.wait_open());
    EXPECT_FALSE(local_file.wait_open());
}

// A non-loopback address of this machine, when it has one.
std::string outside_address() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::string found;
    for (ifaddrs* a = list; a != nullptr && found.empty(); a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        const auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
        if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        found = text;
    }
    freeifaddrs(list);
    return found;
}

// Connects from `address` to `address`:port; true when the server hung up within a second.
bool hung_up(const std::string& address, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    sockaddr_in from = to;
    from.sin_port = 0;
    bool closed = false;
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        pollfd p{fd, POLLIN, 0};
        char byte;
        closed = poll(&p, 1, 1000) == 1 && recv(fd, &byte, 1, 0) <= 0;
    }
    close(fd);
    return closed;
}

TEST_F(WsSrvTest, PeersOutsideTheLoopbackInterfaceAreHungUpOn) {
    ASSERT_EQ(start(), WS_SRV_ERROR_NO_ERROR);
    const std::string outside = outside_address();
    if (outside.empty()) GTEST_SKIP() << "this machine has no address outside the loopback interface";
    EXPECT_FALSE(hung_up("127.0.0.1", port())) << "a loopback peer is kept for its TLS handshake";
    EXPECT_TRUE(hung_up(outside, port()));
    EXPECT_GE(log_.count("refused a connection from a peer outside the loopback interface"), 1u);
}

TEST_F(WsSrvTest, TakenPortIsRetriedWithGrowingPauses) {
    // Hold a port, so that the server cannot listen on it.
    const int holder = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t length = sizeof any;
    getsockname(holder, reinterpret_cast<sockaddr*>(&any), &length);
    const int port = ntohs(any.sin6_port);

    EXPECT_EQ(start(port), WS_SRV_ERROR_LISTEN);
    std::this_thread::sleep_for(1s);  // the pauses are what is measured here
    // 100, 200, 400 ms...: at most 4 more attempts within the second, not a spin.
    const size_t attempts = log_.count("cannot serve port");
    EXPECT_GE(attempts, 2u);
    EXPECT_LE(attempts, 5u);

    close(holder);
    WsTestClient* client = nullptr;
    std::unique_ptr<WsTestClient> owner;
    for (int i = 0; i < 40 && client == nullptr; ++i) {
        if (ws_srv_port(server_) == port) {
            owner = std::make_unique<WsTestClient>(port);
            client = owner.get();
        } else {
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_NE(client, nullptr) << "the server serves the port once it is free";
    EXPECT_TRUE(client->wait_open());
}

TEST_F(WsSrvTest, DestroyReportsEveryConnectedClientGone) {
    ASSERT_EQ(start(), WS_SRV_ERROR_NO_ERROR);
    WsTestClient a(port()), b(port());
    ASSERT_TRUE(a.wait_open() && b.wait_open());
    ASSERT_TRUE(a.greet(kCommandMode, 1) && b.greet(kSubscriptionMode, 1));
    ws_srv_destroy(server_);
    server_ = nullptr;
    EXPECT_EQ(rec_.disconnected.size(), 2u);
    EXPECT_TRUE(a.wait_closed());
}

TEST_F(WsSrvTest, BadKeyFileIsAClearError) {
    fs::create_directories(key().parent_path());
    FILE* f = std::fopen(key().c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("garbage\n", f);
    std::fclose(f);
    EXPECT_EQ(start(), WS_SRV_ERROR_TLS_FILES);
    EXPECT_EQ(log_.count(key().string() + ": not a readable private key in PEM format"), 1u);
    EXPECT_EQ(ws_srv_port(server_), 0);
}

TEST_F(WsSrvTest, ArgumentsAreChecked) {
    EXPECT_EQ(ws_srv_create(nullptr, {}), WS_SRV_ERROR_INVALID_PARAMETER);
    ASSERT_EQ(ws_srv_create(&server_, {}), WS_SRV_ERROR_NO_ERROR);
    EXPECT_EQ(ws_srv_run(server_, 70000, cert().c_str(), key().c_str()), WS_SRV_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ws_srv_run(server_, 0, nullptr, key().c_str()), WS_SRV_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ws_srv_run(server_, 0, cert().c_str(), key().c_str()), WS_SRV_ERROR_NO_ERROR);
    EXPECT_EQ(ws_srv_run(server_, 0, cert().c_str(), key().c_str()), WS_SRV_ERROR_ALREADY_RUNNING);
}

}  // namespace
