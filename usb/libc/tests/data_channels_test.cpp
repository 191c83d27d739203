// Data channels through a served simulated tracker: channel numbers and open sequences,
// client bytes as bulk OUT records, and the tracker's IN records demultiplexed to the
// clients of the channels in their mask.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "usb/libc/internal/server.h"
#include "usb/libc/tests/served_fixture.h"

namespace irvos::libc::testing {
namespace {

using irvos::testing::UsbTrackerSim;

// Runs each test against a live server: SetUp plugs a simulated tracker whose far end is peer_ and
// starts serving it, and the tests act as raw socket clients. Bytes going out are checked where
// they arrive, at peer_ and in the simulator's logs, while IN records are injected into sim_ and
// read back from the client sockets. The server works concurrently with the test, so a test waits
// for the simulator to show a step before it relies on it. Opening clients one at a time through
// data_client is what makes their channel numbers predictable.
class DataChannelTest : public ServedTrackerTest {
protected:
    void SetUp() override {
        ServedTrackerTest::SetUp();
        peer_ = std::make_shared<irvos::testing::ScriptedPeer>();
        plug(config(), peer_);
        serve();
    }

    bool channel_open(uint32_t channel) const {
        const auto open = sim_->open_channels();
        return std::find(open.begin(), open.end(), channel) != open.end();
    }

    // A type 1 client, once the tracker has opened its channel.
    RawClient data_client(uint32_t channel) {
        // The new variable is already in scope inside its own initializer and hides the fixture's
        // method, hence this->.
        RawClient client = this->client(kClientData);
        EXPECT_TRUE(UsbTrackerSim::wait_until([&] { return channel_open(channel); })) << "channel " << channel;
        return client;
    }

    uint32_t open_sequence(int channel) {
        // The field is a plain integer that the running server may touch, so it is loaded
        // atomically.
        return std::atomic_ref<uint32_t>(context_->channels[channel].open_sequence).load();
    }

