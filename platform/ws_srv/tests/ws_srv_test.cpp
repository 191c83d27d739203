#include "platform/ws_srv/ws_srv.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/ws_srv/tests/raw_ws_client.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using irvos::ws_srv::testing::RawWsClient;
using irvos::ws_srv::testing::tcp_connect;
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
    std::condition_variable changed;
    std::vector<std::string> lines;
    static void sink(void* context, const char* line) {
        auto* self = static_cast<LogLines*>(context);
        std::lock_guard lock(self->mutex);
        self->lines.emplace_back(line);
        self->changed.notify_all();
    }
    size_t count_locked(const std::string& part) const {
        size_t n = 0;
        for (const auto& l : lines) n += l.find(part) != std::string::npos;
        return n;
    }
    size_t count(const std::string& part) {
        std::lock_guard lock(mutex);
        return count_locked(part);
    }
    bool wait_count(const std::string& part, size_t n, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return count_locked(part) >= n; });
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
        if (HasFailure()) {
            for (const auto& line : log_.lines) std::fprintf(stderr, "server: %s\n", line.c_str());
        }
        fs::remove_all(dir_);
    }

    ws_srv_error_t start(int port = 0) {
        ws_srv_callbacks_t callbacks{&Recorder::on_data, &Recorder::on_connected, &Recorder::on_disconnected, &rec_};
        EXPECT_EQ(ws_srv_create(&server_, callbacks), WS_SRV_ERROR_NO_ERROR);
        return ws_srv_run(server_, port, cert().c_str(), key().c_str());
    }
    // Started with the allowed origins `origins` (the setting's text).
    ws_srv_error_t start_with_origins(const char* origins) {
        setenv("IRVOS_WS_ALLOWED_ORIGINS", origins, 1);
        const ws_srv_error_t result = start();
        unsetenv("IRVOS_WS_ALLOWED_ORIGINS");
        return result;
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
    auto command = std::make_unique<RawWsClient>(port());
    RawWsClient subscription(port());
    ASSERT_TRUE(command->upgraded() && subscription.upgraded());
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
    RawWsClient greeted(port());
    RawWsClient silent(port());
    ASSERT_TRUE(greeted.upgraded() && silent.upgraded());
    const auto id = greeted.greet(kCommandMode, 1);
    ASSERT_TRUE(id);
    EXPECT_EQ(send(*id, {9, 9}), 2u);
    EXPECT_EQ(send(*id + 1000, {9}), 0u) << "unknown client";
    // The silent client has not greeted yet: it is no client of the caller, nothing goes to it.
    EXPECT_EQ(send(*id == 0 ? 1 : 0, {9}), 0u);
    EXPECT_EQ(ws_srv_send_to_client(server_, *id, nullptr, 4), 0u);
    EXPECT_EQ(greeted.next(), (Bytes{9, 9}));
}

// A client that takes no data makes its messages wait in the server, never the sender: once
// more than its bound waits it is closed, and the others get every message meanwhile.
TEST_F(WsSrvTest, AClientThatTakesNoDataIsClosedAtItsBoundWhileTheOthersGetEverything) {
    ASSERT_EQ(start(), WS_SRV_ERROR_NO_ERROR);
    RawWsClient stalled(port());
    RawWsClient reading(port());
    ASSERT_TRUE(stalled.upgraded() && reading.upgraded());
    const auto stalled_id = stalled.greet(kSubscriptionMode, 1);
    const auto reading_id = reading.greet(kSubscriptionMode, 2);
    ASSERT_TRUE(stalled_id && reading_id);
    Bytes message(16 * 1024, 0x5a);
    bool closed = false;
    for (uint32_t n = 0; n < 4000 && !closed; ++n) {
        closed = send(*stalled_id, message) == 0;
        message[0] = static_cast<uint8_t>(n);
        ASSERT_EQ(send(*reading_id, message), message.size()) << n;
        ASSERT_EQ(reading.next(), message) << n;
    }
    ASSERT_TRUE(closed) << "the stalled client was never given up";
    EXPECT_TRUE(log_.wait_count("ws_srv: client " + std::to_string(*stalled_id) + " takes no data (", 1));
    EXPECT_TRUE(rec_.wait([&] {
        return std::find(rec_.disconnected.begin(), rec_.disconnected.end(), *stalled_id) != rec_.disconnected.end();
    }));
    EXPECT_EQ(send(*stalled_id, message), 0u);
    EXPECT_EQ(send(*reading_id, message), message.size());
}

