// Sending in pieces, non-blocking receives, and peers that go away or stop reading.
#include <numeric>

#include "modules/tracker/modules/transport/tests/transport_fixture.h"

namespace transport_test {
namespace {

class SendReceiveTest : public RunDirTest {
protected:
    // A transport connected in mode 1 to a listener of the test's, and the accepted peer.
    transport_t* connect_local(Fd* peer) {
        listener_ = unix_listener(path_of("IRVOS-peer"));
        transport_t* transport = make("irvos-itp://IRVOS-peer");
        // The kernel completes a local connection once it is queued on the listener, so the
        // connect can succeed on this one thread before accept_one runs.
        EXPECT_EQ(transport_connect(transport, 1, 1'000'000), TRANSPORT_ERROR_NO_ERROR);
        *peer = accept_one(listener_.get());
        // The connect in mode 1 leaves one byte for the peer. It is taken out here, or
        // DisconnectSendLetsThePeerSeeTheEnd would read it instead of the end of the stream.
        EXPECT_EQ(read_bytes(peer->get(), 1).size(), 1u);
        return transport;
    }
    Fd listener_;
};

TEST_F(SendReceiveTest, TenThousandBytesGoOutInPiecesOf4096) {
    // Over UDP every piece is one datagram, so the pieces can be seen.
    const std::string host = private_loopback();
    Fd tracker = ip_listener(host, 4457, SOCK_DGRAM);
    transport_t* transport = make("iet-tcp://" + host);
    ASSERT_EQ(transport_connect(transport, 3, 1'000'000), TRANSPORT_ERROR_NO_ERROR);
    std::vector<uint8_t> data(10'000);
    // The uint8_t counter wraps after 255, so element 300 holds 44; a byte lost between pieces
    // shifts the pattern and fails the comparison.
    std::iota(data.begin(), data.end(), 0);
    ASSERT_EQ(transport_send(transport, data.data(), data.size(), 0), TRANSPORT_ERROR_NO_ERROR);
    std::vector<size_t> pieces;
    std::vector<uint8_t> received;
    // Larger than any UDP datagram, so recv cannot cut a piece short and falsify its length.
    std::vector<uint8_t> datagram(65'536);
    // A missing piece ends the loop after the poll's timeout, where a bare recv would block for
    // good.
    while (pieces.size() < 3 && readable(tracker.get())) {
        const ssize_t count = ::recv(tracker.get(), datagram.data(), datagram.size(), 0);
        ASSERT_GT(count, 0);
        pieces.push_back(static_cast<size_t>(count));
        received.insert(received.end(), datagram.begin(), datagram.begin() + count);
    }
    // 4096 + 4096 leaves 1808 of the 10,000 bytes, so just the last piece is short.
    EXPECT_EQ(pieces, (std::vector<size_t>{4096, 4096, 1808}));
    EXPECT_EQ(received, data);
}

TEST_F(SendReceiveTest, ReceiveHandsOutWhatArrivedAndNothingWhenNothingDid) {
    Fd peer;
    transport_t* transport = connect_local(&peer);
    // Deliberately wrong starting values: 99 and "x" have to be overwritten with 0 and null when
    // nothing has arrived, while 42 has to survive every receive in this test.
    size_t size = 99;
    const uint8_t* data = reinterpret_cast<const uint8_t*>("x");
    int client = 42;
    EXPECT_EQ(transport_receive(transport, &size, &data, &client), TRANSPORT_ERROR_NO_ERROR);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(data, nullptr);

    std::vector<uint8_t> sent(10'000, 0x5a);
    write_bytes(peer.get(), sent.data(), sent.size());
    std::vector<uint8_t> got;
    // One receive hands out at most TRANSPORT_RECEIVE_BUFFER_SIZE bytes, and a stream may split
    // them anywhere, so the pieces are gathered until all 10,000 are there.
    while (got.size() < sent.size()) {
        ASSERT_EQ(transport_wait(&transport, 1, 10'000'000, nullptr), TRANSPORT_ERROR_NO_ERROR);
        ASSERT_EQ(transport_receive(transport, &size, &data, &client), TRANSPORT_ERROR_NO_ERROR);
        ASSERT_LE(size, size_t{TRANSPORT_RECEIVE_BUFFER_SIZE});
        got.insert(got.end(), data, data + size);
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(client, 42) << "the client side leaves the client index alone";
}

TEST_F(SendReceiveTest, PeerThatClosesIsConnectionFailed) {
    struct Case {
        const char* name;
        bool receive_first;
    };
    for (const Case c : {Case{"noticed by receive", true}, Case{"noticed by send", false}}) {
        SCOPED_TRACE(c.name);
        Fd peer;
        transport_t* transport = connect_local(&peer);
        peer.reset();
        if (c.receive_first) {
            // A closed peer wakes the wait just as data would; the receive then finds the end of
            // the stream.
            ASSERT_EQ(transport_wait(&transport, 1, 10'000'000, nullptr), TRANSPORT_ERROR_NO_ERROR);
            size_t size = 0;
            const uint8_t* data = nullptr;
            EXPECT_EQ(transport_receive(transport, &size, &data, nullptr), TRANSPORT_ERROR_CONNECTION_FAILED);
        }
        // No broken-pipe signal ends this process: the send reports the gone peer.
        const std::vector<uint8_t> data(100'000, 1);
        EXPECT_EQ(transport_send(transport, data.data(), data.size(), 0), TRANSPORT_ERROR_CONNECTION_FAILED);
        EXPECT_EQ(transport_send(transport, "x", 1, 0), TRANSPORT_ERROR_CONNECTION_FAILED);
        // The next pass binds the same path again. Closing the listener leaves its socket file
        // behind, and bind would fail on it, hence the unlink as well.
        listener_.reset();
        ::unlink(path_of("IRVOS-peer").c_str());
    }
}

// A client's keeping send that finds its peer gone leaves the connection to the caller, who
// still receives what the peer wrote before it closed.
TEST_F(SendReceiveTest, AClientsKeepingSendLeavesWhatThePeerWroteToBeRead) {
    Fd peer;
    transport_t* transport = connect_local(&peer);
    write_bytes(peer.get(), "last", 4);
    peer.reset();
    const std::vector<uint8_t> data(100'000, 1);
    EXPECT_EQ(transport_send_keeping_client(transport, data.data(), data.size(), 0), TRANSPORT_ERROR_CONNECTION_FAILED);
    // The failed send has not closed the transport's socket, so the wait still fires on the four
    // bytes queued before the close.
    ASSERT_EQ(transport_wait(&transport, 1, 10'000'000, nullptr), TRANSPORT_ERROR_NO_ERROR);
    size_t size = 0;
    const uint8_t* received = nullptr;
    ASSERT_EQ(transport_receive(transport, &size, &received, nullptr), TRANSPORT_ERROR_NO_ERROR);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(received), size), "last");
    // The closed connection shows only once the queued bytes have been handed out.
    EXPECT_EQ(transport_receive(transport, &size, &received, nullptr), TRANSPORT_ERROR_CONNECTION_FAILED);
}

TEST_F(SendReceiveTest, PeerThatStopsReadingEndsTheSendAfterTheStallLimit) {
    ::setenv("IRVOS_TRANSPORT_SEND_STALL_MS", "300", 1);
    Fd peer;
    transport_t* transport = connect_local(&peer);
    // 64 << 20 is 67,108,864 bytes, far more than the socket buffers take. The peer stays open and
    // unread, so the send ends by the stall limit and not by a close.
    const std::vector<uint8_t> data(64 << 20, 7);
    EXPECT_EQ(transport_send(transport, data.data(), data.size(), 0), TRANSPORT_ERROR_CONNECTION_FAILED);
    // What went out was only part of a message: the connection is closed, not left half-used.
    EXPECT_EQ(transport_send(transport, "x", 1, 0), TRANSPORT_ERROR_CONNECTION_FAILED);
    ::unsetenv("IRVOS_TRANSPORT_SEND_STALL_MS");
}

TEST_F(SendReceiveTest, DisconnectSendLetsThePeerSeeTheEnd) {
    Fd peer;
    transport_t* transport = connect_local(&peer);
    EXPECT_EQ(transport_disconnect_send(transport), TRANSPORT_ERROR_NO_ERROR);
    EXPECT_TRUE(read_bytes(peer.get(), 1).empty());
    EXPECT_EQ(transport_disconnect(transport), TRANSPORT_ERROR_NO_ERROR);
    EXPECT_EQ(transport_disconnect_send(transport), TRANSPORT_ERROR_NO_ERROR) << "a closed socket is no error";
}

}  // namespace
}  // namespace transport_test
