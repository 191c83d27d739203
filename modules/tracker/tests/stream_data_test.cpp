// Stream rows and notifications read by tracker_process_data: the column map of every stream,
// rows the tracker cannot use, receivers that refuse, and every notification kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>

#include "modules/tracker/tests/fake_tracker.h"
#include "modules/tracker/tests/stream_row.h"
#include "modules/tracker/tests/tracker_harness.h"

namespace irvos::tracker::testing {
namespace {

using irvos::itp::testing::Fields;
using irvos::itp::testing::packet;
using irvos::itp::testing::stream_packet;

// Puts the packets into one buffer in the order given, so that one send carries them all. Tests
// rely on that order: the last packet is the one whose record ends the wait, and the packets
// before it have then been dealt with too.
Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

class StreamData : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can take a connected
    // tracker for granted. The log is printed because the error code alone does not tell which
    // step failed.
    void SetUp() override { ASSERT_EQ(harness.create(fake.url()), TRACKER_ERROR_NO_ERROR) << harness.log.all(); }

    // Sends the bytes and processes until `done` holds; the results process_data gave.
    std::vector<tracker_error_t> deliver(const Bytes& bytes, const std::function<bool()>& done) {
        // The bytes go out once, but the number of process_data calls is not fixed, since the
        // socket may hand them over in parts. The result of each call is kept, so a test can find
        // an error whichever call gave it.
        fake.send(bytes);
        std::vector<tracker_error_t> results;
        // EXPECT is used because an ASSERT cannot stand in a function that returns a value. After
        // a timeout the test therefore goes on, and a later at(0) on an empty list throws instead
        // of reading past its end.
        EXPECT_TRUE(eventually([&] {
            results.push_back(tracker_process_data(harness.tracker));
            return done();
        })) << harness.log.all();
        return results;
    }
    // Builds the wait condition for deliver from a pointer to one of the lists in Received, so one
    // template serves the lists whatever their record type.
    template <typename T>
    std::function<bool()> count_is(const std::vector<T> Received::*list, size_t n) {
        // The count must match exactly. A surplus record makes the wait fail just as a missing one
        // does, so n has to be the total held once the last packet is processed. For good, bad,
        // good rows that is 2, not 3.
        return [=, this] { return harness.received.count(list) == n; };
    }

