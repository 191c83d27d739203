// Connecting: local sockets with their handshakes and retries, network trackers by mode.
#include <future>
#include <thread>

#include "modules/tracker/modules/transport/tests/transport_fixture.h"

namespace transport_test {
namespace {

using ConnectTest = RunDirTest;
using Clock = std::chrono::steady_clock;

// The time-out is 600 s, so a single retry would pause for 60 s and break the 30 s limit below.
TEST_F(ConnectTest, MissingSocketFailsAtOnceWithoutRetries) {
    transport_t* transport = make("irvos-itp://IRVOS-absent");
    const auto start = Clock::now();
    // Retries would sleep a tenth of this each time; the test's own time-out would end first.
    EXPECT_EQ(transport_connect(transport, 1, 600'000'000), TRANSPORT_ERROR_CONNECTION_FAILED);
    EXPECT_LT(seconds_since(start), 30.0);
    EXPECT_TRUE(log_.contains("in function \"connect_unix_socket\""));
}

// A socket that is bound but not listening refuses instead of being absent, which takes the retry
// path and ends as internal, not as a failed connection.
TEST_F(ConnectTest, RefusingListenerGetsTenRetriesThenInternal) {
    Fd refusing = unix_listener(path_of("IRVOS-refusing"), /*refusing=*/true);
    transport_t* transport = make("irvos-itp://IRVOS-refusing");
    const auto start = Clock::now();
    EXPECT_EQ(transport_connect(transport, 1, 100'000), TRANSPORT_ERROR_INTERNAL);
    // Ten pauses of a tenth of the time-out each.
    EXPECT_GE(seconds_since(start), 0.1);
    // A transport left open would time out here; a closed one has no descriptor to wait for.
    EXPECT_EQ(transport_wait(&transport, 1, 0, nullptr), TRANSPORT_ERROR_INTERNAL) << "left connected";
}

// With no time to divide into pauses, the first refusal is final, and the error is the same as
// after ten retries.
TEST_F(ConnectTest, RefusedConnectWithoutTimeoutFailsAtOnce) {
    Fd refusing = unix_listener(path_of("IRVOS-refusing"), /*refusing=*/true);
    transport_t* transport = make("irvos-itp://IRVOS-refusing");
    EXPECT_EQ(transport_connect(transport, 1, 0), TRANSPORT_ERROR_INTERNAL);
}

TEST_F(ConnectTest, ListenerThatStartsDuringTheRetriesIsReached) {
    const std::string path = path_of("IRVOS-late");
    Fd late = unix_listener(path, /*refusing=*/true);
    transport_t* transport = make("irvos-itp://IRVOS-late");
    // Retries every second for ten seconds; the listener opens well within that.
    auto connected = std::async(std::launch::async, [&] { return transport_connect(transport, 1, 10'000'000); });
    // By now the first attempt has been refused and the next is due at about one second, so the
    // listener opens between the two.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::listen(late.get(), 4), 0);
    EXPECT_EQ(connected.get(), TRANSPORT_ERROR_NO_ERROR);
    Fd peer = accept_one(late.get());
    // Accepting after the client has connected works because the backlog holds the connection and
    // the byte already sent.
    EXPECT_EQ(read_bytes(peer.get(), 1), std::vector<uint8_t>{1});
}

TEST_F(ConnectTest, OneByteHandshakeSendsTheModesLowByteAndPauses) {
    struct Case {
        transport_mode_t mode;
        uint8_t byte;
    };
    // The last case shows the cut to one byte: 0x1207 goes out as 0x07.
    const Case cases[] = {{3, 0x03}, {1, 0x01}, {0, 0x00}, {4, 0x04}, {6, 0x06}, {0x1207, 0x07}};
    Fd listener = unix_listener(path_of("IRVOS-one"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        transport_t* transport = make("irvos-itp://IRVOS-one");
        const auto start = Clock::now();
        ASSERT_EQ(transport_connect(transport, c.mode, 1'000'000), TRANSPORT_ERROR_NO_ERROR);
        // Only a lower bound, for the pause that follows the byte; a loaded machine may take
        // longer.
        EXPECT_GE(seconds_since(start), 0.2);
        // This handshake brings no id from the other side, so the client ends up with -1.
        EXPECT_EQ(transport_get_client_id(transport), -1);
        Fd peer = accept_one(listener.get());
        // Asks for two bytes although one is expected, so that a surplus byte would show up.
        EXPECT_EQ(read_bytes(peer.get(), 2, 200), std::vector<uint8_t>{c.byte}) << "exactly one byte";
        transport_disconnect(transport);
    }
}

// The service side of a handshake, played by the test: reads mode and process id, then answers
// `answer` in the given pieces.
std::vector<uint8_t> serve_handshake(int listener, const std::vector<std::vector<uint8_t>>& answer) {
    Fd peer = accept_one(listener);
    // Eight bytes are the two 32-bit words of the greeting, mode and process id.
    std::vector<uint8_t> hello = read_bytes(peer.get(), 8);
    for (const auto& piece : answer) {
        write_bytes(peer.get(), piece.data(), piece.size());
        // Keeps the pieces apart, so that the client has to put its answer together from several
        // reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Hold the connection until the client is done with it.
    read_bytes(peer.get(), 1);
    return hello;
}

TEST_F(ConnectTest, ServiceHandshakeSendsModeAndProcessIdAndKeepsTheAnsweredId) {
    struct Case {
        const char* url;
        transport_mode_t mode;
        std::vector<std::vector<uint8_t>> answer;  // as the service writes it
    };
    const std::vector<uint8_t> seven = word<int32_t>(7);
    // The second case splits the four-byte answer into two, one and one bytes; the id must still
    // come out as 7.
    const Case cases[] = {
        {"irvos-vysp://service", 10002, {seven}},
        {"irvos-vysp://service", 10001, {{seven[0], seven[1]}, {seven[2]}, {seven[3]}}},
        {"irvos-qrp://service", 20001, {seven}},
    };
    Fd listener = unix_listener(path_of("service"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        transport_t* transport = make(c.url);
        // The service needs its own thread, because `transport_connect` does not return before the
        // answer has arrived.
        auto service = std::async(std::launch::async, [&] { return serve_handshake(listener.get(), c.answer); });
        EXPECT_EQ(transport_connect(transport, c.mode, 1'000'000), TRANSPORT_ERROR_NO_ERROR);
        EXPECT_EQ(transport_get_client_id(transport), 7);
        // Has to come before `service.get()`: the service holds its connection in a last read,
        // which this disconnect ends.
        transport_disconnect(transport);
        // The order on the wire is the mode first, then the process id.
        std::vector<uint8_t> expected = word(static_cast<uint32_t>(c.mode));
        const std::vector<uint8_t> pid = word(static_cast<int32_t>(::getpid()));
        expected.insert(expected.end(), pid.begin(), pid.end());
        EXPECT_EQ(service.get(), expected);
    }
}

// Nobody accepts until the connect has given up; the backlog alone lets it get as far as waiting
// for the answer.
TEST_F(ConnectTest, SilentServiceTimesOutAfterOneSecondAndStaysConnected) {
    Fd listener = unix_listener(path_of("veyraservices"));
    transport_t* transport = make("irvos-vysp://veyraservices");
    const auto start = Clock::now();
    EXPECT_EQ(transport_connect(transport, 10002, 1'000'000), TRANSPORT_ERROR_TIMED_OUT);
    EXPECT_GE(seconds_since(start), 1.0);
    Fd peer = accept_one(listener.get());
    // The greeting was sent before the time-out and is still there to read.
    EXPECT_EQ(read_bytes(peer.get(), 8).size(), 8u);
    // Shows that the transport kept its socket: a handshake without an answer is an error to the
    // caller, but does not end the connection.
    EXPECT_EQ(transport_send(transport, "x", 1, 0), TRANSPORT_ERROR_NO_ERROR);
    EXPECT_EQ(read_bytes(peer.get(), 1), std::vector<uint8_t>{'x'});
    EXPECT_TRUE(log_.contains("error \"TRANSPORT_ERROR_TIMED_OUT\" (00000002) in function \"connect\""));
}

TEST_F(ConnectTest, ServiceThatClosesInsteadOfAnsweringIsInternal) {
    Fd listener = unix_listener(path_of("veyraservices"));
    transport_t* transport = make("irvos-vysp://veyraservices");
    // Answers with two of the four id bytes and then closes, so the client meets the end of the
    // stream in the middle of the answer. That must not be reported as a time-out.
    auto service = std::async(std::launch::async, [&] {
        Fd peer = accept_one(listener.get());
        // Takes the whole greeting first, so that the close leaves no unread data behind.
        read_bytes(peer.get(), 8);
        write_bytes(peer.get(), "ab", 2);
    });
    EXPECT_EQ(transport_connect(transport, 10001, 1'000'000), TRANSPORT_ERROR_INTERNAL);
    service.get();
}

TEST_F(ConnectTest, NetworkModesConnectToTheirPorts) {
    struct Case {
        transport_mode_t mode;
        uint16_t port;
    };
    const Case cases[] = {{1, 4455}, {4, 4459}, {20001, 4453}, {20002, 4454}};
    const std::string host = private_loopback();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Each round listens only on the port expected for its mode, so connecting at all proves
        // the choice of port.
        Fd tracker = ip_listener(host, c.port, SOCK_STREAM);
        transport_t* transport = make("iet-tcp://" + host);
        ASSERT_EQ(transport_connect(transport, c.mode, 2'000'000), TRANSPORT_ERROR_NO_ERROR);
        Fd peer = accept_one(tracker.get());
        ASSERT_GE(peer.get(), 0);
        // No handshake: the first bytes on the wire are the caller's.
        EXPECT_EQ(transport_send(transport, "itp", 3, 0), TRANSPORT_ERROR_NO_ERROR);
        EXPECT_EQ(read_bytes(peer.get(), 3), (std::vector<uint8_t>{'i', 't', 'p'}));
        // No greeting sets an id here, so it keeps its initial 0, unlike the -1 after the one-byte
        // handshake.
        EXPECT_EQ(transport_get_client_id(transport), 0);
    }
}

// Nothing listens at this address. A TCP connect would be refused, while a UDP one only records
// the peer, so success shows that mode 3 got a datagram socket.
TEST_F(ConnectTest, TimeSyncModeIsUdpAndNeedsNoTracker) {
    transport_t* transport = make("iet-tcp://" + private_loopback());
    EXPECT_EQ(transport_connect(transport, 3, 1'000'000), TRANSPORT_ERROR_NO_ERROR);
}

TEST_F(ConnectTest, NetworkRefusesModesWithoutPort) {
    // Some of these modes do work on local sockets, such as 0 and 6 with the one-byte handshake
    // and 10001 and 10002 with the service handshake. It is the network scheme that has no port
    // for them.
    for (transport_mode_t mode : {0, 6, 10001, 10002, 7}) {
        SCOPED_TRACE(mode);
        transport_t* transport = make("iet-tcp://127.0.0.1");
        EXPECT_EQ(transport_connect(transport, mode, 100'000), TRANSPORT_ERROR_INVALID_PARAMETER);
    }
}

// The spaces make the name impossible to resolve, and the log line shows that the failure came
// while the network socket was being opened.
TEST_F(ConnectTest, UnresolvableHostIsInternal) {
    transport_t* transport = make("iet-tcp://no such host");
    EXPECT_EQ(transport_connect(transport, 1, 100'000), TRANSPORT_ERROR_INTERNAL);
    EXPECT_TRUE(log_.contains("in function \"connect_ip_socket\""));
}

}  // namespace
}  // namespace transport_test
