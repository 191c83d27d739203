// The server side: listening, the service handshake, client ids, round-robin service,
// callbacks, capacity and the socket file's access.
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

#include "modules/tracker/modules/transport/internal/transport_socket.h"
#include "modules/tracker/modules/transport/tests/transport_fixture.h"

namespace transport_test {
namespace {

// Regions are written as kObject plus a remainder, so the numbers in the tests count only what is
// left for clients after the transport object itself.
constexpr size_t kObject = transport_socket_t::kFootprint;

// What the callbacks saw, in order: "connect <client> <mode> <pid>" and "disconnect <client>".
class Events {
public:
    // The user pointer is the one given to transport_listen, here the fixture's Events. A server
    // on its own thread calls this there, so add takes the lock.
    static transport_callback_result_t on_connect(int client, transport_mode_t mode, int pid, void* user) {
        auto* self = static_cast<Events*>(user);
        self->add("connect " + std::to_string(client) + " " + std::to_string(mode) + " " + std::to_string(pid));
        return self->accept;
    }
    static transport_callback_result_t on_disconnect(int client, void* user) {
        static_cast<Events*>(user)->add("disconnect " + std::to_string(client));
        return 1;
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        // Handing the list out also empties it, so each take returns just the events since the
        // previous one, and a later await cannot find an event already taken.
        return std::exchange(seen_, {});
    }
    // Waits until `event` was seen.
    bool await(const std::string& event) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before sleeping, so an event that came before the call returns
        // true at once. After kGenerousMs without it the result is false.
        return changed_.wait_for(lock, std::chrono::milliseconds(kGenerousMs), [&] {
            return std::find(seen_.begin(), seen_.end(), event) != seen_.end();
        });
    }
    // The verdict on_connect gives: 1 lets the client in, 0 has it dropped. It is read without
    // mutex_, so set it before the server starts.
    transport_callback_result_t accept = 1;

private:
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        seen_.push_back(std::move(event));
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> seen_;
};

class ServerTest : public RunDirTest {
protected:
    // The transport belongs to the fixture, whose TearDown disconnects it. That can still call
    // on_disconnect, so events_ has to outlive the test body, as a member does.
    transport_t* serve(const std::string& url = "irvos-vysp://veyraservices", size_t region = 262'144) {
        transport_t* server = make(url, region);
        EXPECT_EQ(transport_listen(server, Events::on_connect, Events::on_disconnect, &events_),
                  TRANSPORT_ERROR_NO_ERROR);
        return server;
    }
    // A raw client that has connected and sent `hello`.
    Fd client(const std::vector<uint8_t>& hello, const std::string& name = "veyraservices") {
        // A blocking connect returns once the connection is queued, so a client can be set up
        // before the server's next receive, which is what accepts it.
        Fd fd = unix_client(path_of(name));
        if (!hello.empty()) {
            write_bytes(fd.get(), hello.data(), hello.size());
        }
        return fd;
    }
    static std::vector<uint8_t> service_hello(transport_mode_t mode, int32_t pid) {
        // Eight bytes: the mode and then the process id, four each in host byte order. Mode 10002
        // and id 100 come back from the server as "connect 0 10002 100".
        std::vector<uint8_t> hello = word(static_cast<uint32_t>(mode));
        const std::vector<uint8_t> id = word(pid);
        hello.insert(hello.end(), id.begin(), id.end());
        return hello;
    }
    // One receive; the client index it reported and the bytes.
    std::pair<int, std::string> receive(transport_t* server, transport_error_t expected = TRANSPORT_ERROR_NO_ERROR) {
        size_t size = 0;
        const uint8_t* data = nullptr;
        // A marker that tells two outcomes apart: -7 afterwards means the receive never wrote the
        // index, as when a full server refuses a client, while -1 means it had no client data to
        // report.
        int client = -7;
        EXPECT_EQ(transport_receive(server, &size, &data, &client), expected);
        if (client < 0 || data == nullptr) {
            return {client, ""};
        }
        return {client, std::string(reinterpret_cast<const char*>(data), size)};
    }
    Events events_;
};

TEST_F(ServerTest, CapacityComesFromTheRegion) {
    struct Case {
        const char* url;
        size_t after_object;
        transport_error_t expected;
    };
    // 8200 bytes past the object are enough for a server to listen; one byte fewer is too small.
    // The last three URLs fail although their region is large enough.
    const Case cases[] = {
        {"irvos-vysp://veyraservices", 8200, TRANSPORT_ERROR_NO_ERROR},
        {"irvos-vysp://veyraservices", 8199, TRANSPORT_ERROR_BUFFER_TOO_SMALL},
        {"irvos-qrp://q", 8200, TRANSPORT_ERROR_NO_ERROR},
        {"irvos-itp://IRVOS-1", 8200, TRANSPORT_ERROR_INVALID_PARAMETER},
        {"iet-tcp://127.0.0.1", 8200, TRANSPORT_ERROR_INVALID_PARAMETER},
        {"irvos-vysp://../outside", 8200, TRANSPORT_ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + std::to_string(c.after_object));
        transport_t* server = make(c.url, kObject + c.after_object);
        EXPECT_EQ(transport_listen(server, Events::on_connect, Events::on_disconnect, &events_), c.expected);
        EXPECT_EQ(transport_get_client_id(server), -1);
        // The socket path is used again by the next case, so the server gives it up here rather
        // than in TearDown.
        transport_disconnect(server);
    }
    // Joined to the run folder, ../outside would name a file beside it; the refusal has to come
    // before anything is created there.
    EXPECT_FALSE(std::filesystem::exists(run_dir_.parent_path() / "outside"));
}

TEST_F(ServerTest, SocketFileReplacesAStaleOneAndGetsTheEndpointAccess) {
    // A process may give its files to its own group without privileges, so the change of group
    // works for any user running the test.
    const struct group* own = ::getgrgid(::getegid());
    ASSERT_NE(own, nullptr);
    ::setenv("IRVOS_ENDPOINT_GROUP", own->gr_name, 1);
    // A socket left behind by an earlier run.
    unix_listener(path_of("veyraservices"));
    // The temporary listener above is closed already, but its socket file remains; the listen has
    // to clear it before it can bind.
    transport_t* server = serve();
    struct stat info {};
    ASSERT_EQ(::stat(path_of("veyraservices").c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    EXPECT_EQ(info.st_gid, ::getegid());
    Fd reached = client(service_hello(10001, 1));
    // This receive accepts the client and reads its hello. No payload follows, so the index comes
    // back as -1 although on_connect has run.
    EXPECT_EQ(receive(server).first, -1);
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"connect 0 10001 1"}));
    ::unsetenv("IRVOS_ENDPOINT_GROUP");
}