    // Declared before the harness, so it is destroyed after it: the tracker's side of the
    // connection goes first and the fake is still there while that happens.
    FakeTracker fake;
    Harness harness;
};

// Looks for the error anywhere in the list, because the failing call may have successful ones
// before and after it.
bool has(const std::vector<tracker_error_t>& results, tracker_error_t error) {
    return std::find(results.begin(), results.end(), error) != results.end();
}

// Takes a reference to an array of exactly three floats, so a shorter array or a bare pointer does
// not compile. Comparing without a tolerance works because the tests use small whole numbers and
// halves, which a float holds exactly.
void expect_xyz(const float (&v)[3], float x, float y, float z) {
    EXPECT_EQ(v[0], x);
    EXPECT_EQ(v[1], y);
    EXPECT_EQ(v[2], z);
}

// The values differ from column to column, so two swapped columns would show. The right eye
// repeats the left eye's layout six columns later: gaze origin is column 2 and 8, validity is 7
// and 13. Single numbers such as 14, 17 and 27 carry their own column id.
TEST_F(StreamData, GazeColumnsFillTheirFields) {
    const Row row = Row()
                        .s64(1, 123456789)
                        .point3d(2, 1, 2, 3)
                        .point3d(3, 4, 5, 6)
                        .point3d(4, 7, 8, 9)
                        .point2d(5, 0.125, 0.25)
                        .real(6, 0.5f)
                        .u32(7, 2)
                        .point3d(8, 11, 12, 13)
                        .point3d(9, 14, 15, 16)
                        .point3d(10, 17, 18, 19)
                        .point2d(11, 0.375, 0.625)
                        .real(12, 0.75f)
                        .u32(13, 3)
                        .u32(14, 14)
                        .u32(15, 15)
                        .u32(16, 16)
                        .u32(17, 17)
                        .u32(18, 18)
                        .u32(19, 19)
                        .u32(20, 20)
                        .u32(21, 21)
                        .u32(22, 22)
                        .point3d(23, 23, 23.5, 24)
                        .point3d(24, 24, 24.5, 25)
                        .u32(27, 27)
                        .point2d(28, 0.875, 0.0625);
    deliver(row.packet_for(1280), count_is(&Received::gaze, 1));
    // The receivers take this same mutex to store a record, so it is locked only after deliver has
    // returned. Holding it during the wait could block the very records being waited for.
    std::lock_guard lock(harness.received.mutex);
    const tracker_gaze_data_t& g = harness.received.gaze.at(0);
    EXPECT_EQ(g.timestamp_us, 123456789);
    expect_xyz(g.left.gaze_origin_mm, 1, 2, 3);
    expect_xyz(g.left.eye_position_normalized, 4, 5, 6);
    expect_xyz(g.left.gaze_point_xyz, 7, 8, 9);
    EXPECT_EQ(g.left.gaze_point_normalized[0], 0.125f);
    EXPECT_EQ(g.left.gaze_point_normalized[1], 0.25f);
    EXPECT_EQ(g.left.eye_scalar, 0.5f);
    EXPECT_EQ(g.left.validity, 2u);
    expect_xyz(g.right.gaze_origin_mm, 11, 12, 13);
    expect_xyz(g.right.eye_position_normalized, 14, 15, 16);
    expect_xyz(g.right.gaze_point_xyz, 17, 18, 19);
    EXPECT_EQ(g.right.gaze_point_normalized[0], 0.375f);
    EXPECT_EQ(g.right.gaze_point_normalized[1], 0.625f);
    EXPECT_EQ(g.right.eye_scalar, 0.75f);
    EXPECT_EQ(g.right.validity, 3u);
    // The presence flag tells a column that came with the value 0 from one that did not come. Both
    // the flag and the value are derived from the one column 14.
    EXPECT_EQ(g.syncport_presence, 1u);
    EXPECT_EQ(g.syncport_value, 14u);
    // Columns 15, 16, 18 and 19 are not read.
    EXPECT_EQ(g.extra_15_presence + g.extra_16_presence + g.extra_18_presence + g.extra_19_presence, 0u);
    // The row did send these columns, with their ids as values. Had they been read, the sum would
    // be 15 + 16 + 18 + 19 = 68.
    EXPECT_EQ(g.extra_15 + g.extra_16 + g.extra_18 + g.extra_19, 0u);
    EXPECT_EQ(g.extra_17_presence, 1u);
    EXPECT_EQ(g.extra_17, 17u);
    EXPECT_EQ(g.extra_20_presence, 1u);
    EXPECT_EQ(g.extra_20, 20u);
    EXPECT_EQ(g.extra_21_presence, 1u);
    EXPECT_EQ(g.extra_21, 21u);
    EXPECT_EQ(g.extra_22_presence, 1u);
    EXPECT_EQ(g.extra_22, 22u);
    EXPECT_EQ(g.eyeball_left_presence, 1u);
    expect_xyz(g.eyeball_left, 23, 23.5, 24);
    EXPECT_EQ(g.eyeball_right_presence, 1u);
    expect_xyz(g.eyeball_right, 24, 24.5, 25);
    EXPECT_EQ(g.combined_gaze_point_validity, 27u);
    EXPECT_EQ(g.combined_gaze_point[0], 0.875f);
    EXPECT_EQ(g.combined_gaze_point[1], 0.0625f);
}

// Only three of the columns are sent. The comparison covers the whole record, so a field left over
// from elsewhere, or a presence flag set without its column, fails the test without being named
// here.
TEST_F(StreamData, MissingColumnsLeaveZeroesAndAbsentValues) {
    deliver(Row().s64(1, 42).point2d(5, 0.5, 0.25).u32(7, 1).packet_for(1280), count_is(&Received::gaze, 1));
    tracker_gaze_data_t expected;
    // memset also clears the padding between fields, which initialising with empty braces need not
    // do. The memcmp below compares padding as well, so both sides must have it zeroed.
    std::memset(&expected, 0, sizeof expected);
    expected.timestamp_us = 42;
    expected.left.gaze_point_normalized[0] = 0.5f;
    expected.left.gaze_point_normalized[1] = 0.25f;
    expected.left.validity = 1;
    std::lock_guard lock(harness.received.mutex);
    EXPECT_EQ(std::memcmp(&harness.received.gaze.at(0), &expected, sizeof expected), 0);
}

// The bad row stands between two good ones, so the test also shows that reading picks up again at
// the start of the next packet. Timestamps 1, 2 and 3 mark the rows, and only 1 and 3 may arrive.
TEST_F(StreamData, RowWithAWrongColumnTypeIsDroppedAndLaterRowsArrive) {
    const Bytes bad = Row().s64(1, 2).u32(6, 1).packet_for(1280);  // column 6 is a fixed-point number
    const auto results = deliver(joined({Row().s64(1, 1).packet_for(1280), bad, Row().s64(1, 3).packet_for(1280)}),
                                 count_is(&Received::gaze, 2));
    // The dropped row is reported through the return value although the rows around it are
    // delivered. A caller must not take an error from process_data to mean that nothing arrived.
    EXPECT_TRUE(has(results, TRACKER_ERROR_INTERNAL));
    EXPECT_TRUE(harness.log.has(failure_line("tracker_itp", TRACKER_ERROR_INTERNAL, "process_data")));
    std::lock_guard lock(harness.received.mutex);
    EXPECT_EQ(harness.received.gaze[0].timestamp_us, 1);
    EXPECT_EQ(harness.received.gaze[1].timestamp_us, 3);
}

// Three packets are sent, and only the last one has the pixel column. Waiting for a single image
// means the two packets before it have been read by then, so an error caused by them would be in
// the results.
TEST_F(StreamData, ImageRowsCarryTheirPixels) {
    // Six bytes fit the header sent below: 3 wide, 2 high, 8 bits per pixel.
    const Bytes pixels = {1, 2, 3, 4, 5, 6};
    const Row without_pixels = Row().s64(1, 5).u32(2, 8).u32(3, 3).u32(4, 2);
    // The copy takes over the columns added so far. Appending the blob to it leaves the first row
    // unchanged, so the two packets differ in column 5 alone.
    Row with_pixels = without_pixels;
    with_pixels.blob(5, pixels);
    // A row without pixels delivers nothing and is no error.
    const auto results = deliver(joined({without_pixels.packet_for(1281), Row().packet_for(1281),
                                         with_pixels.packet_for(1281)}),
                                 count_is(&Received::images, 1));
    EXPECT_FALSE(has(results, TRACKER_ERROR_INTERNAL));
    std::lock_guard lock(harness.received.mutex);
    const Frame& frame = harness.received.images.at(0);
    EXPECT_EQ(frame.image.timestamp_us, 5);
    EXPECT_EQ(frame.image.bits_per_pixel, 8u);
    EXPECT_EQ(frame.image.width, 3u);
    EXPECT_EQ(frame.image.height, 2u);
    EXPECT_EQ(frame.image.data_size, pixels.size());
    EXPECT_EQ(frame.data, pixels);
}

TEST_F(StreamData, CleanIrRowsTellWhetherColumnSixCame) {
    // The blob matches the header: 4 pixels by 1 row at 16 bits is 8 bytes.
    const Row base = Row().s64(1, 6).u32(2, 16).u32(3, 4).u32(4, 1).blob(5, {9, 9, 9, 9, 9, 9, 9, 9});
    Row marked = base;
    // Only the presence of column 6 is checked afterwards; the number 77 is not looked for in the
    // record.
    marked.u32(6, 77);
    deliver(joined({base.packet_for(1282), marked.packet_for(1282)}), count_is(&Received::clean_ir, 2));
    std::lock_guard lock(harness.received.mutex);
    const auto& frames = harness.received.clean_ir;
    EXPECT_EQ(frames[0].clean_ir.column6_present, 0);
    EXPECT_EQ(frames[1].clean_ir.column6_present, 1);
    EXPECT_EQ(frames[1].clean_ir.bits_per_pixel, 16u);
    EXPECT_EQ(frames[1].clean_ir.width, 4u);
    EXPECT_EQ(frames[1].clean_ir.data_size, 8u);
    // Round brackets make this eight bytes of value 9. With braces it would be two bytes, 8 and 9.
    EXPECT_EQ(frames[1].data, Bytes(8, 9));
}

// Columns 2 to 6 are sent with their own id as value, so a shifted or swapped column shows at
// once. The pixels sit in column 7 here, not in column 5 as in the two image streams above.
TEST_F(StreamData, DiagnosticsImageColumnsPassThrough) {
    const Row row = Row().s64(1, 8).u32(2, 2).u32(3, 3).u32(4, 4).u32(5, 5).u32(6, 6).blob(7, {7, 7});
    deliver(row.packet_for(1286), count_is(&Received::diagnostics, 1));
    std::lock_guard lock(harness.received.mutex);
    const tracker_diagnostics_image_t& d = harness.received.diagnostics.at(0).diagnostics;
    EXPECT_EQ(d.timestamp_us, 8);
    EXPECT_EQ(d.column2, 2u);
    EXPECT_EQ(d.column3, 3u);
    EXPECT_EQ(d.column4, 4u);
    EXPECT_EQ(d.column5, 5u);
    EXPECT_EQ(d.column6, 6u);
    EXPECT_EQ(d.data_size, 2u);
    EXPECT_EQ(harness.received.diagnostics[0].data, Bytes(2, 7));
}

// Mixes rows of three streams in one send. The custom rows come last, so once two of them have
// arrived the presence and sync port rows have been handled too. Unlike an image row without
// pixels, a custom row without its blob is still delivered, as an empty block.
TEST_F(StreamData, PresenceSyncPortAndCustomRows) {
    deliver(joined({Row().s64(1, 10).s32(2, 2).packet_for(1284), Row().packet_for(1284),
                    Row().s64(1, 11).u32(2, 8).u32(3, 1).packet_for(1287), Row().blob(1, {1, 2, 3}).packet_for(6000),
                    Row().packet_for(6000)}),
            count_is(&Received::custom, 2));
    std::lock_guard lock(harness.received.mutex);
    const auto& presence = harness.received.presence;
    // The size is asserted before indexing, since the wait above counted only the custom rows.
    ASSERT_EQ(presence.size(), 2u);
    EXPECT_EQ(presence[0].timestamp_us, 10);
    EXPECT_EQ(presence[0].status, 2);
    EXPECT_EQ(presence[1].timestamp_us, 0);  // a row without columns is an all-zero sample
    EXPECT_EQ(presence[1].status, 0);
    ASSERT_EQ(harness.received.syncport.size(), 1u);
    EXPECT_EQ(harness.received.syncport[0].timestamp_us, 11);
    EXPECT_EQ(harness.received.syncport[0].signal, 8u);
    EXPECT_EQ(harness.received.syncport[0].value, 1u);
    EXPECT_EQ(harness.received.custom[0], Bytes({1, 2, 3}));
    EXPECT_TRUE(harness.received.custom[1].empty());
}

// Calls process_data directly, exactly once, instead of going through deliver. Repeated calls
// would hide one that returns after a single receive and leaves the remaining rows waiting.
TEST_F(StreamData, OneCallTakesEverythingWaitingEvenBeyondOneReceive) {
    // More rows than one receive buffer holds, all in the socket before the call.
    constexpr size_t kRows = 1200;
    Bytes rows;
    for (size_t i = 0; i < kRows; ++i) {
        // The row number serves as the timestamp, so the last record can be recognised below as
        // 1199.
        const Bytes row = Row().s64(1, static_cast<int64_t>(i)).s32(2, 1).packet_for(1284);
        rows.insert(rows.end(), row.begin(), row.end());
    }
    // Guards the premise of the test: more than two buffers of data cannot be taken in fewer than
    // three receives. If rows became smaller or the buffer larger, kRows would have to grow with
    // them.
    ASSERT_GT(rows.size(), 2u * TRANSPORT_RECEIVE_BUFFER_SIZE);
    fake.send(rows);
    EXPECT_EQ(tracker_process_data(harness.tracker), TRACKER_ERROR_NO_ERROR) << harness.log.all();
    std::lock_guard lock(harness.received.mutex);
    ASSERT_EQ(harness.received.presence.size(), kRows);
    EXPECT_EQ(harness.received.presence.back().timestamp_us, static_cast<int64_t>(kRows - 1));
}

// Points are encoded with the float variant here, whereas gaze rows use the double one. Columns 2
// to 7 belong to the left eye and 8 to 13 to the right, with the 2D positions following in 16 and
// 17. The two values of -1 must come through unchanged, neither clamped nor taken as absent.
TEST_F(StreamData, WearableColumnsFillTheirFields) {
    const Row row = Row()
                        .s64(1, 99)
                        .point3d_f(2, 1, 2, 3)
                        .u32(3, 31)
                        .point3d_f(4, 4, 5, 6)
                        .u32(5, 51)
                        .real(6, 0.25f)
                        .real(7, -1.0f)
                        .point3d_f(8, 7, 8, 9)
                        .u32(9, 91)
                        .point3d_f(10, 10, 11, 12)
                        .u32(11, 111)
                        .real(12, 0.5f)
                        .real(13, 0.75f)
                        .u32(14, 140)
                        .u32(15, 150)
                        .point2d(16, 0.125, 0.375)
                        .point2d(17, -1, 0.625);
    deliver(row.packet_for(1285), count_is(&Received::wearable, 1));
    std::lock_guard lock(harness.received.mutex);
    const tracker_wearable_data_t& w = harness.received.wearable.at(0);
    EXPECT_EQ(w.timestamp_us, 99);
    expect_xyz(w.left.point_a, 1, 2, 3);
    EXPECT_EQ(w.left.point_a_validity, 31u);
    expect_xyz(w.left.point_b, 4, 5, 6);
    EXPECT_EQ(w.left.point_b_validity, 51u);
    EXPECT_EQ(w.left.value_a, 0.25f);
    EXPECT_EQ(w.left.value_b, -1.0f);
    expect_xyz(w.right.point_a, 7, 8, 9);
    EXPECT_EQ(w.right.point_a_validity, 91u);
    expect_xyz(w.right.point_b, 10, 11, 12);
    EXPECT_EQ(w.right.point_b_validity, 111u);
    EXPECT_EQ(w.right.value_a, 0.5f);
    EXPECT_EQ(w.right.value_b, 0.75f);
    EXPECT_EQ(w.column14, 140u);
    EXPECT_EQ(w.column15, 150u);
    EXPECT_EQ(w.left.position_2d[0], 0.125f);
    EXPECT_EQ(w.left.position_2d[1], 0.375f);
    EXPECT_EQ(w.right.position_2d[0], -1.0f);
    EXPECT_EQ(w.right.position_2d[1], 0.625f);
}

// With answer at 0 the receivers still store what they get and then refuse it. The presence row
// can therefore be counted although it is refused as well, and its arrival shows that the refusal
// of the gaze row before it did not end the reading.
TEST_F(StreamData, RefusingReceiverFailsTheCallButNotTheOtherRecords) {
    {
        // Receivers read answer under this mutex. The inner block releases it again before
        // deliver, whose records need the same lock.
        std::lock_guard lock(harness.received.mutex);
        harness.received.answer = 0;
    }
    const auto results = deliver(joined({Row().s64(1, 1).packet_for(1280), Row().s64(1, 2).packet_for(1284)}),
                                 count_is(&Received::presence, 1));
    EXPECT_TRUE(has(results, TRACKER_ERROR_OPERATION_FAILED));
    // One gaze record, not more: a refused row is not offered again by later calls.
    EXPECT_EQ(harness.received.count(&Received::gaze), 1u);
}

// Does not use the fixture, because its SetUp connects before the test body could alter the
// configuration.
TEST(StreamDataReceivers, MissingReceiverFailsTheCallAfterTheOtherRecords) {
    FakeTracker fake;
    Harness harness;
    // Has to happen before create, which passes the configuration on to the tracker.
    harness.config().gaze_receiver = nullptr;
    ASSERT_EQ(harness.create(fake.url()), TRACKER_ERROR_NO_ERROR);
    fake.send(joined({Row().s64(1, 1).packet_for(1280), Row().s64(1, 2).packet_for(1284)}));
    std::vector<tracker_error_t> results;
    EXPECT_TRUE(eventually([&] {
        results.push_back(tracker_process_data(harness.tracker));
        // The presence row follows the gaze row that has no receiver, so its arrival shows that
        // reading went on past that row.
        return harness.received.count(&Received::presence) == 1;
    }));
    EXPECT_TRUE(has(results, TRACKER_ERROR_OPERATION_FAILED));
}

// ---- Notifications. ----

Bytes notification(uint32_t operation_id, const Bytes& fields = {}) {
    // The operation id selects the kind of notification. Kinds that carry no value are sent with
    // the empty default payload.
    return packet(EQP_TYPE_NOTIFICATION, 0, operation_id, fields);
}

Bytes u32_field(uint32_t value) {
    Fields f(64);
    field_encode_u32(&f.cursor, value);
    return f.bytes();
}

Bytes text_field(const std::string& text) {
    // Needs far more room than the 64 used for single numbers, because one case sends a text of
    // 600 characters.
    Fields f(4096);
    field_encode_string(&f.cursor, text.c_str());
    return f.bytes();
}

// One table row: the packet to send and what must come of it. The check function reads the member
// of value that belongs to value_type, and for a notification without a value it reads nothing.
struct NotificationCase {
    const char* name;
    Bytes packet;
    tracker_notification_type_t type;
    tracker_notification_value_type_t value_type;
    std::function<void(const tracker_notification_t&)> check;
};

TEST_F(StreamData, EveryNotificationKindReachesTheReceiver) {
    Fields area(256);
    tree_encode_point3d(&area.cursor, 1, 2, 3);
    tree_encode_point3d(&area.cursor, 4, 5, 6);
    tree_encode_point3d(&area.cursor, 7, 8, 9);
    Fields frequency(64);
    field_encode_fixed16x16(&frequency.cursor, 90.0f);
    Fields pair(64);
    // Of the two numbers the second is reported, as the float 120. The notification has the same
    // type, 7, as the one that carries a single fixed-point frequency.
    tree_encode_u32_pair(&pair.cursor, 60, 120);
    const auto state = [](tracker_active_state_t expected) {
        // Copies expected into the returned function, which runs only in the loop below, long
        // after the parameter is gone.
        return [=](const tracker_notification_t& n) { EXPECT_EQ(n.value.state, expected); };
    };
    const auto nothing = [](const tracker_notification_t&) {};
    // Some cases change the value on its way. Operation 3110 splits into type 10 or 11 by its
    // number, and 3180 with 7 arrives as eye 3 while 2 stays 2. A text of 600 characters is cut to
    // 511, which leaves room for the terminating zero.
    const NotificationCase cases[] = {
        {"1040", notification(1040), 0, TRACKER_NOTIFICATION_VALUE_TYPE_STATE, state(1)},
        {"1050", notification(1050), 1, TRACKER_NOTIFICATION_VALUE_TYPE_STATE, state(0)},
        {"1271", notification(1271), 3, TRACKER_NOTIFICATION_VALUE_TYPE_STATE, state(1)},
        {"1272", notification(1272), 4, TRACKER_NOTIFICATION_VALUE_TYPE_STATE, state(0)},
        {"1410", notification(1410), 5, TRACKER_NOTIFICATION_VALUE_TYPE_NONE, nothing},
        {"1450", notification(1450, area.bytes()), 6, TRACKER_NOTIFICATION_VALUE_TYPE_DISPLAY_AREA,
         [](const tracker_notification_t& n) {
             expect_xyz(n.value.display_area.top_left_mm_xyz, 1, 2, 3);
             expect_xyz(n.value.display_area.top_right_mm_xyz, 4, 5, 6);
             expect_xyz(n.value.display_area.bottom_left_mm_xyz, 7, 8, 9);
         }},
        {"1640", notification(1640, frequency.bytes()), 7, TRACKER_NOTIFICATION_VALUE_TYPE_FLOAT,
         [](const tracker_notification_t& n) { EXPECT_EQ(n.value.float_value, 90.0f); }},
        {"1680", notification(1680, pair.bytes()), 7, TRACKER_NOTIFICATION_VALUE_TYPE_FLOAT,
         [](const tracker_notification_t& n) { EXPECT_EQ(n.value.float_value, 120.0f); }},
        {"3020", notification(3020), 8, TRACKER_NOTIFICATION_VALUE_TYPE_STATE, state(1)},
        {"3030", notification(3030), 9, TRACKER_NOTIFICATION_VALUE_TYPE_STATE, state(0)},
        {"3110 0", notification(3110, u32_field(0)), 10, TRACKER_NOTIFICATION_VALUE_TYPE_STATE, state(0)},
        {"3110 1", notification(3110, u32_field(1)), 11, TRACKER_NOTIFICATION_VALUE_TYPE_STATE, state(1)},
        {"3180 2", notification(3180, u32_field(2)), 12, TRACKER_NOTIFICATION_VALUE_TYPE_ENABLED_EYE,
         [](const tracker_notification_t& n) { EXPECT_EQ(n.value.enabled_eye, 2u); }},
        {"3180 7", notification(3180, u32_field(7)), 12, TRACKER_NOTIFICATION_VALUE_TYPE_ENABLED_EYE,
         [](const tracker_notification_t& n) { EXPECT_EQ(n.value.enabled_eye, 3u); }},
        {"3220", notification(3220, u32_field(31)), 13, TRACKER_NOTIFICATION_VALUE_TYPE_UINT,
         [](const tracker_notification_t& n) { EXPECT_EQ(n.value.uint_value, 31u); }},
        {"3200", notification(3200, text_field(std::string(600, 'x'))), 14, TRACKER_NOTIFICATION_VALUE_TYPE_STRING,
         [](const tracker_notification_t& n) { EXPECT_EQ(std::string(n.value.string_value), std::string(511, 'x')); }},
        {"3210", notification(3210, text_field("ready")), 15, TRACKER_NOTIFICATION_VALUE_TYPE_STRING,
         [](const tracker_notification_t& n) { EXPECT_STREQ(n.value.string_value, "ready"); }},
        // A text notification whose payload does not read arrives with an empty text.
        {"3200 unreadable", notification(3200, u32_field(5)), 14, TRACKER_NOTIFICATION_VALUE_TYPE_STRING,
         [](const tracker_notification_t& n) { EXPECT_STREQ(n.value.string_value, ""); }},
    };
    for (const NotificationCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one harness, so the list keeps growing. Each round waits for one more
        // than it found, and back() is then the notification just sent.
        const size_t before = harness.received.count(&Received::notifications);
        // A gaze row first, so that the parser's memory holds an earlier packet's values.
        deliver(joined({Row().s64(1, 1).u32(7, 1).packet_for(1280), c.packet}),
                count_is(&Received::notifications, before + 1));
        // Released at the end of each round, before the next deliver needs the receivers to store
        // records.
        std::lock_guard lock(harness.received.mutex);
        const tracker_notification_t& n = harness.received.notifications.back();
        EXPECT_EQ(n.type, c.type);
        EXPECT_EQ(n.value_type, c.value_type);
        c.check(n);
    }
}

// The last packet, 1040, is the only one that yields a notification, so it marks the end of the
// wait. A list of exactly one entry then proves that the four before it delivered nothing.
// Operation 3110 is sent with 2, which is neither of the two states in the table above.
TEST_F(StreamData, NotificationsWithoutADeliveryAndInvalidPauseStates) {
    const auto results = deliver(joined({notification(1240), notification(1270), notification(4242),
                                         notification(3110, u32_field(2)), notification(1040)}),
                                 count_is(&Received::notifications, 1));
    EXPECT_TRUE(has(results, TRACKER_ERROR_INTERNAL));
    std::lock_guard lock(harness.received.mutex);
    EXPECT_EQ(harness.received.notifications[0].type, 0u);
}

}  // namespace
}  // namespace irvos::tracker::testing

