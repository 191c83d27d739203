// The socket server on a run folder of the test's own: connections, data, sends from other
// threads, refusals, the end of its thread and the report of that end.
#include "vys/src/sock_srv/sock_srv.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modules/discovery/tests/run_dir.h"
#include "modules/tracker/modules/transport/internal/transport_socket.h"
#include "vys/src/devmgr/tests/subscribers.h"
#include "vys/src/engine_log/tests/recording_log.h"
#include "vys/src/sock_srv/tests/late_hello.h"
#include "vys/src/sock_srv/tests/raw_client.h"

namespace irvos::vys::testing {
namespace {

using namespace std::chrono_literals;
constexpr const char* kServer = "sock_srv.cpp";

// What the server's callbacks were told.
struct Events {
    std::mutex mutex;
    // "connect <client> <mode> <pid>", "data <client> <bytes>", "disconnect <client>", "update"
    std::vector<std::string> calls;
    std::atomic<int> updates{0};
    std::atomic<int> terminated{0};
    std::function<bool(int client, transport_mode_t mode)> accept = [](int, transport_mode_t) { return true; };
    std::function<void(sock_srv_t*, int client, const std::string&)> on_data;

    void add(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    bool has(const std::string& call) {
        std::lock_guard lock(mutex);
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return calls;
    }
    size_t count_prefix(const std::string& prefix) {
        std::lock_guard lock(mutex);
        return static_cast<size_t>(std::count_if(calls.begin(), calls.end(),
                                                 [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }

    static Events& of(sock_srv_t* server) { return *static_cast<Events*>(sock_srv_user_data(server)); }
    sock_srv_callbacks_t callbacks() {
        sock_srv_callbacks_t c{};
        c.data_func = [](sock_srv_t* server, int client, const uint8_t* data, size_t size) {
            const std::string text(reinterpret_cast<const char*>(data), size);
            of(server).add("data " + std::to_string(client) + " " + text);
            if (of(server).on_data) of(server).on_data(server, client, text);
        };
        c.connect_func = [](sock_srv_t* server, int client, transport_mode_t mode, int pid) {
            of(server).add("connect " + std::to_string(client) + " " + std::to_string(mode) + " " + std::to_string(pid));
            return of(server).accept(client, mode);
        };
        c.disconnect_func = [](sock_srv_t* server, int client) {
            of(server).add("disconnect " + std::to_string(client));
            return true;
        };
        c.update_func = [](sock_srv_t* server) {
            of(server).add("update");
            ++of(server).updates;
        };
        c.terminated_func = [](sock_srv_t* server) { ++of(server).terminated; };
        c.user_data = this;
        return c;
    }
};

class SocketServer : public ::testing::Test {
protected:
    void TearDown() override {
        if (server_ != nullptr) sock_srv_destroy(server_);
    }
    void run() {
        const vys_custom_log_t log = log_.log();
        ASSERT_TRUE(sock_srv_create(&server_, &log, events_.callbacks()));
        ASSERT_TRUE(sock_srv_run(server_)) << log_.all();
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(run_dir_.path() / "veyraservices"); }));
    }
    std::string pid() const { return std::to_string(getpid()); }

    irvos::testing::TempRunDir run_dir_;
    RecordingLog log_;
    Events events_;
    sock_srv_t* server_ = nullptr;
};

TEST_F(SocketServer, HandsOnConnectionsAndDataAndSendsBack) {
    run();
    EXPECT_TRUE(log_.has(line(kServer, "info", "Started listening for socket connections!", "sock_srv_run")));
    RawClient client;
    ASSERT_EQ(client.connect(TRANSPORT_MODE_SERVICE_COMMANDS), TRANSPORT_ERROR_NO_ERROR);
    const int id = client.id();
    ASSERT_TRUE(eventually([&] { return events_.has("connect " + std::to_string(id) + " 10001 " + pid()); }));
    ASSERT_TRUE(client.send("hello"));
    ASSERT_TRUE(eventually([&] { return events_.has("data " + std::to_string(id) + " hello"); }));

    EXPECT_EQ(sock_srv_send_to_client(server_, id, "answer", 6), 6u);
    EXPECT_EQ(client.read(6), "answer");
    client.close();
    ASSERT_TRUE(eventually([&] { return events_.has("disconnect " + std::to_string(id)); }));
    // A client that has gone, and one that never was, take nothing.
    EXPECT_EQ(sock_srv_send_to_client(server_, id, "late", 4), 0u);
    EXPECT_EQ(sock_srv_send_to_client(server_, 999, "none", 4), 0u);
    EXPECT_TRUE(sock_srv_is_running(server_));
}

// A send goes out while the thread waits; one that finds its client gone fails, and the server's
// thread drops that client: the server keeps serving the others.
TEST_F(SocketServer, ASendThatFindsItsClientGoneDropsItAndTheServerGoesOn) {
    run();
    RawClient kept;
    RawClient gone;
    ASSERT_EQ(kept.connect(TRANSPORT_MODE_SERVICE_COMMANDS), TRANSPORT_ERROR_NO_ERROR);
    ASSERT_EQ(gone.connect(TRANSPORT_MODE_SERVICE_SUBSCRIPTIONS), TRANSPORT_ERROR_NO_ERROR);
    const std::string gone_id = std::to_string(gone.id());
    ASSERT_TRUE(eventually([&] { return events_.count_prefix("connect ") == 2; }));
    EXPECT_EQ(sock_srv_send_to_client(server_, gone.id(), "live", 4), 4u);
    EXPECT_EQ(gone.read(4), "live");

    // The peer stops reading: sends to it fail, yet nothing wakes the server's wait.
    ASSERT_EQ(::shutdown(static_cast<transport_socket_t*>(gone.transport())->socket_descriptor(), SHUT_RD), 0);
    EXPECT_EQ(sock_srv_send_to_client(server_, gone.id(), "late", 4), 0u);
    EXPECT_TRUE(eventually([&] { return events_.has("disconnect " + gone_id); })) << "dropped after the send";
    EXPECT_EQ(gone.read(1), "");
    ASSERT_TRUE(kept.send("after"));
    ASSERT_TRUE(eventually([&] { return events_.has("data " + std::to_string(kept.id()) + " after"); }));
    EXPECT_TRUE(sock_srv_is_running(server_));
    EXPECT_EQ(events_.terminated, 0);
}

// A client the server drops is reported disconnected, then the pass's update runs, and only a
// later pass accepts: a fresh connection made at once, which takes the dropped client's index, is
// reported after that update, so that the owner has ended the old client before it hears of the
// new one.
TEST_F(SocketServer, AnIndexFreedByADropIsGivenAgainOnlyAfterAnUpdate) {
    run();
    int same_index = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const size_t mark = events_.all().size();
        // The calls of this round, and how often `call` is among them.
        const auto since_mark = [&] {
            std::vector<std::string> calls = events_.all();
            calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(mark));
            return calls;
        };
        const auto count = [&](const std::string& call) {
            const std::vector<std::string> calls = since_mark();
            return std::count(calls.begin(), calls.end(), call);
        };
        RawClient dropped;
        ASSERT_EQ(dropped.connect(TRANSPORT_MODE_SERVICE_SUBSCRIPTIONS), TRANSPORT_ERROR_NO_ERROR);
        const std::string id = std::to_string(dropped.id());
        const std::string connect = "connect " + id + " 10002 " + pid();
        const std::string disconnect = "disconnect " + id;
        ASSERT_TRUE(eventually([&] { return count(connect) == 1; }));
        sock_srv_disconnect_client(server_, dropped.id());
        ASSERT_EQ(dropped.read(1), "");  // closed by the server