TEST_F(ServerTest, MissingEndpointGroupIsOneWarning) {
    ::setenv("IRVOS_ENDPOINT_GROUP", "no-such-group-irvos", 1);
    serve();
    struct stat info {};
    ASSERT_EQ(::stat(path_of("veyraservices").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    EXPECT_EQ(log_.lines().size(), 1u);
    EXPECT_TRUE(log_.contains("no-such-group-irvos"));
    ::unsetenv("IRVOS_ENDPOINT_GROUP");
}

TEST_F(ServerTest, OtherFilesAtTheSocketPathAreNotRemoved) {
    std::ofstream(path_of("veyraservices")) << "not a socket";
    transport_t* server = make("irvos-vysp://veyraservices", 262'144);
    // A stale socket is cleared from the path, but a regular file stays, so the listen fails. The
    // file has to outlive the disconnect too.
    EXPECT_EQ(transport_listen(server, nullptr, nullptr, nullptr), TRANSPORT_ERROR_INTERNAL);
    transport_disconnect(server);
    EXPECT_TRUE(std::filesystem::is_regular_file(path_of("veyraservices")));
}

// A server that may not write the run folder (the engine as a system service) makes its socket
// in a folder of its own; clients still name the socket in the run folder, where a link leads to it.
TEST_F(ServerTest, ServerInItsOwnFolderIsReachedThroughALinkInTheRunFolder) {
    const std::filesystem::path own = run_dir_ / "engine";
    std::filesystem::create_directory(own);
    // The relative target is resolved from the link's own folder, giving
    // run_dir_/engine/veyraservices. The link dangles until the server binds its socket there.
    std::filesystem::create_symlink("engine/veyraservices", run_dir_ / "veyraservices");
    ::setenv("IRVOS_SERVICE_SOCKET_DIR", own.c_str(), 1);
    transport_t* server = serve();
    EXPECT_TRUE(std::filesystem::is_socket(own / "veyraservices"));
    Fd reached = client(service_hello(10001, 7));
    EXPECT_EQ(receive(server).first, -1);
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"connect 0 10001 7"}));
    EXPECT_EQ(transport_disconnect(server), TRANSPORT_ERROR_NO_ERROR);
    // The disconnect removes the socket the server made and leaves the link, through which a later
    // server in the same folder can be reached.
    EXPECT_FALSE(std::filesystem::exists(own / "veyraservices"));
    EXPECT_TRUE(std::filesystem::is_symlink(run_dir_ / "veyraservices"));
    ::unsetenv("IRVOS_SERVICE_SOCKET_DIR");
}

