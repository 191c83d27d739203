// Test fixture: a scripted tracker on a local socket in a temporary run folder, or a network
// tracker on a loopback address (TCP 4455 for commands, UDP 4457 for time synchronisation). It
// accepts the itp tracker's command connections (mode 1) and time-sync connections (mode 3),
// answers each request through a function the test chooses, and lets the test push any bytes
// (stream rows, notifications, late answers) down the newest command connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modules/discovery/tests/run_dir.h"
#include "modules/tracker/src/itp/itp_parser.h"
#include "modules/tracker/src/itp/tests/wire.h"

namespace irvos::tracker::testing {

using irvos::itp::testing::Bytes;

struct Request {
    uint32_t transaction_id;
    uint32_t operation_id;
    Bytes payload;  // after the 24-byte header
};

class FakeTracker {
public:
    // The bytes to send back for one request, or none. Runs on the fake tracker's thread.
    using Answer = std::function<Bytes(const Request&)>;
    using TimesyncAnswer = std::function<Bytes(const itp_timesync_packet_t&)>;

    explicit FakeTracker(std::string name = "IRVOS-TEST00001");
    // A network tracker on `host` (an IPv4 loopback address of the test's own).
    static std::unique_ptr<FakeTracker> network(const std::string& host);
    ~FakeTracker();
    FakeTracker(const FakeTracker&) = delete;
    FakeTracker& operator=(const FakeTracker&) = delete;

    std::string url() const { return network_ ? "iet-tcp://" + name_ : "irvos-itp://" + name_; }

    // Default: protocol version 0x10008 for operation 1000, an empty answer for anything else.
    void answer_with(Answer answer);
    // Default: a type-1 reply to every request, 5 s and 250,000 us.
    void answer_timesync_with(TimesyncAnswer answer);
    // Time-sync replies on local connections go out in two writes: the first `first_bytes`,
    // then, once the client has read those, the rest. 0: whole (the default).
    void split_timesync_replies(size_t first_bytes);

    void send(const Bytes& bytes);   // down the newest command connection
    void drop_connections();         // closes every connection it has

    std::vector<Request> requests() const;
    int command_connections() const;
    int timesync_connections() const;
    int timesync_requests() const;

    // An empty answer (no values) to a request.
    static Bytes empty_answer(const Request& request);
    static Bytes version_answer(const Request& request, uint32_t version);
    static Bytes timesync_reply(uint32_t type, uint32_t sequence, uint32_t seconds, uint32_t microseconds,
                                size_t size = ITP_TIMESYNC_PACKET_SIZE);

private:
    struct Client;
    struct Network {};
    FakeTracker(Network, std::string host);
    void start();
    void run();
    void serve(Client& client);
    void serve_datagram();

    irvos::testing::TempRunDir run_dir_;
    std::string name_;  // socket name, or host address
    bool network_ = false;
    int listener_ = -1;
    int datagrams_ = -1;  // the network tracker's time-sync socket
    int stop_pipe_[2] = {-1, -1};
    mutable std::mutex mutex_;  // guards everything below and every write to a client
    Answer answer_;
    TimesyncAnswer timesync_answer_;
    size_t timesync_split_ = 0;
    std::vector<std::unique_ptr<Client>> clients_;
    std::vector<Request> requests_;
    int command_connections_ = 0;
    int timesync_connections_ = 0;
    int timesync_requests_ = 0;
    std::thread thread_;
};

// The calling thread's id, and whether the thread with that id is asleep (in a wait), as the
// system reports it. Lets a test hand over to a thread only once it waits, without racing it.
int current_thread_id();
bool thread_is_sleeping(int thread_id);

// An address 127.77.x.y of this test's own, so that tests on fixed ports run side by side.
std::string private_loopback();

// Polls `condition` every few milliseconds until it holds or `timeout` passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace irvos::tracker::testing