TEST_F(WsSrvTest, RefusedModeClosesTheConnectionWithoutClientId) {
    ASSERT_EQ(start(), WS_SRV_ERROR_NO_ERROR);
    RawWsClient client(port());
    ASSERT_TRUE(client.upgraded());
    client.send(RawWsClient::greeting(20001, 7));
    EXPECT_TRUE(client.closed_by_server()) << "no client id, the connection ends";
    std::lock_guard lock(rec_.mutex);
    EXPECT_TRUE(rec_.connected.empty());
    EXPECT_TRUE(rec_.disconnected.empty()) << "a refused client was never connected";
}

TEST_F(WsSrvTest, ProtocolViolationsCloseTheClient) {
    ASSERT_EQ(start(), WS_SRV_ERROR_NO_ERROR);
    // A text message, and data the caller rejects.
    RawWsClient texting(port());
    ASSERT_TRUE(texting.upgraded());
    ASSERT_TRUE(texting.greet(kCommandMode, 1));
    texting.send({'h', 'i'}, /*opcode text*/ 0x1);
    EXPECT_TRUE(texting.closed_by_server());

    {
        std::lock_guard lock(rec_.mutex);
        rec_.refuse_data = true;
    }
    RawWsClient rejected(port());
    ASSERT_TRUE(rejected.upgraded());
    ASSERT_TRUE(rejected.greet(kCommandMode, 1));
    rejected.send({0xde, 0xad});
    EXPECT_TRUE(rejected.closed_by_server());
    EXPECT_TRUE(rec_.wait([&] { return rec_.disconnected.size() == 2; }));
}

TEST_F(WsSrvTest, PagesFromOriginsOffTheListAreRefused) {
    ASSERT_EQ(start(), WS_SRV_ERROR_NO_ERROR);
    const struct {
        std::optional<std::string> origin;
        bool served;
    } cases[] = {
        {std::nullopt, false},  // a program, not a page: any local account could send it
        {"", false},
        {"null", false},
        {"https://localhost:8443", true},
        {"https://evil.example", false},
        {"http://localhost.evil.example", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin.value_or("(no Origin header)"));
        RawWsClient client(port(), c.origin);
        EXPECT_EQ(client.upgraded(), c.served);
        if (c.served) {
            EXPECT_TRUE(client.greet(kCommandMode, 1));
        }
    }
    EXPECT_EQ(log_.count("refused a page from origin https://evil.example"), 1u);
    EXPECT_EQ(log_.count("ws_srv: refused a connection without an Origin header"), 2u);
}

TEST_F(WsSrvTest, ProgramsWithoutAnOriginAreServedOnlyWhenTheSettingListsThem) {
    ASSERT_EQ(start_with_origins("no-origin,https://localhost"), WS_SRV_ERROR_NO_ERROR);
    RawWsClient program(port(), std::nullopt);
    ASSERT_TRUE(program.upgraded());
    EXPECT_TRUE(program.greet(kCommandMode, 4321));
    RawWsClient page(port());
    EXPECT_TRUE(page.upgraded());
    EXPECT_EQ(log_.count("refused"), 0u);
}

TEST_F(WsSrvTest, OriginListIsASetting) {
    ASSERT_EQ(start_with_origins("https://app.example"), WS_SRV_ERROR_NO_ERROR);
    RawWsClient allowed(port(), "https://app.example");
    RawWsClient localhost(port(), "https://localhost");
    EXPECT_TRUE(allowed.upgraded());
    EXPECT_FALSE(localhost.upgraded());
}

TEST_F(WsSrvTest, LocalFilePagesAreServedOnlyWhenTheSettingListsThem) {
    ASSERT_EQ(start_with_origins("null,https://localhost"), WS_SRV_ERROR_NO_ERROR);
    RawWsClient local_file(port(), "null");
    EXPECT_TRUE(local_file.upgraded());
    EXPECT_TRUE(local_file.greet(kCommandMode, 0));
}

// The calling thread in a network namespace of its own, with the loopback interface up and an
// address outside it, 10.9.9.1 on a virtual interface; back in its old namespace when the object
// goes. Making a namespace needs root: reason() says why there is none otherwise.
class PrivateNetwork {
public:
    static constexpr const char* kOutside = "10.9.9.1";

    PrivateNetwork() {
        old_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (old_ < 0 || unshare(CLONE_NEWNET) != 0) {
            reason_ = std::string("no network namespace of its own for the test: ") + std::strerror(errno);
            return;
        }
        entered_ = true;
        const std::string outside = std::string("ip addr add ") + kOutside + "/24 dev irvos0";
        const std::string script =
            "PATH=\"$PATH:/usr/sbin:/sbin\"; ip link set lo up && "
            "{ ip link add irvos0 type dummy 2>/dev/null || "
            "{ ip link add irvos0 type veth peer name irvos1 && ip link set irvos1 up; }; } && " +
            outside + " && ip link set irvos0 up";
        if (std::system(script.c_str()) != 0) {
            reason_ = "no interface could be made in the test's network namespace";
            return;
        }
        ready_ = true;
    }
    ~PrivateNetwork() {
        if (entered_) setns(old_, CLONE_NEWNET);
        if (old_ >= 0) close(old_);
    }
    PrivateNetwork(const PrivateNetwork&) = delete;
    PrivateNetwork& operator=(const PrivateNetwork&) = delete;