TEST_F(ServerTest, ClientIdsAreSlotIndexesAndFreedOnesAreReused) {
    transport_t* server = serve();
    Fd first = client(service_hello(10002, 100));
    Fd second = client(service_hello(10002, 200));
    EXPECT_EQ(receive(server).first, -1);
    EXPECT_EQ(read_bytes(first.get(), 4), word<int32_t>(0));
    EXPECT_EQ(read_bytes(second.get(), 4), word<int32_t>(1));
    first.reset();
    // The server learns of the close in this receive and frees slot 0. Without it the third client
    // could arrive while the old one still held its slot, and the id might not be 0.
    EXPECT_EQ(receive(server).first, -1);
    Fd third = client(service_hello(10001, 300));
    EXPECT_EQ(receive(server).first, -1);
    EXPECT_EQ(read_bytes(third.get(), 4), word<int32_t>(0));
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"connect 0 10002 100", "connect 1 10002 200", "disconnect 0",
                                                        "connect 0 10001 300"}));
}

TEST_F(ServerTest, ClientOfAnotherModeGetsNoAnswerAndProcessIdZero) {
    transport_t* server = serve();
    std::vector<uint8_t> hello = word<uint32_t>(1);
    hello.push_back('q');
    Fd tracker_client = client(hello);
    // Mode 1 carries no process id, so the handshake ends after four bytes and the fifth, 'q', is
    // already payload that the same receive delivers.
    EXPECT_EQ(receive(server), std::make_pair(0, std::string("q")));
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"connect 0 1 0"}));
    // Silence can only be shown by waiting, so the timeout is cut to 100 ms instead of the usual
    // ten seconds.
    EXPECT_TRUE(read_bytes(tracker_client.get(), 1, 100).empty());
}

TEST_F(ServerTest, IncompleteHandshakesAreDroppedWithoutOnConnect) {
    struct Case {
        const char* name;
        std::vector<uint8_t> hello;
    };
    const Case cases[] = {
        {"one byte", {1}},
        {"mode without process id", word<uint32_t>(10001)},
        {"mode 0", word<uint32_t>(0)},
    };
    transport_t* server = serve();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fd dropped = client(c.hello);
        EXPECT_EQ(receive(server).first, -1);
        // The drop is reported although on_connect never ran, so an owner has to cope with a
        // disconnect for a client it never saw. It is slot 0 each time because the previous case's
        // slot is free again.
        EXPECT_EQ(events_.take(), (std::vector<std::string>{"disconnect 0"}));
        EXPECT_TRUE(read_bytes(dropped.get(), 4).empty()) << "closed without an answer";
        EXPECT_EQ(receive(server).first, -1);
        EXPECT_TRUE(events_.take().empty());
    }
}

TEST_F(ServerTest, RefusedClientIsDropped) {
    events_.accept = 0;
    transport_t* server = serve();
    Fd refused = client(service_hello(10002, 5));
    EXPECT_EQ(receive(server).first, -1);
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"connect 0 10002 5", "disconnect 0"}));
    // Asking for eight bytes makes the read go on past the four of the id until the server's close
    // ends it.
    EXPECT_EQ(read_bytes(refused.get(), 8), word<int32_t>(0)) << "the id came before the verdict";
}

TEST_F(ServerTest, BusyClientsAreServedInTurn) {
    transport_t* server = serve();
    std::vector<Fd> clients;
    for (char name : {'a', 'b', 'c'}) {
        std::vector<uint8_t> hello = word<uint32_t>(1);
        // Three full buffers per client, so nobody runs dry in the two rounds below and the order
        // depends on the server's turn-taking alone.
        hello.insert(hello.end(), 3 * TRANSPORT_RECEIVE_BUFFER_SIZE, static_cast<uint8_t>(name));
        clients.push_back(client(hello));
    }
    std::string order;
    for (int i = 0; i < 6; ++i) {
        const auto [index, bytes] = receive(server);
        order += std::to_string(index);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes[0], "abc"[index]);
    }
    EXPECT_EQ(order, "012012");
}