    std::shared_ptr<irvos::testing::ScriptedPeer> peer_;
};

TEST_F(DataChannelTest, ClientsGetTheLowestFreeChannelAndAReopenAFreshSequence) {
    std::vector<RawClient> clients;
    for (uint32_t channel = 0; channel < 4; ++channel) {
        clients.push_back(data_client(channel));
        EXPECT_EQ(open_sequence(static_cast<int>(channel)), channel + 1);
    }
    clients[1].close();
    // Without this wait the next client could connect while channel 1 is still taken and be given
    // channel 4.
    ASSERT_TRUE(UsbTrackerSim::wait_until([&] { return !channel_open(1); }));
    RawClient fifth = data_client(1);
    // The first four opens used sequences 1 to 4. The count runs across channels, so channel 1
    // comes back with 5, not with its earlier 2.
    EXPECT_EQ(open_sequence(1), 5u);

    std::vector<std::pair<uint8_t, uint16_t>> channel_requests;
    for (const auto& record : sim_->control_log()) {
        if (record.setup.request == 65 || record.setup.request == 66) {
            channel_requests.emplace_back(record.setup.request, record.setup.value);
        }
    }
    // Keeps end() - 2 below within the vector.
    ASSERT_GE(channel_requests.size(), 2u);
    const std::vector<std::pair<uint8_t, uint16_t>> last_two(channel_requests.end() - 2, channel_requests.end());
    // Request 66 closes a channel and 65 opens one: the close of channel 1 must reach the tracker
    // before its reopening.
    EXPECT_EQ(last_two, (std::vector<std::pair<uint8_t, uint16_t>>{{66, 1}, {65, 1}}));
}

TEST_F(DataChannelTest, BytesAfterTheTypeByteInTheSameWriteAreForwarded) {
    RawClient client = this->client(std::nullopt);
    // data_client would send the type byte in a write of its own. Here one write carries it
    // together with data, so the server may read all four bytes at once and must still pass on the
    // last three.
    client.send({kClientData, 'a', 'b', 'c'});
    ASSERT_TRUE(UsbTrackerSim::wait_until([&] { return peer_->received(0).size() == 3; }));
    EXPECT_EQ(peer_->received(0), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

TEST_F(DataChannelTest, ClientBytesGoOutAsRecordsOfAtMost4096Bytes) {
    RawClient client = data_client(0);
    std::vector<uint8_t> bytes(10000);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7);
    }
    client.send(bytes);
    ASSERT_TRUE(UsbTrackerSim::wait_until([&] { return peer_->received(0).size() == bytes.size(); }));
    EXPECT_EQ(peer_->received(0), bytes);
    for (const auto& write : sim_->bulk_out_log()) {
        EXPECT_EQ(write.endpoint, 5);
        // The limit is the 8-byte record header plus 4096 bytes of payload, so 10000 bytes need at
        // least three records.
        EXPECT_LE(write.length, 8u + 4096u);
    }
}

std::vector<uint8_t> record(uint32_t mask, std::vector<uint8_t> payload) {
    // The length field counts the 8-byte header too: a 4-byte payload gives 12.
    std::vector<uint8_t> bytes = words({mask, static_cast<uint32_t>(payload.size() + 8)});
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

TEST_F(DataChannelTest, ARecordReachesEveryChannelOfItsMaskWholeOrCutAcrossReads) {
    struct Case {
        const char* name;
        std::vector<size_t> reads;  // sizes of the reads that carry the 12-byte record
    };
    const std::vector<uint8_t> payload{1, 2, 3, 4};
    // Mask 5 is binary 101, which selects channels 0 and 2.
    const std::vector<uint8_t> bytes = record(5, payload);
    std::vector<RawClient> clients;
    for (uint32_t channel = 0; channel < 3; ++channel) {
        clients.push_back(data_client(channel));
    }
    // Incremented before each use, so the cases send 0x71 and 0x72 and a byte left over from the
    // first cannot pass for the second.
    uint8_t marker = 0x70;
    for (const Case& c : {Case{"whole", {12}}, Case{"3/6/3", {3, 6, 3}}}) {
        SCOPED_TRACE(c.name);
        size_t at = 0;
        for (size_t size : c.reads) {
            // With 3/6/3 the first read ends inside the mask, the second completes the header and
            // brings one payload byte, and the third brings the other three.
            sim_->inject_in_completion(usbhost::Status::kSuccess, std::span(bytes).subspan(at, size));
            at += size;
        }
        EXPECT_EQ(clients[0].read(4), payload);
        EXPECT_EQ(clients[2].read(4), payload);
        // Channel 1 is not in the mask: the first thing it gets is the record sent to it next.
        sim_->inject_in(record(2, {++marker}));
        EXPECT_EQ(clients[1].read(1), std::vector<uint8_t>{marker});
    }
}

TEST_F(DataChannelTest, ABadRecordLengthDropsTheRestOfItsRead) {
    RawClient client = data_client(0);
    uint8_t marker = 0x50;
    // One below the 8-byte header that the length includes, and one above 16 MiB.
    for (uint32_t length : {7u, (16u << 20) + 1}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> read = words({1, length});
        // Well formed and addressed to the same client, but it shares a read with the bad header.
        // Were it delivered, the client would read a 9 in place of the marker.
        const std::vector<uint8_t> dropped = record(1, {9, 9, 9, 9});
        read.insert(read.end(), dropped.begin(), dropped.end());
        sim_->inject_in_completion(usbhost::Status::kSuccess, read);
        // A new read starts at a record boundary again, so this one gets through.
        sim_->inject_in_completion(usbhost::Status::kSuccess, record(1, {++marker}));
        EXPECT_EQ(client.read(1), std::vector<uint8_t>{marker});
    }
}

}  // namespace
}  // namespace irvos::libc::testing
