// Time synchronisation on a device record: which replies are taken, the offset of a reply, and
// which of the kept samples gives the offset in use.
#include <gtest/gtest.h>

#include <vector>

#include "vys/src/platform_module_morv/tests/record_fixture.h"

namespace irvos::platmod::testing {
namespace {

struct Reply {
    int64_t request_us;
    int64_t response_us;
    int64_t tracker_us;
};

int64_t offset_of(const platmod_device_t* record) { return record->clock_offset_us.load(); }

void receive(platmod_device_t* record, const Reply& reply) {
    tracker_timesync_t sample{reply.request_us, reply.response_us, reply.tracker_us};
    ASSERT_EQ(receive_timesync_data(record, &sample), 1);
}

// A reply at `response_us` with this round trip whose offset is `offset_us`.
Reply reply_at(int64_t response_us, int64_t round_trip_us, int64_t offset_us) {
    const int64_t request = response_us - round_trip_us;
    return {request, response_us, (request + response_us) / 2 - offset_us};
}

TEST(TimeSync, ARoundTripOfUpTo6000MicrosecondsIsTaken) {
    struct Case {
        int64_t round_trip_us;
        bool taken;
    };
    for (const Case c : {Case{5'999, true}, Case{6'000, true}, Case{6'001, false}, Case{60'000, false}}) {
        SCOPED_TRACE(c.round_trip_us);
        RecordFixture fixture;
        platmod_device_t* record = fixture.record;
        receive(record, reply_at(1'000'000'000, c.round_trip_us, 777'000));
        EXPECT_EQ(offset_of(record), c.taken ? 777'000 : 0);
        EXPECT_EQ(record->timesync_head, c.taken ? 1u : 0u);
        // Taken or not, the reply postpones the next burst.
        EXPECT_NE(record->last_timesync_reply_us, 0);
    }
}

TEST(TimeSync, TheOffsetIsTheMiddleOfTheRoundTripMinusTheTrackerTimeHalvedTowardZero) {
    RecordFixture fixture;
    receive(fixture.record, {1'000'001, 1'000'004, 400'000});
    EXPECT_EQ(offset_of(fixture.record), 600'002);  // (2,000,005 / 2 = 1,000,002) - 400,000
    RecordFixture other;
    receive(other.record, {-3, 0, 0});
    EXPECT_EQ(offset_of(other.record), -1);  // -3 / 2 toward zero
}

TEST(TimeSync, AnOlderSampleCountsItsRoundTripOnceMoreForEveryStarted30Milliseconds) {
    struct Case {
        const char* name;
        int64_t older_round_trip_us;
        int64_t age_us;
        int64_t newer_round_trip_us;
        int64_t expected_offset;
    };
    constexpr int64_t kOlder = 111;
    constexpr int64_t kNewer = 222;
    const Case cases[] = {
        {"equal weight: the newer stays", 1'000, 40'000, 2'000, kNewer},
        {"a little faster older sample wins", 999, 40'000, 2'000, kOlder},
        {"younger than 30 ms counts once", 1'999, 29'999, 2'000, kOlder},
        {"30 ms old counts twice", 1'000, 30'000, 1'999, kNewer},
        {"30 s old is still weighed", 1, 30'000'000, 6'000, kOlder},
        {"older than 30 s never", 1, 30'000'001, 6'000, kNewer},
        {"taken before the system clock was set back never", 1, -1'000'000, 6'000, kNewer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordFixture fixture;
        const int64_t start = 5'000'000'000;
        receive(fixture.record, reply_at(start, c.older_round_trip_us, kOlder));
        receive(fixture.record, reply_at(start + c.age_us, c.newer_round_trip_us, kNewer));
        EXPECT_EQ(offset_of(fixture.record), c.expected_offset);
    }
}

TEST(TimeSync, TheRingKeepsTheLastNineSamples) {
    RecordFixture fixture;
    platmod_device_t* record = fixture.record;
    const int64_t start = 5'000'000'000;
    // The fastest sample first, then nine slower ones 1 ms apart.
    receive(record, reply_at(start, 10, 1));
    for (int i = 1; i <= 8; ++i) receive(record, reply_at(start + i * 1'000, 5'000, 100 + i));
    EXPECT_EQ(offset_of(record), 1);  // nine samples: the first is still there
    receive(record, reply_at(start + 9'000, 5'000, 109));
    // Ten accepted: the first is gone and the freshest of the equal ones is in use.
    EXPECT_EQ(record->timesync_head, 0u);
    EXPECT_EQ(record->timesync_tail, 1u);
    EXPECT_EQ(offset_of(record), 109);
}

TEST(TimeSync, ARecordWithoutADeviceIsRefused) {
    tracker_timesync_t sample{1, 2, 3};
    EXPECT_EQ(receive_timesync_data(nullptr, &sample), 0);
}

}  // namespace
}  // namespace irvos::platmod::testing