    bool ready() const { return ready_; }
    const std::string& reason() const { return reason_; }

private:
    int old_ = -1;
    bool entered_ = false;
    bool ready_ = false;
    std::string reason_;
};

// 0 when a TCP connection to address:port is taken, else the connect's errno.
int connect_error(const std::string& address, int port) {
    sockaddr_storage to{};
    socklen_t length = 0;
    if (auto* in = reinterpret_cast<sockaddr_in*>(&to); inet_pton(AF_INET, address.c_str(), &in->sin_addr) == 1) {
        in->sin_family = AF_INET;
        in->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof *in;
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&to);
        inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof *in6;
    }
    const int fd = socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int result = connect(fd, reinterpret_cast<sockaddr*>(&to), length) == 0 ? 0 : errno;
    close(fd);
    return result;
}

// Whether this machine has the IPv6 loopback address.
bool has_ipv6_loopback() {
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_loopback;
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
    if (fd >= 0) close(fd);
    return bound;
}

// The port is bound on the loopback addresses alone: a peer on another interface is refused by
// the system before the server sees it.
TEST_F(WsSrvTest, ThePortIsServedOnTheLoopbackAddressesAlone) {
    PrivateNetwork network;
    if (!network.ready()) GTEST_SKIP() << network.reason();
    ASSERT_EQ(start(), WS_SRV_ERROR_NO_ERROR);
    EXPECT_EQ(connect_error("127.0.0.1", port()), 0);
    EXPECT_EQ(connect_error(PrivateNetwork::kOutside, port()), ECONNREFUSED);
    if (has_ipv6_loopback()) {
        EXPECT_EQ(connect_error("::1", port()), 0);
    }
    RawWsClient client(port());
    ASSERT_TRUE(client.upgraded());
    EXPECT_TRUE(client.greet(kCommandMode, 1));
}

TEST_F(WsSrvTest, TakenPortIsRetriedWithGrowingPauses) {
    // Hold a port, so that the server cannot listen on it.
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t length = sizeof any;
    getsockname(holder, reinterpret_cast<sockaddr*>(&any), &length);
    const int port = ntohs(any.sin_port);

    const auto since = std::chrono::steady_clock::now();
    EXPECT_EQ(start(port), WS_SRV_ERROR_LISTEN);
    const std::string line = "cannot serve port " + std::to_string(port) + "; next attempt in ";
    ASSERT_TRUE(log_.wait_count(line, 3));
    EXPECT_GE(std::chrono::steady_clock::now() - since, 300ms) << "the attempts must not follow each other at once";
    EXPECT_EQ(log_.count(line + "100 ms"), 1u);
    EXPECT_EQ(log_.count(line + "200 ms"), 1u);

    close(holder);
    for (int i = 0; i < 100 && ws_srv_port(server_) != port; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(ws_srv_port(server_), port) << "the server serves the port once it is free";
    RawWsClient client(port);
    EXPECT_TRUE(client.upgraded());
}

// The descriptors this process may still open, taken (and given back) by the test: the process's
// limit is lowered to a little above what it holds and the rest filled with copies of a descriptor.
class DescriptorFiller {
public:
    DescriptorFiller() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 0;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
        }
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(highest + 1 + 32);
        setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd; (fd = dup(STDIN_FILENO)) >= 0;) taken_.push_back(fd);
        error_ = errno;
    }
    ~DescriptorFiller() {
        give_back(taken_.size());
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    DescriptorFiller(const DescriptorFiller&) = delete;
    DescriptorFiller& operator=(const DescriptorFiller&) = delete;

    // Why filling stopped (EMFILE once every descriptor is taken).
    int error() const { return error_; }
    void give_back(size_t count) {
        for (; count > 0 && !taken_.empty(); --count) {
            close(taken_.back());
            taken_.pop_back();
        }
    }

private:
    rlimit saved_{};
    std::vector<int> taken_;
    int error_ = 0;
};