TEST_F(ServerTest, FullServerRefusesANewClientAndKeepsServingTheOthers) {
    transport_t* server = serve("irvos-vysp://veyraservices", kObject + 8200);
    std::vector<uint8_t> hello = word<uint32_t>(1);
    hello.push_back('1');
    Fd first = client(hello);
    EXPECT_EQ(receive(server), std::make_pair(0, std::string("1")));

    Fd second = client(service_hello(10002, 2));
    // The region has room for one client. With nothing else to deliver, the receive reports the
    // refusal as an error and leaves the index at its -7.
    EXPECT_EQ(receive(server, TRANSPORT_ERROR_BUFFER_TOO_SMALL).first, -7);
    EXPECT_TRUE(read_bytes(second.get(), 4).empty()) << "closed at once, never served";

    write_bytes(first.get(), "2", 1);
    EXPECT_EQ(receive(server), std::make_pair(0, std::string("2")));
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"connect 0 1 0"}));
}

// A peer that keeps connecting to a full server: one receive turns every pending surplus
// connection away and still serves the client that has data.
TEST_F(ServerTest, AFullServerTurnsAwayEverySurplusClientAtOnceAndServesTheOthers) {
    transport_t* server = serve("irvos-vysp://veyraservices", kObject + 8200);
    std::vector<uint8_t> hello = word<uint32_t>(1);
    hello.push_back('1');
    Fd first = client(hello);
    EXPECT_EQ(receive(server), std::make_pair(0, std::string("1")));

    std::vector<Fd> surplus;
    for (int i = 0; i < 4; ++i) surplus.push_back(client(service_hello(10002, 2 + i)));
    write_bytes(first.get(), "2", 1);
    // Client 0 has data, so the receive returns it with no error, although the same call turned
    // four connections away.
    EXPECT_EQ(receive(server), std::make_pair(0, std::string("2")));
    for (const Fd& refused : surplus) EXPECT_TRUE(read_bytes(refused.get(), 4).empty()) << "closed, never served";
    EXPECT_EQ(receive(server).first, -1);
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"connect 0 1 0"}));
}

TEST_F(ServerTest, SendsGoToTheClientOfTheIndex) {
    transport_t* server = serve();
    Fd first = client(service_hello(10001, 1));
    Fd second = client(service_hello(10002, 2));
    EXPECT_EQ(receive(server).first, -1);
    // The ids are read off first, or they would stand in front of the bytes checked below.
    read_bytes(first.get(), 4);
    read_bytes(second.get(), 4);
    EXPECT_EQ(transport_send(server, "to-1", 4, 1), TRANSPORT_ERROR_NO_ERROR);
    EXPECT_EQ(read_bytes(second.get(), 4), (std::vector<uint8_t>{'t', 'o', '-', '1'}));
    EXPECT_EQ(transport_send(server, "x", 1, 2), TRANSPORT_ERROR_INVALID_PARAMETER) << "never reported";

    EXPECT_EQ(transport_disconnect_client(server, 0), TRANSPORT_ERROR_NO_ERROR);
    EXPECT_TRUE(read_bytes(first.get(), 1).empty());
    // Index 0 was given out once, so this is a lost connection; index 2 above never was, so it is
    // a wrong argument.
    EXPECT_EQ(transport_send(server, "x", 1, 0), TRANSPORT_ERROR_CONNECTION_FAILED);
    // The second "disconnect 0" comes from the failed send to the empty slot. One connect can thus
    // be followed by more than one disconnect.
    EXPECT_EQ(events_.take(),
              (std::vector<std::string>{"connect 0 10001 1", "connect 1 10002 2", "disconnect 0", "disconnect 0"}));
}

