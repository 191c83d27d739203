// Time synchronisation: 18-byte requests in the host's byte order on a type-3 Unix connection
// and on UDP 4457, answered from the tracker clock, and the reply faults.
#include "testing/tracker_emulator/tests/emulator_fixture.h"

namespace irvos::testing::emulator_test {
namespace {

// Runs every case over both transports, UDP and the Unix stream, against an emulator whose clock
// is shifted by kOffsetUs. The tests write a type and a sequence number, then pick the 18-byte
// reply apart with word_at(): type at 0, sequence at 4, seconds at 8, microseconds at 12. Reply
// faults are armed on the emulator before the request they are to spoil, each for one reply, so
// the order of arming, sending and reading matters.
constexpr int64_t kOffsetUs = 5'000'000'000;  // the tracker runs 5,000 s ahead of the host

Bytes timesync_request(uint32_t type, uint32_t sequence) {
    Bytes out(18, 0);
    // The memcpy calls keep the host's byte order; the ten bytes after the sequence stay zero.
    std::memcpy(out.data(), &type, 4);
    std::memcpy(out.data() + 4, &sequence, 4);
    return out;
}

uint32_t word_at(const Bytes& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

class TimesyncTest : public EmulatorTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        EmulatorTest::SetUp();
        TrackerEmulatorConfig config;
        config.tcp_address = address_;
        config.clock_offset_us = kOffsetUs;
        start(config);
    }
    RawClient client() {
        return GetParam() ? RawClient::ip(address_, kEmulatorTimesyncPort, SOCK_DGRAM)
                          : RawClient::unix_socket(emulator_->socket_path(), 3);
    }
    std::string address_ = private_loopback();
};

TEST_P(TimesyncTest, ARequestIsAnsweredWithTheTrackerClock) {
    RawClient c = client();
    const int64_t before = emulator_->clock().now_us();
    c.send(timesync_request(1, 7));
    auto reply = c.read(18);
    const int64_t after = emulator_->clock().now_us();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), 18u);
    EXPECT_EQ(word_at(*reply, 0), 1u);
    EXPECT_EQ(word_at(*reply, 4), 7u);
    // Seconds are widened before the multiplication, as 5,000 s is already 5,000,000,000 us and
    // does not fit in 32 bits.
    const int64_t tracker = int64_t{word_at(*reply, 8)} * 1'000'000 + word_at(*reply, 12);
    // Without this check, a reply with one second too few and a million microseconds too many
    // would still pass the range below.
    EXPECT_LT(word_at(*reply, 12), 1'000'000u);
    EXPECT_GE(tracker, before);
    EXPECT_LE(tracker, after);
    // The slack is 60 s against an offset of 5,000 s, so a reply without the offset would miss by
    // about 4,940 s.
    EXPECT_GE(tracker, EmulatorClock::monotonic_us() + kOffsetUs - 60'000'000);  // the offset is in it
    EXPECT_EQ((*reply)[16], 0);
    EXPECT_EQ((*reply)[17], 0);
    // A version request is answered with the version bytes.
    c.send(timesync_request(2, 8));
    reply = c.read(18);
    ASSERT_TRUE(reply);
    EXPECT_EQ(word_at(*reply, 0), 2u);
    EXPECT_EQ(word_at(*reply, 8), 0x01000000u);
    const auto logged = emulator_->log().wait_for(
        [](const LogEntry& e) { return e.kind == EntryKind::kTimesync && e.transaction_id == 8; }, kPatience);
    ASSERT_TRUE(logged);
    EXPECT_EQ(logged->way, GetParam() ? Way::kUdp : Way::kUnix);
}

TEST_P(TimesyncTest, ReplyFaults) {
    RawClient c = client();
    uint32_t sequence = 20;
    struct Case {
        TimesyncFault fault;
        std::function<void(const std::optional<Bytes>&, int64_t elapsed_ms)> check;
    };
    const std::vector<Case> cases{
        {TimesyncFault::kStaleSequence,
         [&](const auto& r, int64_t) {
             ASSERT_TRUE(r);
             // The lambda holds sequence by reference and sees it after the increment: request 21
             // must come back as 20.
             EXPECT_EQ(word_at(*r, 4), sequence - 1);
         }},
        {TimesyncFault::kShort, [](const auto& r, int64_t) { EXPECT_EQ(r.value_or(Bytes{}).size(), 17u); }},
        {TimesyncFault::kLong, [](const auto& r, int64_t) { EXPECT_EQ(r.value_or(Bytes{}).size(), 19u); }},
        {TimesyncFault::kSlow,
         [](const auto& r, int64_t elapsed_ms) {
             EXPECT_EQ(r.value_or(Bytes{}).size(), 18u);
             // Only a lower bound, so a busy machine cannot fail the case by being slower still.
             EXPECT_GT(elapsed_ms, 6);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.fault));
        emulator_->set_timesync_fault(k.fault, 1);
        ++sequence;
        const int64_t sent = monotonic_ms();
        c.send(timesync_request(1, sequence));
        // Stream sockets: read what a whole reply of that size would be.
        const size_t expected = k.fault == TimesyncFault::kShort ? 17 : k.fault == TimesyncFault::kLong ? 19 : 18;
        auto reply = c.read(expected);
        k.check(reply, monotonic_ms() - sent);
    }
    emulator_->set_timesync_fault(TimesyncFault::kSilent, 1);
    c.send(timesync_request(1, ++sequence));
    EXPECT_TRUE(c.silent_for(milliseconds(200)));
    c.send(timesync_request(1, ++sequence));  // the fault was for one reply
    auto reply = c.read(18);
    ASSERT_TRUE(reply);
    // The cases used 21 to 24 and the silent request 25, so this must be 26; a late answer to 25
    // would fail here.
    EXPECT_EQ(word_at(*reply, 4), sequence);
}

INSTANTIATE_TEST_SUITE_P(Ways, TimesyncTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "udp" : "unix"); });

}  // namespace
}  // namespace irvos::testing::emulator_test