// Out of descriptors, a connection waits in the queue: the server says so once, serves its
// clients meanwhile, does not try again and again, and accepts once descriptors are free.
TEST_F(WsSrvTest, OutOfDescriptorsAcceptingPausesWithOneLineEachWayAndResumes) {
    ASSERT_EQ(start(), WS_SRV_ERROR_NO_ERROR);
    RawWsClient held(port());
    ASSERT_TRUE(held.upgraded());
    const auto held_id = held.greet(kCommandMode, 1);
    ASSERT_TRUE(held_id);
    const std::string cannot = "ws_srv: cannot accept (Too many open files); new connections wait";
    const std::string again = "ws_srv: accepting new connections again";
    const std::string library_error = "ws_srv: libwebsockets error: accept";
    // What happens while no descriptor is left is only noted: a failing assertion would print
    // then, and the sanitizers' type checks need descriptors of their own for that.
    int filled = 0;
    int waiting = -1;
    bool said = false;
    size_t said_while_paused = 0, again_while_paused = 0, flood = 0;
    std::optional<Bytes> echoed;
    bool resumed = false;
    {
        DescriptorFiller filler;
        filled = filler.error();
        filler.give_back(1);
        waiting = tcp_connect(port());  // takes the last descriptor: none left to accept it
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!(said = log_.wait_count(cannot, 1, 50ms)) && log_.count(library_error) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
        }
        if (said) {
            // Paused through several growing pauses: no line more, and the connected client is
            // served meanwhile.
            std::this_thread::sleep_for(1500ms);
            said_while_paused = log_.count(cannot);
            again_while_paused = log_.count(again);
            send(*held_id, {4, 2});
            echoed = held.next();
            filler.give_back(4);
            resumed = log_.wait_count(again, 1);
        }
        flood = log_.count(library_error);
    }
    if (waiting >= 0) close(waiting);
    ASSERT_EQ(filled, EMFILE);
    ASSERT_GE(waiting, 0);
    EXPECT_EQ(flood, 0u) << "failed accepts flood the log";
    ASSERT_TRUE(said) << "the server never said it cannot accept";
    EXPECT_EQ(said_while_paused, 1u);
    EXPECT_EQ(again_while_paused, 0u);
    EXPECT_EQ(echoed, (Bytes{4, 2}));
    EXPECT_TRUE(resumed) << "accepting resumes when descriptors are free";
    RawWsClient fresh(port());
    ASSERT_TRUE(fresh.upgraded());
    EXPECT_TRUE(fresh.greet(kCommandMode, 2));
    EXPECT_EQ(log_.count(cannot), 1u);
    EXPECT_EQ(log_.count(again), 1u);
}

// Hand-made frames: the greeting split over two messages, the id answer as four little-endian
// bytes, data both ways, and the end of the server with clients still connected.
TEST_F(WsSrvTest, HandFramedClientsAndDestroyWithClientsConnected) {
    ASSERT_EQ(start(), WS_SRV_ERROR_NO_ERROR);
    RawWsClient a(port()), b(port());
    ASSERT_TRUE(a.upgraded() && b.upgraded());
    ASSERT_TRUE(a.send({0x11, 0x27, 0x00}));                    // 10001 = 0x2711 ...
    ASSERT_TRUE(a.send({0x00, 0x39, 0x30, 0x00, 0x00, 'v'}));   // ..., pid 12345, then a stream byte
    ASSERT_TRUE(b.send({0x12, 0x27, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));  // 10002, pid 1
    const auto id_a = a.next();
    const auto id_b = b.next();
    ASSERT_TRUE(id_a && id_b);
    ASSERT_EQ(id_a->size(), 4u);
    const int client_a = (*id_a)[0] | (*id_a)[1] << 8 | (*id_a)[2] << 16 | (*id_a)[3] << 24;
    const int client_b = (*id_b)[0] | (*id_b)[1] << 8 | (*id_b)[2] << 16 | (*id_b)[3] << 24;
    ASSERT_TRUE(rec_.wait([&] { return rec_.data[client_a].size() == 1; }));
    {
        std::lock_guard lock(rec_.mutex);
        EXPECT_EQ(rec_.connected[client_a], std::make_pair(kCommandMode, 12345));
        EXPECT_EQ(rec_.connected[client_b], std::make_pair(kSubscriptionMode, 1));
        EXPECT_EQ(rec_.data[client_a], Bytes{'v'});
    }
    EXPECT_EQ(send(client_b, {0x70, 0x73}), 2u);
    EXPECT_EQ(b.next(), (Bytes{0x70, 0x73}));

    ws_srv_destroy(server_);
    server_ = nullptr;
    std::vector<int> gone = rec_.disconnected;
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(gone, (std::vector<int>{std::min(client_a, client_b), std::max(client_a, client_b)}));
    EXPECT_TRUE(a.closed_by_server());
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