// The keeping send leaves a gone client in its slot (its descriptor stays open, so a wait on
// another thread never meets a closed one); the owner drops it afterwards.
TEST_F(ServerTest, KeepingSendLeavesAGoneClientToItsOwner) {
    transport_t* server = serve();
    Fd first = client(service_hello(10002, 1));
    EXPECT_EQ(receive(server).first, -1);
    read_bytes(first.get(), 4);
    EXPECT_EQ(transport_send_keeping_client(server, "ok", 2, 0), TRANSPORT_ERROR_NO_ERROR);
    EXPECT_EQ(read_bytes(first.get(), 2), (std::vector<uint8_t>{'o', 'k'}));
    EXPECT_EQ(transport_send_keeping_client(server, "x", 1, 1), TRANSPORT_ERROR_INVALID_PARAMETER);

    first.reset();
    EXPECT_EQ(transport_send_keeping_client(server, "x", 1, 0), TRANSPORT_ERROR_CONNECTION_FAILED);
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"connect 0 10002 1"})) << "not dropped by the send";
    EXPECT_EQ(transport_disconnect_client(server, 0), TRANSPORT_ERROR_NO_ERROR);
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"disconnect 0"}));
}

TEST_F(ServerTest, DisconnectDropsEverySlotUsedAndRemovesTheSocket) {
    transport_t* server = serve();
    std::vector<Fd> clients;
    for (int32_t pid : {10, 11, 12}) {
        clients.push_back(client(service_hello(10002, pid)));
    }
    EXPECT_EQ(receive(server).first, -1);
    clients[1].reset();
    EXPECT_EQ(receive(server).first, -1);
    events_.take();
    EXPECT_EQ(transport_disconnect(server), TRANSPORT_ERROR_NO_ERROR);
    // Slot 1 was dropped and reported before the take above, yet it is reported again: the
    // disconnect goes through the slots used so far, open or not.
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"disconnect 0", "disconnect 1", "disconnect 2"}));
    EXPECT_FALSE(std::filesystem::exists(path_of("veyraservices")));
}

