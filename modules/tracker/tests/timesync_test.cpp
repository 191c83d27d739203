// Time synchronisation: its own connection, opened on first use and kept, the resend rule, and
// replies that do not fit.
#include <gtest/gtest.h>

#include "modules/sif/sif.h"
#include "modules/tracker/tests/fake_tracker.h"
#include "modules/tracker/tests/tracker_harness.h"

namespace irvos::tracker::testing {
namespace {

// Fixture with a fresh fake tracker and a connected harness. Connecting does not open the time
// synchronisation connection, so its count starts at 0 in each test. Unless a test sets another
// reply, the fake reports a tracker time of 5.25 seconds.
class Timesync : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(harness.create(fake.url()), TRACKER_ERROR_NO_ERROR) << harness.log.all(); }

    void reply_with(uint32_t type, int sequence_offset, uint32_t seconds, uint32_t microseconds,
                    size_t size = ITP_TIMESYNC_PACKET_SIZE) {
        // The reply stays in force until the next call replaces it. The offset is added to the
        // sequence of the request at hand, so 0 answers that request and -1 repeats the one
        // before. Arguments are captured by value because the function runs after this one has
        // returned.
        fake.answer_timesync_with([=](const itp_timesync_packet_t& request) {
            return FakeTracker::timesync_reply(type, request.sequence + sequence_offset, seconds, microseconds, size);
        });
    }

    FakeTracker fake;
    Harness harness;
};

