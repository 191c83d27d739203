// The one-byte handshake: which client types each product class serves, and which clients
// the server closes.
#include <gtest/gtest.h>

#include "usb/libc/internal/server.h"
#include "usb/libc/tests/served_fixture.h"

namespace irvos::libc::testing {
namespace {

class HandshakeTest : public ServedTrackerTest {
protected:
    // An SCP round trip: the server has gone past everything sent before it.
    void round_trip() {
        RawClient scp = client(kClientScp);
        scp.send(words({1, 0, 0, 1, 0, 0}));
        EXPECT_EQ(scp.read(28), words({1, 1, 0, 1, 0, 4, 1}));
    }
};

TEST_F(HandshakeTest, AFirstByteOutsideOneToSixClosesTheClient) {
    serve_tracker(irvos::testing::kSimNormalProduct);
    for (uint8_t type : {0, 7}) {
        SCOPED_TRACE(static_cast<int>(type));
        RawClient client = this->client(type);
        EXPECT_TRUE(client.closed_by_server());
    }
}

TEST_F(HandshakeTest, InertClientsStayUntilTheySendAByte) {
    serve_tracker(irvos::testing::kSimNormalProduct);
    RawClient two = client(kClientInert2);
    RawClient five = client(kClientInert5);
    round_trip();
    EXPECT_TRUE(two.nothing_waiting());
    EXPECT_TRUE(five.nothing_waiting());
    for (RawClient* inert : {&two, &five}) {
        inert->send({0x01});
        EXPECT_TRUE(inert->closed_by_server());
    }
}

// A push while another is connected reads the busy record at once; what it sends is dropped
// and it is closed when it ends its sending side, so it reads the record rather than finding
// its connection gone while it still sends. The first push keeps its place.
TEST_F(HandshakeTest, OnlyOneImagePushAtATime) {
    const std::vector<uint8_t> busy = {0x0E, 0, 0, 0, 4, 0, 0, 0, 0, 0};
    serve_tracker(irvos::testing::kSimNormalProduct);
    RawClient first = client(kClientImagePush);
    first.send({1, 2, 3, 4, 5});
    round_trip();
    RawClient second = client(kClientImagePush);
    EXPECT_EQ(second.read(busy.size()), busy);
    RawClient third = client(kClientImagePush);
    EXPECT_EQ(third.read(busy.size()), busy);
    second.send(std::vector<uint8_t>(100'000, 0x77));
    second.end_sending();
    EXPECT_TRUE(second.closed_by_server());
    third.end_sending();
    EXPECT_TRUE(third.closed_by_server());
    RawClient fourth = client(kClientImagePush);  // the first push still holds its place
    EXPECT_EQ(fourth.read(busy.size()), busy);
    EXPECT_TRUE(first.nothing_waiting());

    // Fewer than 24 bytes are no image: the push ends without switching the tracker.
    first.end_sending();
    EXPECT_TRUE(first.closed_by_server());
    EXPECT_TRUE(requests(16).empty());
}

TEST_F(HandshakeTest, UpgradeModeServesNoDataChannels) {
    serve_tracker(irvos::testing::kSimUpgradeProduct);
    RawClient data = client(kClientData);
    EXPECT_TRUE(data.closed_by_server());
    round_trip();
    EXPECT_TRUE(requests(65).empty());
}

TEST_F(HandshakeTest, AConnectionBeyondThirtyTwoWaitsForAFreeSlot) {
    serve_tracker(irvos::testing::kSimNormalProduct);
    std::vector<RawClient> inert;
    for (int i = 0; i < kIlcClientSlots - 1; ++i) {
        inert.push_back(client(kClientInert2));
    }
    RawClient last = client(kClientScp);  // the 32nd: once it is answered, all 32 are in
    last.send(words({1, 0, 0, 1, 0, 0}));
    ASSERT_EQ(last.read(28), words({1, 1, 0, 1, 0, 4, 1}));

    RawClient waiting = client(kClientScp);
    waiting.send(words({1, 0, 0, 1, 0, 0}));
    EXPECT_TRUE(waiting.read(28, 200).empty());
    inert.front().close();
    EXPECT_EQ(waiting.read(28), words({1, 1, 0, 1, 0, 4, 1}));
}

}  // namespace
}  // namespace irvos::libc::testing