TEST_F(ServerTest, PendingConnectionMakesTheServerFire) {
    transport_t* server = serve();
    EXPECT_EQ(transport_wait(&server, 1, 10'000, nullptr), TRANSPORT_ERROR_TIMED_OUT);
    Fd waiting = client(service_hello(10001, 1));
    int fired = -1;
    EXPECT_EQ(transport_wait(&server, 1, 10'000'000, &fired), TRANSPORT_ERROR_NO_ERROR);
    EXPECT_EQ(fired, 0);
}

TEST_F(ServerTest, EveryClientOfABigServerIsWaitedOn) {
    transport_t* server = serve();
    std::vector<Fd> clients;
    // Nothing accepts until the receive below, so the listening queue has to hold all 60; a
    // blocking connect to a full queue would hang the test.
    for (int i = 0; i < 60; ++i) {
        clients.push_back(client(word<uint32_t>(1)));
    }
    EXPECT_EQ(receive(server).first, -1);
    EXPECT_EQ(transport_wait(&server, 1, 10'000, nullptr), TRANSPORT_ERROR_TIMED_OUT);
    write_bytes(clients.back().get(), "z", 1);
    EXPECT_EQ(transport_wait(&server, 1, 10'000'000, nullptr), TRANSPORT_ERROR_NO_ERROR);
    EXPECT_EQ(receive(server), std::make_pair(59, std::string("z")));
}

// Lowers the soft limit of open descriptors to the lowest free one, so that the next descriptor
// the process asks for is refused; the old limit comes back with the object.
class DescriptorsExhausted {
public:
    DescriptorsExhausted() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        // open returns the lowest free number. If that is 7, a soft limit of 7 allows only 0 to 6,
        // all taken, so the next accept fails with EMFILE.
        const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(lowest_free);
        // The hard limit is kept as it was, so the destructor can raise the soft one again without
        // privileges.
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorsExhausted() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    // A copy would restore the limit when it ended, while the original still counts on the lowered
    // one.
    DescriptorsExhausted(const DescriptorsExhausted&) = delete;
    DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

private:
    rlimit saved_{};
};

// Out of descriptors, the listening socket stays readable while accept fails: the server pauses
// accepting (the wait leaves the socket out) instead of waking its owner at once again and
// again, says so once, and takes the waiting client when descriptors are free again.
TEST_F(ServerTest, OutOfDescriptorsAcceptingPausesInsteadOfSpinningAndRecovers) {
    transport_t* server = serve();
    Fd waiting = client(service_hello(10001, 33));
    // Checked once the limit is back: a failed check prints, which needs descriptors too.
    std::vector<transport_error_t> results;
    const auto receive_quietly = [&] {
        size_t size = 0;
        const uint8_t* data = nullptr;
        int client = -1;
        results.push_back(transport_receive(server, &size, &data, &client));
    };
    std::vector<transport_error_t> waits;
    {
        DescriptorsExhausted exhausted;
        // The first receive meets the failing accept and starts the pause. Each wait after it has
        // to time out although the client is still queued.
        receive_quietly();
        for (int pass = 0; pass < 3; ++pass) {
            waits.push_back(transport_wait(&server, 1, 1'000'000, nullptr));
            receive_quietly();
        }
    }
    EXPECT_EQ(results, std::vector<transport_error_t>(4, TRANSPORT_ERROR_NO_ERROR));
    EXPECT_EQ(waits, std::vector<transport_error_t>(3, TRANSPORT_ERROR_TIMED_OUT));
    EXPECT_TRUE(events_.take().empty());
    const auto paused = [&] {
        const std::vector<std::string> lines = log_.lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line == "accept_new_clients: cannot accept (Too many open files); new connections wait";
        });
    };
    EXPECT_EQ(paused(), 1);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousMs);
    // The length of the pause is not assumed: the server waits and receives until take returns the
    // connect event or the deadline passes.
    while (events_.take().empty() && std::chrono::steady_clock::now() < deadline) {
        transport_wait(&server, 1, 100'000, nullptr);
        receive(server);
    }
    EXPECT_TRUE(log_.contains("accept_new_clients: accepting new connections again"));
    EXPECT_EQ(paused(), 1);
    EXPECT_EQ(read_bytes(waiting.get(), 4), word<int32_t>(0)) << "the waiting client got its id";
}

// A real client transport against the server, the server run on its own thread as the engine does.
TEST_F(ServerTest, ServiceClientTalksWithTheServer) {
    transport_t* server = serve();
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        while (!stop) {
            // The limit on the wait lets the loop look at stop even when no client is active.
            transport_wait(&server, 1, 100'000, nullptr);
            size_t size = 0;
            const uint8_t* data = nullptr;
            int client = -1;
            if (transport_receive(server, &size, &data, &client) == TRANSPORT_ERROR_NO_ERROR && client >= 0) {
                const std::string text(reinterpret_cast<const char*>(data), size);
                // The temporary string lives until the end of the statement, so its data stays
                // valid through the send; 3 is the length of "re:".
                transport_send(server, ("re:" + text).data(), text.size() + 3, client);
            }
        }
    });
    // The server gives a new client about 6 ms for its handshake; a client thread that a
    // loaded machine holds up longer is dropped, so a connect may be tried again.
    const auto connect = [](transport_t* transport, transport_mode_t mode) {
        transport_error_t result = TRANSPORT_ERROR_INTERNAL;
        for (int attempt = 0; attempt < 5 && result != TRANSPORT_ERROR_NO_ERROR; ++attempt) {
            result = transport_connect(transport, mode, 5'000'000);
        }
        return result;
    };
    transport_t* commands = make("irvos-vysp://veyraservices");
    transport_t* subscriptions = make("irvos-vysp://veyraservices");
    EXPECT_EQ(connect(commands, 10001), TRANSPORT_ERROR_NO_ERROR);
    EXPECT_EQ(connect(subscriptions, 10002), TRANSPORT_ERROR_NO_ERROR);
    EXPECT_EQ(transport_get_client_id(commands), 0);
    EXPECT_EQ(transport_get_client_id(subscriptions), 1);
    // Client and server share this process, so the id in the handshake is our own. The callback
    // runs on the loop thread, hence await instead of take.
    EXPECT_TRUE(events_.await("connect 1 10002 " + std::to_string(::getpid())));

    ASSERT_EQ(transport_send(subscriptions, "hi", 2, 0), TRANSPORT_ERROR_NO_ERROR);
    std::string answer;
    while (answer.size() < 5 && transport_wait(&subscriptions, 1, 10'000'000, nullptr) == TRANSPORT_ERROR_NO_ERROR) {
        size_t size = 0;
        const uint8_t* data = nullptr;
        ASSERT_EQ(transport_receive(subscriptions, &size, &data, nullptr), TRANSPORT_ERROR_NO_ERROR);
        answer.append(reinterpret_cast<const char*>(data), size);
    }
    EXPECT_EQ(answer, "re:hi");

    transport_disconnect(commands);
    EXPECT_TRUE(events_.await("disconnect 0"));
    // Stopping waits for the event, since the loop has to be running to notice the closed client.
    // The join in turn comes before the locals the thread uses go away and TearDown destroys the
    // server.
    stop = true;
    loop.join();
}

}  // namespace
}  // namespace transport_test