        RawClient fresh;
        ASSERT_EQ(fresh.connect(TRANSPORT_MODE_SERVICE_SUBSCRIPTIONS), TRANSPORT_ERROR_NO_ERROR);
        if (fresh.id() != dropped.id()) continue;
        ++same_index;
        ASSERT_TRUE(eventually([&] { return count(connect) == 2; }));
        // A handshake the loaded server gave up on is reported disconnected too, never connected:
        // the two connects are the dropped client's and the fresh one's.
        const std::vector<std::string> calls = since_mark();
        const auto connected = std::find(calls.begin(), calls.end(), connect);
        const auto dropped_at = std::find(connected, calls.end(), disconnect);
        const auto connected_again = std::find(dropped_at, calls.end(), connect);
        ASSERT_NE(connected_again, calls.end());
        EXPECT_NE(std::find(dropped_at, connected_again, "update"), connected_again)
            << "no update between the drop of client " << id << " and the next connection there";
        const auto fresh_at = static_cast<size_t>(connected_again - calls.begin());
        fresh.close();
        ASSERT_TRUE(eventually([&] {
            const std::vector<std::string> now = since_mark();
            return std::find(now.begin() + static_cast<std::ptrdiff_t>(fresh_at), now.end(), disconnect) != now.end();
        }));
    }
    EXPECT_GT(same_index, 0);
}

TEST_F(SocketServer, ARefusedConnectionGoesAndTheOthersStay) {
    events_.accept = [](int, transport_mode_t mode) { return mode != TRANSPORT_MODE_SERVICE_SUBSCRIPTIONS; };
    run();
    RawClient kept;
    ASSERT_EQ(kept.connect(TRANSPORT_MODE_SERVICE_COMMANDS), TRANSPORT_ERROR_NO_ERROR);
    RawClient refused;
    refused.connect(TRANSPORT_MODE_SERVICE_SUBSCRIPTIONS);  // the answer may come before the refusal
    ASSERT_TRUE(eventually([&] { return events_.count_prefix("disconnect ") >= 1; }));
    EXPECT_EQ(refused.read(1), "");  // closed by the server
    ASSERT_TRUE(kept.send("still"));
    ASSERT_TRUE(eventually([&] { return events_.has("data " + std::to_string(kept.id()) + " still"); }));
}

TEST_F(SocketServer, UpdatesRunWithoutClientsAndNoDataIsHandedOn) {
    run();
    ASSERT_TRUE(eventually([&] { return events_.updates >= 2; }));
    EXPECT_EQ(events_.count_prefix("data "), 0u);
}

TEST_F(SocketServer, DestroyWhileTheThreadWaitsEndsItWithItsLineAndReport) {
    run();
    ASSERT_TRUE(eventually([&] { return events_.updates >= 1; }));
    sock_srv_destroy(server_);
    server_ = nullptr;
    EXPECT_EQ(events_.terminated, 1);
    EXPECT_TRUE(log_.has(line(kServer, "info", "sock_srv_update_thread_proc terminated", "sock_srv_update_thread_proc")));
    EXPECT_FALSE(std::filesystem::exists(run_dir_.path() / "veyraservices"));
}

TEST_F(SocketServer, ASocketThatCannotBeMadeEndsTheThreadAtOnce) {
    setenv("IRVOS_RUN_DIR", (run_dir_.path() / "missing").c_str(), 1);
    const vys_custom_log_t log = log_.log();
    ASSERT_TRUE(sock_srv_create(&server_, &log, events_.callbacks()));
    ASSERT_TRUE(sock_srv_run(server_));
    ASSERT_TRUE(eventually([&] { return events_.terminated == 1; }));
    EXPECT_TRUE(eventually([&] {
        return log_.has(line(kServer, "info", "sock_srv_update_thread_proc terminated", "sock_srv_update_thread_proc"));
    }));
    EXPECT_EQ(events_.updates, 0);
    EXPECT_EQ(sock_srv_send_to_client(server_, 0, "x", 1), 0u);
}

TEST_F(SocketServer, StopEndsTheThreadAfterItsWait) {
    run();
    sock_srv_stop(server_);
    EXPECT_FALSE(sock_srv_is_running(server_));
    ASSERT_TRUE(eventually([&] { return events_.terminated == 1; }));
}

TEST(SocketServerCreate, RefusesAMissingHolder) {
    EXPECT_FALSE(sock_srv_create(nullptr, nullptr, sock_srv_callbacks_t{}));
    sock_srv_t* server = nullptr;
    ASSERT_TRUE(sock_srv_create(&server, nullptr, sock_srv_callbacks_t{}));
    EXPECT_FALSE(sock_srv_is_running(server));
    EXPECT_EQ(sock_srv_user_data(server), nullptr);
    sock_srv_destroy(server);  // never run: nothing to stop
}

// Threads send to clients that come and go while the server accepts and drops them: every send
// takes its turn with the server's own use of the socket, so none meets a slot being changed,
// and the server keeps running. One client is late with its handshake, as a client thread that
// lost its processor after connect() is on a loaded machine: the server drops it after its short
// wait, and the client connects again as a real one would. (The count of late hellos dropped is
// the process's, so a repeated run reads what this run added.)
TEST_F(SocketServer, SendsFromOtherThreadsMeetClientsComingAndGoing) {
    const int late_before = late_hellos_dropped();
    events_.on_data = [](sock_srv_t* server, int client, const std::string& text) {
        sock_srv_send_to_client(server, client, text.data(), text.size());  // an echo from the server's thread
    };
    run();
    std::atomic<bool> done{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t) {
        senders.emplace_back([&] {
            while (!done) {
                for (int client = 0; client < 6; ++client) sock_srv_send_to_client(server_, client, "s", 1);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    const auto rounds = [&] {
        for (int round = 0; round < 30; ++round) {
            RawClient a;
            RawClient b;
            if (round == 10) make_next_service_hello_late();
            ASSERT_EQ(a.connect(TRANSPORT_MODE_SERVICE_COMMANDS), TRANSPORT_ERROR_NO_ERROR);
            ASSERT_EQ(b.connect(TRANSPORT_MODE_SERVICE_SUBSCRIPTIONS), TRANSPORT_ERROR_NO_ERROR);
            ASSERT_TRUE(a.send("e"));
            EXPECT_NE(a.read(1), "");
        }
    };
    rounds();
    done = true;
    for (std::thread& sender : senders) sender.join();
    EXPECT_EQ(late_hellos_dropped() - late_before, 1);
    EXPECT_TRUE(sock_srv_is_running(server_));
    EXPECT_EQ(events_.terminated, 0);
}

}  // namespace
}  // namespace irvos::vys::testing