TEST_F(Timesync, FirstCallOpensTheConnectionAndTheSecondReusesIt) {
    tracker_timesync_t record{};
    // Taken from the same clock as the times in the record, which allows the ordering check below:
    // before, request, response.
    const int64_t before = sif_get_timestamp_us(nullptr);
    ASSERT_EQ(tracker_timesync(harness.tracker, &record), TRACKER_ERROR_NO_ERROR) << harness.log.all();
    EXPECT_EQ(record.tracker_time_us, 5'250'000);
    EXPECT_LE(before, record.system_request_time_us);
    EXPECT_LE(record.system_request_time_us, record.system_response_time_us);
    ASSERT_EQ(tracker_timesync(harness.tracker, &record), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(fake.timesync_connections(), 1);
    EXPECT_EQ(fake.timesync_requests(), 2);
    std::lock_guard lock(harness.received.mutex);
    ASSERT_EQ(harness.received.timesync.size(), 2u);
    // The receiver is given the same result as the caller's record, which the second call has
    // overwritten.
    EXPECT_EQ(harness.received.timesync[1].tracker_time_us, record.tracker_time_us);
}

// The largest 32-bit seconds value gives 4,294,967,295,999,999 microseconds. That fits only if the
// seconds are widened to 64 bits before they are multiplied.
TEST_F(Timesync, LargestSecondsDoNotOverflow) {
    reply_with(ITP_TIMESYNC_TYPE_TIMESTAMP, 0, 4'294'967'295u, 999'999);
    tracker_timesync_t record{};
    ASSERT_EQ(tracker_timesync(harness.tracker, &record), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(record.tracker_time_us, 4'294'967'295LL * 1'000'000 + 999'999);
}

TEST_F(Timesync, SilentTrackerCostsThreeSendsAndTheConnection) {
    // An empty reply stands for silence: the request is counted but nothing comes back.
    fake.answer_timesync_with([](const itp_timesync_packet_t&) { return Bytes{}; });
    tracker_timesync_t record{};
    EXPECT_EQ(tracker_timesync(harness.tracker, &record), TRACKER_ERROR_OPERATION_FAILED);
    EXPECT_EQ(fake.timesync_requests(), 3);
    EXPECT_TRUE(harness.log.has(failure_line("tracker_itp", TRACKER_ERROR_OPERATION_FAILED, "timesync")));

    reply_with(ITP_TIMESYNC_TYPE_TIMESTAMP, 0, 1, 0);
    EXPECT_EQ(tracker_timesync(harness.tracker, &record), TRACKER_ERROR_NO_ERROR);
    // The failed call gave up its connection, so the next one had to open a second. Reusing the
    // old one could let a late reply be taken for the new answer.
    EXPECT_EQ(fake.timesync_connections(), 2);
}

TEST_F(Timesync, ReplyOfTheWrongLengthClosesTheConnection) {
    tracker_timesync_t opened{};
    // Opens the connection first, so the count read in the loop already includes the one about to
    // be lost.
    ASSERT_EQ(tracker_timesync(harness.tracker, &opened), TRACKER_ERROR_NO_ERROR);
    for (size_t size : {17u, 19u}) {
        SCOPED_TRACE(size);
        // Read anew for each size: the count goes from 1 to 2 in the first round and from 2 to 3
        // in the second. The failing call loses the connection, and the good call after it opens
        // the new one.
        const int connections = fake.timesync_connections();
        reply_with(ITP_TIMESYNC_TYPE_TIMESTAMP, 0, 1, 0, size);
        tracker_timesync_t record{};
        EXPECT_EQ(tracker_timesync(harness.tracker, &record), TRACKER_ERROR_OPERATION_FAILED);
        reply_with(ITP_TIMESYNC_TYPE_TIMESTAMP, 0, 1, 0);
        EXPECT_EQ(tracker_timesync(harness.tracker, &record), TRACKER_ERROR_NO_ERROR);
        EXPECT_EQ(fake.timesync_connections(), connections + 1);
    }
}

// A local socket may hand the reply over in two reads; both halves make the one reply.
TEST_F(Timesync, AReplyInTwoPiecesIsGatheredAndKeepsTheConnection) {
    fake.split_timesync_replies(7);
    tracker_timesync_t record{};
    // The second call matters as much as the first: bytes left over from the first reply would be
    // read as the start of the second. Two requests in total also show that a half reply did not
    // cause a resend.
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        ASSERT_EQ(tracker_timesync(harness.tracker, &record), TRACKER_ERROR_NO_ERROR) << harness.log.all();
        EXPECT_EQ(record.tracker_time_us, 5'250'000);
    }
    EXPECT_EQ(fake.timesync_connections(), 1);
    EXPECT_EQ(fake.timesync_requests(), 2);
}

// These replies have the right length, so they are read whole and the connection stays usable. The
// error differs accordingly: INTERNAL here, OPERATION_FAILED for a wrong length or silence. One
// connection serves the three bad replies and the good one.
TEST_F(Timesync, ReplyThatDoesNotAnswerThisCallKeepsTheConnection) {
    const struct {
        const char* name;
        uint32_t type;
        int sequence_offset;
    } cases[] = {{"an earlier call's sequence", ITP_TIMESYNC_TYPE_TIMESTAMP, -1},
                 {"a version reply", ITP_TIMESYNC_TYPE_VERSION, 0},
                 {"an unknown type", 9, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reply_with(c.type, c.sequence_offset, 1, 0);
        tracker_timesync_t record{};
        EXPECT_EQ(tracker_timesync(harness.tracker, &record), TRACKER_ERROR_INTERNAL);
    }
    reply_with(ITP_TIMESYNC_TYPE_TIMESTAMP, 0, 1, 0);
    tracker_timesync_t record{};
    EXPECT_EQ(tracker_timesync(harness.tracker, &record), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(fake.timesync_connections(), 1);
}

// The record is filled in before the receiver is asked, so the caller has a complete result even
// though the call fails.
TEST_F(Timesync, RefusingReceiverFailsTheCallWithTheRecordComplete) {
    {
        std::lock_guard lock(harness.received.mutex);
        harness.received.answer = 0;
    }
    tracker_timesync_t record{};
    EXPECT_EQ(tracker_timesync(harness.tracker, &record), TRACKER_ERROR_OPERATION_FAILED);
    EXPECT_EQ(record.tracker_time_us, 5'250'000);
    EXPECT_NE(record.system_response_time_us, 0);
}

// The argument is checked before the connection is opened, so a bad call costs no network traffic.
TEST_F(Timesync, NullRecordOpensNothing) {
    EXPECT_EQ(tracker_timesync(harness.tracker, nullptr), TRACKER_ERROR_INTERNAL);
    EXPECT_EQ(fake.timesync_connections(), 0);
}

}  // namespace
}  // namespace irvos::tracker::testing

namespace irvos::tracker::testing {
namespace {

// A network tracker: commands over TCP 4455, time synchronisation as datagrams on UDP 4457.
TEST(NetworkTracker, CommandsOverTcpAndTimesyncOverUdp) {
    const auto fake = FakeTracker::network(private_loopback());
    fake->answer_timesync_with([](const itp_timesync_packet_t& request) {
        // Echoes the sequence of the request, without which the reply would not count as its
        // answer. Seven seconds and 5 microseconds make 7,000,005.
        return FakeTracker::timesync_reply(ITP_TIMESYNC_TYPE_TIMESTAMP, request.sequence, 7, 5);
    });
    Harness harness;
    ASSERT_EQ(harness.create(fake->url()), TRACKER_ERROR_NO_ERROR) << harness.log.all();
    EXPECT_EQ(tracker_gaze_start(harness.tracker), TRACKER_ERROR_NO_ERROR);
    tracker_timesync_t record{};
    ASSERT_EQ(tracker_timesync(harness.tracker, &record), TRACKER_ERROR_NO_ERROR) << harness.log.all();
    EXPECT_EQ(record.tracker_time_us, 7'000'005);
    EXPECT_EQ(tracker_timesync(harness.tracker, &record), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(fake->timesync_requests(), 2);
    // Time synchronisation does not go through a further command connection; the one made by
    // create remains the only one.
    EXPECT_EQ(fake->command_connections(), 1);
}

}  // namespace
}  // namespace irvos::tracker::testing
