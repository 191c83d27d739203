// Writes from the read and SCP threads reach only the connection they were meant for: a
// record whose header came while a channel had another owner, and an SCP answer for a client
// that has gone, are dropped even when a new client sits in the same slot.
#include <gtest/gtest.h>

#include "usb/libc/internal/server.h"
#include "usb/libc/tests/served_fixture.h"

namespace irvos::libc::testing {
namespace {

class StaleWritesTest : public DirectContextTest {
protected:
    // A client in `slot` that has made its data channel handshake.
    RawClient data_client(int slot) {
        RawClient client = add_client(slot);
        const uint8_t type = kClientData;
        EXPECT_EQ(handle_client_request(context_, slot, &type, 1), 0);
        return client;
    }

    void feed(const std::vector<uint8_t>& read) {
        handle_device_response(context_, read.data(), static_cast<int64_t>(read.size()), &demux_);
    }

    ilc_demux_state_t demux_{};
};

TEST_F(StaleWritesTest, ARecordForAnEarlierOwnerOfAChannelReachesNobody) {
    make(irvos::testing::kSimNormalProduct);
    std::vector<RawClient> clients;
    for (int slot = 0; slot < 4; ++slot) {
        clients.push_back(data_client(slot));
    }
    ASSERT_EQ(context_->clients[3].channel, 3);

    // The header of a record for channel 3 arrives while client A (slot 3) holds it.
    std::vector<uint8_t> head = words({1u << 3, 12});
    head.insert(head.end(), {1, 2});
    feed(head);
    // A leaves, B connects into the same slot and gets channel 3 back.
    close_client(context_, 3, kCloseEndOfStream);
    RawClient b = data_client(3);
    ASSERT_EQ(context_->clients[3].channel, 3);
    EXPECT_EQ(context_->channels[3].open_sequence, 5u);

    feed({3, 4});  // the rest of A's record
    std::vector<uint8_t> next = words({1u << 3, 9});
    next.push_back(0x42);
    feed(next);
    EXPECT_EQ(b.read(1), std::vector<uint8_t>{0x42});
    EXPECT_TRUE(b.nothing_waiting());
    var_buffer_clear(&demux_.payload);
}

TEST_F(StaleWritesTest, AnAnswerForAClientThatHasGoneIsDropped) {
    make(irvos::testing::kSimNormalProduct);
    RawClient a = add_client(0);
    const uint32_t a_generation = slot_generation(context_, 0);
    const int32_t a_socket = context_->clients[0].socket;
    close_client(context_, 0, kCloseEndOfStream);
    RawClient b = add_client(0);  // may well get A's socket number
    const uint8_t answer[] = {7, 7, 7};

    EXPECT_FALSE(send_to_slot(context_, 0, a_generation, a_socket, answer, sizeof answer));
    EXPECT_TRUE(b.nothing_waiting());
    EXPECT_TRUE(send_to_slot(context_, 0, slot_generation(context_, 0), context_->clients[0].socket, answer,
                             sizeof answer));
    EXPECT_EQ(b.read(3), std::vector<uint8_t>(answer, answer + 3));
}

}  // namespace
}  // namespace irvos::libc::testing
