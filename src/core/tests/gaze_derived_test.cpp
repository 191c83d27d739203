// User presence and sync-port events derived from the gaze stream.
#include "src/core/gaze_derived.h"

#include <gtest/gtest.h>

#include <vector>

#include "src/core/receivers.h"
#include "src/core/tests/device_block.h"

namespace {

using irvos::testing::BlockDevice;
using irvos::testing::gaze_sample;

// At this spacing 30 samples span 29 periods, or 241,657 us, and 40 samples span 39 periods, or
// 324,987 us; the sample counts in the tests are chosen from such spans.
constexpr int64_t kPeriodUs = 8'333;  // 120 Hz

class GazeDerivedTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(device_.device, nullptr);
        device_->presence_source.store(irvos::core::kPresenceFromGaze);
    }

    // `count` samples one period apart; both eyes carry `validity`.
    void feed(int count, uint32_t validity) {
        // The clock advances past each sample, so successive calls continue one unbroken stream,
        // and afterwards the newest sample lies at time_us_ - kPeriodUs.
        for (int i = 0; i < count; ++i, time_us_ += kPeriodUs) {
            const tracker_gaze_data_t sample = gaze_sample(time_us_, 0.5f, 0.5f, validity, 0.5f, 0.5f, validity);
            ASSERT_EQ(receive_gaze_data(device_.device, &sample), 1);
        }
    }

    // The queued presence statuses, oldest first; empties the ring.
    std::vector<uint32_t> queued() {
        std::vector<uint32_t> statuses;
        // Draining empties the ring, so a call returns what was queued since the call before it.
        device_->presence_ring.drain([&](int32_t, const irvos::core::PresenceEntry& e) { statuses.push_back(e.status); });
        return statuses;
    }

    BlockDevice device_;
    int64_t time_us_ = 10'000'000;
};

TEST_F(GazeDerivedTest, PresentAfterAFullWindowOfValidEyesThenAwayThenPresentAgain) {
    feed(30, 0);  // 242 ms: not enough history
    EXPECT_TRUE(queued().empty());
    // Forty samples in a row give a single entry: a status is queued when it changes, not once per
    // sample.
    feed(10, 0);
    EXPECT_EQ(queued(), std::vector<uint32_t>{IRVOS_USER_PRESENCE_STATUS_PRESENT});
    feed(30, 4);  // most of the window without eyes, but not 90 %
    EXPECT_TRUE(queued().empty());
    feed(10, 4);
    EXPECT_EQ(queued(), std::vector<uint32_t>{IRVOS_USER_PRESENCE_STATUS_AWAY});
    // While away the window is 50 ms: six valid samples bring the user back.
    feed(5, 0);
    EXPECT_TRUE(queued().empty());
    feed(2, 0);
    EXPECT_EQ(queued(), std::vector<uint32_t>{IRVOS_USER_PRESENCE_STATUS_PRESENT});
}

TEST_F(GazeDerivedTest, TheBoundarySampleStampsTheEntry) {
    // The 38 samples span 37 periods, 308,321 us, enough for the first PRESENT entry and nothing
    // after it.
    feed(38, 0);
    ASSERT_EQ(device_->presence_ring.size(), 1);
    // Peeks at the oldest slot without draining; with one entry queued it is also the newest.
    const irvos::core::PresenceEntry entry = device_->presence_ring.slots[device_->presence_ring.read];
    const int64_t newest = time_us_ - kPeriodUs;
    // The two bounds enclose exactly one period, so just one sample fits: the last one at or
    // before the start of the window that ends at the newest sample.
    EXPECT_LE(entry.timestamp_us, newest - kPresencePresenceWindowUs);
    EXPECT_GT(entry.timestamp_us, newest - kPresencePresenceWindowUs - kPeriodUs);
}

TEST_F(GazeDerivedTest, AFreshSubscriptionStartsFromUnknownAndTheStartSkipsSamples) {
    // Sets the presence fields by hand. With -1 as the last state even UNKNOWN counts as a change,
    // whereas the first test's 30 samples queue nothing.
    device_->gaze_presence_state = -1;
    device_->gaze_presence_countdown = kPresenceStartSkip;
    feed(kPresenceStartSkip, 0);
    EXPECT_TRUE(queued().empty());
    feed(1, 0);
    EXPECT_EQ(queued(), std::vector<uint32_t>{IRVOS_USER_PRESENCE_STATUS_UNKNOWN});
}

TEST_F(GazeDerivedTest, ATimeStampGoingBackEndsTheHistory) {
    feed(40, 0);
    EXPECT_EQ(queued(), std::vector<uint32_t>{IRVOS_USER_PRESENCE_STATUS_PRESENT});
    // Takes the clock from 10,333,320 back to 10,000,000, the stamp of the very first sample. The
    // next sample then stands alone without history, hence UNKNOWN.
    time_us_ -= 40 * kPeriodUs;  // the tracker's clock starts over
    feed(1, 0);
    EXPECT_EQ(queued(), std::vector<uint32_t>{IRVOS_USER_PRESENCE_STATUS_UNKNOWN});
}

TEST_F(GazeDerivedTest, SyncPortEventsForEachNewValueOfTheColumn) {
    device_->syncport_source.store(irvos::core::kSyncportFromGaze);
    // A callback must be stored for events to be queued at all; it can stay empty because the test
    // reads the ring itself.
    device_->slots.digital_syncport.callback.store(+[](uint32_t, int64_t, int64_t, void*) {});
    // Stamps run from 1,000 to 1,005. Row 1,002 has presence 0, so its value 5 is ignored; rows
    // 1,001 and 1,004 repeat the value before them. That leaves events at 1,000, 1,003 and 1,005.
    const std::pair<uint32_t, uint32_t> rows[] = {{1, 0}, {1, 0}, {0, 5}, {1, 1}, {1, 1}, {1, 0}};
    int64_t t = 1'000;
    for (const auto& [presence, value] : rows) {
        tracker_gaze_data_t sample = gaze_sample(t++, 0.5f, 0.5f, 0, 0.5f, 0.5f, 0);
        sample.syncport_presence = presence;
        sample.syncport_value = value;
        ASSERT_EQ(receive_gaze_data(device_.device, &sample), 1);
    }
    std::vector<std::pair<int64_t, uint32_t>> events;
    device_->syncport_ring.drain([&](int32_t, const tracker_digital_syncport_data_t& e) {
        EXPECT_EQ(e.signal, irvos::core::kGazeSyncportSource);
        events.emplace_back(e.timestamp_us, e.value);
    });
    EXPECT_EQ(events, (std::vector<std::pair<int64_t, uint32_t>>{{1'000, 0}, {1'003, 1}, {1'005, 0}}));
}

TEST_F(GazeDerivedTest, NoSyncPortEventsWithoutASubscriber) {
    device_->syncport_source.store(irvos::core::kSyncportFromGaze);
    tracker_gaze_data_t sample = gaze_sample(1'000, 0.5f, 0.5f, 0, 0.5f, 0.5f, 0);
    // The same presence and value give an event in the test above, so the absent callback is what
    // keeps the ring empty.
    sample.syncport_presence = 1;
    ASSERT_EQ(receive_gaze_data(device_.device, &sample), 1);
    EXPECT_TRUE(device_->syncport_ring.empty());
}

}  // namespace