namespace irvos::tracker::testing {
namespace {

// Reading allocates only the parser's block for payloads over 1 KiB (a full gaze row is one),
// once, and reuses it; answers and small rows need no allocation at all.
TEST(StreamDataMemory, ReadingReusesOnePayloadBlock) {
    // Static so that the allocation function can reach it without a capture; a lambda with
    // captures does not convert to a plain function pointer. Its value outlives a repeated run of
    // the test, so the checks compare against a starting count and not against zero.
    static std::atomic<int> allocations{0};
    const tracker_custom_alloc_t alloc{nullptr,
                                       [](void*, size_t size) {
                                           ++allocations;
                                           return std::malloc(size);
                                       },
                                       [](void*, void* memory) { std::free(memory); }};
    FakeTracker fake;
    Harness harness;
    ASSERT_EQ(harness.create(fake.url(), nullptr, nullptr, &alloc), TRACKER_ERROR_NO_ERROR);
    // Connecting may allocate as much as it needs. Only what is added from here on is counted.
    const int after_connect = allocations;
    ASSERT_EQ(tracker_gaze_start(harness.tracker), TRACKER_ERROR_NO_ERROR);
    fake.send(Row().s64(1, 1).u32(7, 1).packet_for(1280));
    EXPECT_TRUE(eventually([&] {
        // Checked on each poll, so a call that finds nothing waiting must succeed as well.
        EXPECT_EQ(tracker_process_data(harness.tracker), TRACKER_ERROR_NO_ERROR);
        return harness.received.count(&Received::gaze) == 1;
    }));
    // Covers both the answer to the gaze start command and a row of two columns: neither may
    // allocate.
    EXPECT_EQ(allocations, after_connect);
    Bytes rows;
    for (int64_t t = 0; t < 50; ++t) {
        const Bytes row = stream_packet(1280, irvos::itp::testing::gaze_row(t));
        rows.insert(rows.end(), row.begin(), row.end());
    }
    fake.send(rows);
    EXPECT_TRUE(eventually([&] {
        EXPECT_EQ(tracker_process_data(harness.tracker), TRACKER_ERROR_NO_ERROR);
        // The small row from before is still in the list, so 1 + 50 records are expected.
        return harness.received.count(&Received::gaze) == 51;
    }));
    // Fifty large rows add one allocation in total. A block allocated per row would give 50.
    EXPECT_EQ(allocations, after_connect + 1);
}

}  // namespace
}  // namespace irvos::tracker::testing
