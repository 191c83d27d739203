// SCP: local answers of the service, malformed requests, requests cut or joined by the
// stream, and requests relayed to the tracker.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "usb/libc/internal/server.h"
#include "usb/libc/tests/served_fixture.h"
#include "usb/osal/imq.h"

namespace irvos::libc::testing {
namespace {

// One row of the table: the context's state, a request as 32-bit words and the exact bytes due
// back.
struct AnswerCase {
    const char* name;
    uint16_t product_id;
    bool upgrading;
    std::vector<uint32_t> request;
    std::vector<uint8_t> answer;  // empty: no answer at all
};

// words() takes an initializer list, which cannot be made from a vector, so the values are
// converted one at a time.
std::vector<uint8_t> bytes_of(const std::vector<uint32_t>& values) {
    std::vector<uint8_t> out;
    for (uint32_t value : values) {
        const std::vector<uint8_t> word = words({value});
        out.insert(out.end(), word.begin(), word.end());
    }
    return out;
}

constexpr uint16_t kNormal = irvos::testing::kSimNormalProduct;
constexpr uint16_t kUpgrade = irvos::testing::kSimUpgradeProduct;
constexpr uint16_t kOther = irvos::testing::kSimOtherProduct;
// Negative statuses travel as unsigned words: -2 is FE FF FF FF on the stream.
constexpr uint32_t kMinus1 = static_cast<uint32_t>(-1);
constexpr uint32_t kMinus2 = static_cast<uint32_t>(-2);
constexpr uint32_t kMinus3 = static_cast<uint32_t>(-3);

// A request is six words, 24 bytes. An answer has six words too, the fifth its status and the
// sixth its payload length, then the payload: "version" ends in 0, 4, 1, so it is 24 + 4 = 28
// bytes. Refusals carry a negative status and length 0. The third word is 0 in all these answers,
// even where the request had 1 or 2 there; an answer relayed from the tracker has 1.
const AnswerCase kAnswerCases[] = {
    {"version", kNormal, false, {1, 0, 0, 1, 0, 0}, bytes_of({1, 1, 0, 1, 0, 4, 1})},
    {"state_normal", kNormal, false, {1, 0, 0, 2, 0, 0}, bytes_of({1, 1, 0, 2, 0, 8, 4, 0})},
    {"state_upgrade_idle", kUpgrade, false, {1, 0, 0, 2, 0, 0}, bytes_of({1, 1, 0, 2, 0, 8, 1, 0})},
    {"state_upgrade_downloading", kUpgrade, true, {1, 0, 0, 2, 0, 0}, bytes_of({1, 1, 0, 2, 0, 8, 2, 0})},
    {"state_other", kOther, false, {1, 0, 0, 2, 0, 0}, bytes_of({1, 1, 0, 2, kMinus1, 0})},
    {"status", kNormal, false, {1, 0, 0, 3, 0, 0}, bytes_of({1, 1, 0, 3, 0, 8, 0, 0})},
    {"metadata", kNormal, false, {1, 0, 0, 4, 0, 0}, bytes_of({1, 1, 0, 4, kMinus2, 0})},
    {"unknown_command", kNormal, false, {1, 0, 0, 9, 0, 0}, {}},
    {"protocol_2", kNormal, false, {2, 0, 0, 1, 0, 0}, bytes_of({1, 1, 0, 1, kMinus2, 0})},
    {"direction_1", kNormal, false, {1, 1, 0, 1, 0, 0}, bytes_of({1, 1, 0, 1, kMinus2, 0})},
    {"kind_2", kNormal, false, {1, 0, 2, 1, 0, 0}, bytes_of({1, 1, 0, 1, kMinus2, 0})},
    {"reserved_set", kNormal, false, {1, 0, 0, 1, 0, 5}, bytes_of({1, 1, 0, 1, kMinus2, 0})},
    {"relay_while_upgrading", kUpgrade, true, {1, 0, 1, 4, 0, 0}, bytes_of({1, 1, 0, 4, kMinus3, 0})},
    {"relay_other_class", kOther, false, {1, 0, 1, 4, 0, 0}, bytes_of({1, 1, 0, 4, kMinus3, 0})},
};

class ScpLocalAnswerTest : public DirectContextTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ScpLocalAnswerTest, AnswersAsTheTableSays) {
    const AnswerCase& c = GetParam();
    make(c.product_id);
    // Set by hand, so the busy state is tested without running an upgrade.
    context_->upgrading = c.upgrading ? 1 : 0;
    RawClient client = add_client(0);
    // add_client() makes no handshake, so the slot's type has to be filled in here.
    context_->clients[0].type = kClientScp;
    const std::vector<uint8_t> request = bytes_of(c.request);
    scp_handle_request(context_, 0, request.data(), request.size());
    if (c.answer.empty()) {
        // The handler ran on this thread and has returned, so silence can be checked at once.
        EXPECT_TRUE(client.nothing_waiting());
    } else {
        EXPECT_EQ(client.read(c.answer.size(), 1000), c.answer);
        // read() stops at the expected length; this catches bytes sent beyond it.
        EXPECT_TRUE(client.nothing_waiting());
    }
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ScpLocalAnswerTest, ::testing::ValuesIn(kAnswerCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ScpStreamTest : public DirectContextTest {};

// Whole requests are taken from the start of each receive, in order; a rest under 24 bytes
// is dropped, so one stray write never shifts the requests that follow it.
TEST_F(ScpStreamTest, RequestsJoinedInOneReceiveAreAnsweredAndARestIsDropped) {
    make(kNormal);
    RawClient client = add_client(0);
    context_->clients[0].type = kClientScp;
    std::vector<uint8_t> stream = bytes_of({1, 0, 0, 1, 0, 0});
    const std::vector<uint8_t> status = bytes_of({1, 0, 0, 3, 0, 0});
    stream.insert(stream.end(), status.begin(), status.end());
    const std::vector<uint8_t> version_answer = bytes_of({1, 1, 0, 1, 0, 4, 1});
    const std::vector<uint8_t> status_answer = bytes_of({1, 1, 0, 3, 0, 8, 0, 0});

    // 48 bytes are two whole requests; the answers, 28 and 32 bytes, must come in the same order.
    scp_handle_request(context_, 0, stream.data(), 48);
    EXPECT_EQ(client.read(version_answer.size()), version_answer);
    EXPECT_EQ(client.read(status_answer.size()), status_answer);

    scp_handle_request(context_, 0, stream.data(), 30);  // a request and 6 bytes of junk
    EXPECT_EQ(client.read(version_answer.size()), version_answer);
    EXPECT_TRUE(client.nothing_waiting());
    // The 6 bytes dropped above were the start of a status request. Had they been kept, this whole
    // request would be read 6 bytes out of step and not get its answer.
    scp_handle_request(context_, 0, status.data(), status.size());
    EXPECT_EQ(client.read(status_answer.size()), status_answer);
    EXPECT_TRUE(client.nothing_waiting());
    EXPECT_EQ(context_->clients[0].buffer.length, 0u);
}

// The SCP thread writes relayed answers to a client while holding its slot's lock; a local
// answer waits for that lock, so the two never interleave on the client's stream.
TEST_F(ScpStreamTest, ALocalAnswerWaitsWhileAnotherThreadWritesToTheClient) {
    make(kNormal);
    RawClient client = add_client(0);
    context_->clients[0].type = kClientScp;
    const std::vector<uint8_t> request = bytes_of({1, 0, 0, 1, 0, 0});
    // The test takes the part of the writing thread by holding the lock of slot 0.
    std::unique_lock writing(state_->slot_locks[0]);
    // The handler needs a thread of its own because it blocks on the lock. It borrows locals by
    // reference, so it is joined before they go.
    std::thread server([&] { scp_handle_request(context_, 0, request.data(), request.size()); });
    // Not one byte within 300 ms shows that the answer is held back.
    EXPECT_TRUE(client.read(1, 300).empty());
    // Has to come before join(), which would otherwise wait for a handler that waits for this
    // lock.
    writing.unlock();
    EXPECT_EQ(client.read(28), bytes_of({1, 1, 0, 1, 0, 4, 1}));
    server.join();
}

class ScpRelayTest : public ServedTrackerTest {};

TEST_F(ScpRelayTest, TheTrackersAnswerReachesTheClientUnchanged) {
    irvos::testing::UsbTrackerSimConfig tracker = config();
    tracker.metadata = {std::string(99, 'm')};  // 100 payload bytes with its line feed
    plug(tracker);
    serve();
    RawClient client = this->client(kClientScp);
    client.send(bytes_of({1, 0, 1, 4, 0, 0}));
    std::vector<uint8_t> expected = bytes_of({1, 1, 1, 4, 0, 100});
    expected.insert(expected.end(), 99, 'm');
    expected.push_back('\n');
    // 24 header bytes and 100 of payload.
    EXPECT_EQ(client.read(124), expected);

    // A relay takes two control requests: the first carries the client's 24 bytes as they came,
    // the second asks for up to 512 bytes of answer, more than the 124 needed here.
    const auto relayed = requests(48);
    ASSERT_EQ(relayed.size(), 2u);
    EXPECT_EQ(relayed[0].setup.length, 24);
    EXPECT_EQ(relayed[0].data, bytes_of({1, 0, 1, 4, 0, 0}));
    EXPECT_EQ(relayed[1].setup.length, 512);
}

// With the message pools used up, the client hears "not available now" instead of nothing.
TEST_F(ScpRelayTest, ARelayThatCannotBeQueuedIsAnsweredNotAvailable) {
    plug(config());
    serve();
    std::vector<void*> taken;
    // Messages of the size the relay uses are taken until none is left. This comes after serve(),
    // so starting the server does not run short of them.
    while (void* message = imq_alloc_msg(sizeof(scp_queue_msg))) {
        taken.push_back(message);
    }
    RawClient client = this->client(kClientScp);
    client.send(bytes_of({1, 0, 1, 4, 0, 0}));
    EXPECT_EQ(client.read(24), bytes_of({1, 1, 0, 4, kMinus3, 0}));
    // The messages belong to no context, so they are given back for the server's shutdown and for
    // later tests.
    for (void* message : taken) {
        imq_free_msg(message);
    }
    // The refusal came from the service alone: the tracker saw no relay request.
    EXPECT_TRUE(requests(48).empty());
}

}  // namespace
}  // namespace irvos::libc::testing
