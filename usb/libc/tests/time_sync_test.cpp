// The time-synchronisation relay: 18-byte packets through vendor request 69, answered with
// the 18 bytes at offset 4 of the tracker's 22-byte block.
#include <gtest/gtest.h>

#include "usb/libc/internal/server.h"
#include "usb/libc/tests/served_fixture.h"

namespace irvos::libc::testing {
namespace {

using irvos::testing::UsbTrackerSim;

// [u32 type][u32 sequence][10 bytes], as the transport sends it.
std::vector<uint8_t> packet(uint32_t sequence) {
    std::vector<uint8_t> bytes = words({1, sequence});
    bytes.resize(kTimeSyncPacket, 0);
    return bytes;
}

// What the simulated tracker answers at 5.000123 s: [type][sequence][seconds][µs][u16 0].
std::vector<uint8_t> answer(uint32_t sequence) {
    std::vector<uint8_t> bytes = words({1, sequence, 5, 123});
    bytes.resize(kTimeSyncPacket, 0);
    return bytes;
}

class TimeSyncTest : public ServedTrackerTest {};

TEST_F(TimeSyncTest, AnEighteenBytePacketIsRelayedAndAnswered) {
    plug(config());
    sim_->set_clock([] { return uint64_t{5'000'123}; });
    serve();
    RawClient other = client(kClientInert2);  // takes slot 0
    RawClient client = this->client(kClientTimeSync);
    client.send(packet(77));
    EXPECT_EQ(client.read(kTimeSyncPacket), answer(77));

    const auto relayed = requests(69);
    ASSERT_EQ(relayed.size(), 2u);
    EXPECT_EQ(relayed[0].setup.request_type, 0x41);
    EXPECT_EQ(relayed[0].setup.value, 1);
    EXPECT_EQ(relayed[0].setup.length, kTimeSyncBlock);
    std::vector<uint8_t> block = words({1});  // the client's slot
    const std::vector<uint8_t> sent = packet(77);
    block.insert(block.end(), sent.begin(), sent.end());
    EXPECT_EQ(relayed[0].data, block);
    EXPECT_EQ(relayed[1].setup.request_type, 0xC1);
}

class TimeSyncStreamTest : public DirectContextTest {};

// A stream socket may cut a packet or join two: bytes wait in the slot until 18 have come.
TEST_F(TimeSyncStreamTest, PacketsCutOrJoinedByTheStreamAreAnsweredWhole) {
    struct Case {
        const char* name;
        std::vector<size_t> receives;  // sizes of successive receives over two packets
        std::vector<size_t> answers;   // packets answered after each receive
    };
    const Case cases[] = {
        {"17 then 19", {17, 19}, {0, 2}},
        {"19 then 17", {19, 17}, {1, 2}},
        {"18 and 18", {18, 18}, {1, 2}},
    };
    make(irvos::testing::kSimNormalProduct);
    sim_->set_clock([] { return uint64_t{5'000'123}; });
    const uint8_t type = kClientTimeSync;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client = add_client(0);
        ASSERT_EQ(handle_client_request(context_, 0, &type, 1), 0);
        std::vector<uint8_t> stream = packet(1);
        const std::vector<uint8_t> second = packet(2);
        stream.insert(stream.end(), second.begin(), second.end());
        size_t at = 0;
        size_t answered = 0;
        for (size_t i = 0; i < c.receives.size(); ++i) {
            ASSERT_EQ(handle_client_request(context_, 0, stream.data() + at, c.receives[i]), 0);
            at += c.receives[i];
            for (; answered < c.answers[i]; ++answered) {
                EXPECT_EQ(client.read(kTimeSyncPacket), answer(static_cast<uint32_t>(answered + 1)));
            }
            EXPECT_TRUE(client.nothing_waiting());
        }
        close_client(context_, 0, kCloseEndOfStream);
    }
}

TEST_F(TimeSyncStreamTest, TrackersOutsideTheNormalClassCloseTheClient) {
    make(irvos::testing::kSimUpgradeProduct);
    RawClient client = add_client(0);
    const uint8_t type = kClientTimeSync;
    ASSERT_EQ(handle_client_request(context_, 0, &type, 1), 0);
    const std::vector<uint8_t> bytes = packet(1);
    EXPECT_EQ(handle_client_request(context_, 0, bytes.data(), bytes.size()), -1);
}

}  // namespace
}  // namespace irvos::libc::testing
