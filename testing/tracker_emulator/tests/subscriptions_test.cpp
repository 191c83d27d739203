// Streams: rows flow only while subscribed, carry the columns that 1210 lists, follow the gaze
// script, and the negative rows and notifications arrive on demand.
#include "testing/tracker_emulator/tests/emulator_fixture.h"

namespace irvos::testing::emulator_test {
namespace {

// Subscribes clients to streams with 1220, reads the rows that the emulator then pushes, and ends
// streams with 1230. The helper writes the stream's id and, for 1220, an empty column vector,
// after which rows carry all the columns that 1210 lists; 1210 and 1230 take the id alone. A row
// is a column count followed by pairs of id and value, so each value must be read or skipped
// before the next id. Rows come at the emulator's own pace, and those already under way when a
// setting changes may still arrive, so several tests read past them.
Fields stream_fields(uint32_t xds_id, bool with_columns) {
    Fields f(64);
    field_encode_u32(&f.cursor, xds_id);
    if (with_columns) {
        field_encode_u32_vector(&f.cursor, nullptr, 0);
    }
    return f;
}

// The column ids of a row, in order.
std::vector<uint32_t> column_ids(const Packet& row) {
    FieldReader r(row);
    const uint32_t count = r.row();
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < count; ++i) {
        ids.push_back(r.column());
        r.skip();
    }
    // Nothing may follow the last counted column, so a count that is too low fails here.
    EXPECT_TRUE(r.at_end());
    return ids;
}

TEST_F(EmulatorTest, GazeRowsFlowOnlyWhileSubscribed) {
    TrackerEmulatorConfig config;
    // One scripted sample, left eye then right, each with x, y and a validity. The left eye's 0
    // and the right eye's 4 differ, so swapped eyes would be noticed in the rows below.
    config.gaze_script = {GazeSample{{0.25f, 0.75f, 0}, {0.3f, 0.7f, 4}}};
    start(config);
    RawClient c = command_client();
    // At 120 rows a second, about 12 would have come in this time if rows flowed without a
    // subscription.
    EXPECT_TRUE(c.silent_for(milliseconds(100)));
    auto subscribed = c.ask(1, 1220, stream_fields(1280, true));
    ASSERT_TRUE(subscribed);
    EXPECT_EQ(subscribed->status, 0u);
    EXPECT_EQ(emulator_->subscribers(1280), 1u);

    // Below any stamp of zero or more, so the first row passes and each later one must be strictly
    // newer than the row before.
    int64_t previous = -1;
    for (int i = 0; i < 3; ++i) {
        auto row = c.next(EQP_TYPE_STREAM);
        ASSERT_TRUE(row);
        ASSERT_EQ(row->operation, 1280u);
        FieldReader r(*row);
        // The row has 15 columns; the checks below stop after the 13th and leave the rest unread.
        ASSERT_EQ(r.row(), 15u);
        EXPECT_EQ(r.column(), 1u);
        const int64_t stamp = r.s64();
        EXPECT_GT(stamp, previous);
        previous = stamp;
        // Columns that are not under test still have their ids checked, which proves that the
        // reader is at the right place when it reaches the gaze point.
        for (uint32_t id = 2; id <= 4; ++id) {
            EXPECT_EQ(r.column(), id);
            r.skip();
        }
        EXPECT_EQ(r.column(), 5u);
        const auto [x, y] = r.point2d();
        EXPECT_NEAR(x, 0.25, 1e-6);
        EXPECT_NEAR(y, 0.75, 1e-6);
        EXPECT_EQ(r.column(), 6u);
        r.skip();
        EXPECT_EQ(r.column(), 7u);
        EXPECT_EQ(r.u32(), 0u);  // left validity as scripted
        for (uint32_t id = 8; id <= 12; ++id) {
            EXPECT_EQ(r.column(), id);
            r.skip();
        }
        EXPECT_EQ(r.column(), 13u);
        EXPECT_EQ(r.u32(), 4u);  // right validity as scripted
    }

    auto unsubscribed = c.ask(2, 1230, stream_fields(1280, false));
    ASSERT_TRUE(unsubscribed);
    EXPECT_EQ(unsubscribed->status, 0u);
    EXPECT_EQ(emulator_->subscribers(1280), 0u);
    EXPECT_TRUE(c.silent_for(milliseconds(200)));  // more than 20 rows' time at 120 Hz
}

// The normalized eye positions of a gaze row: columns 3 (left) and 9 (right).
std::pair<Point3, Point3> eye_positions(const Packet& row) {
    FieldReader r(row);
    r.row();
    std::pair<Point3, Point3> eyes;
    // Reads no further than column 9, the last one needed. The ids are checked on the way, so a
    // changed column order fails instead of giving wrong positions.
    for (uint32_t id = 1; id <= 9; ++id) {
        EXPECT_EQ(r.column(), id);
        if (id == 3) {
            eyes.first = r.point3d();
        } else if (id == 9) {
            eyes.second = r.point3d();
        } else {
            r.skip();
        }
    }
    return eyes;
}

TEST_F(EmulatorTest, EyePositionsFollowTheHeadAndItsSway) {
    TrackerEmulatorConfig config;
    // The head lies midway between the eyes: x 0.3 puts the left eye at 0.25 and the right at
    // 0.35, while y and z are the same for both.
    config.state.head = {0.3, 0.2, 0.6};
    config.state.output_frequency_hz = 1200.0f;
    start(config);
    RawClient c = command_client();
    ASSERT_TRUE(c.ask(1, 1220, stream_fields(1280, true)));
    auto row = c.next(EQP_TYPE_STREAM);
    ASSERT_TRUE(row);
    auto [left, right] = eye_positions(*row);
    EXPECT_NEAR(left.x, 0.25, 1e-9);
    EXPECT_NEAR(right.x, 0.35, 1e-9);
    EXPECT_NEAR(left.y, 0.2, 1e-9);
    EXPECT_NEAR(right.z, 0.6, 1e-9);

    // One sway a tenth of a second long: 120 rows at 1,200 a second cover it whole.
    emulator_->update_state([](TrackerState& state) {
        // The sway is centred on the head's y: around 0.5 the eyes are expected to range from
        // about 0.2 to 0.8.
        state.head.y = 0.5;
        state.head_sway_s = 0.1;
    });
    // Both start at the wrong end of the range, so the first counted row replaces them.
    double lowest = 1;
    double highest = 0;
    int rows = 0;
    // Twice the 120 rows of one sway, so a whole one is covered wherever in it the counting
    // starts.
    while (rows < 240) {
        row = c.next(EQP_TYPE_STREAM);
        ASSERT_TRUE(row);
        std::tie(left, right) = eye_positions(*row);
        if (left.y == 0.2) {
            continue;  // built before the change
        }
        ++rows;
        // The sway moves the head as a whole, so both eyes keep the same height in each row.
        EXPECT_EQ(left.y, right.y);
        lowest = std::min(lowest, left.y);
        highest = std::max(highest, left.y);
    }
    EXPECT_NEAR(lowest, 0.2, 0.01);
    EXPECT_NEAR(highest, 0.8, 0.01);
}

TEST_F(EmulatorTest, EachStreamsRowsCarryTheColumnsItLists) {
    start();
    RawClient c = command_client();
    uint32_t id = 0;
    // The streams take turns on one connection, each being listed, subscribed, read once and
    // unsubscribed before the next.
    for (uint32_t xds : {1281u, 1282u, 1284u, 1285u, 1286u, 1287u, 6000u, 1280u}) {
        SCOPED_TRACE(xds);
        auto listed = c.ask(++id, 1210, stream_fields(xds, false));
        ASSERT_TRUE(listed);
        FieldReader r(*listed);
        const uint32_t count = r.list();
        std::vector<uint32_t> listed_ids;
        for (uint32_t i = 0; i < count; ++i) {
            listed_ids.push_back(r.column_description());
        }
        ASSERT_TRUE(c.ask(++id, 1220, stream_fields(xds, true)));
        std::optional<Packet> row;
        // Rows of the stream before may still be queued, so others are passed over. The loop also
        // ends when no row comes in time, which the check after it reports.
        do {
            row = c.next(EQP_TYPE_STREAM);
        } while (row && row->operation != xds);
        ASSERT_TRUE(row);
        EXPECT_EQ(column_ids(*row), listed_ids);
        ASSERT_TRUE(c.ask(++id, 1230, stream_fields(xds, false)));
    }
}

TEST_F(EmulatorTest, StreamsThatAreNotOfferedCannotBeSubscribed) {
    TrackerEmulatorConfig config;
    config.state.offered_streams = {1280, 1283};
    start(config);
    RawClient c = command_client();
    // 1284 is not on offer, and 0 is no stream of the configuration. 1283 is on offer but is
    // refused all the same, though 1200 below still counts it among the two types.
    for (uint32_t xds : {1284u, 1283u, 0u}) {
        auto answer = c.ask(1, 1220, stream_fields(xds, true));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 0x20000504u) << xds;
    }
    FieldReader types(*c.ask(2, 1200));
    EXPECT_EQ(types.list(), 2u);
}

TEST_F(EmulatorTest, NegativeRowsAreSentOnDemand) {
    start();
    RawClient c = command_client();
    ASSERT_TRUE(c.ask(1, 1700));  // the connection is a session before anything is sent to it
    // Nothing was subscribed on this connection: these rows are pushed to it without a 1220.
    emulator_->send_negative_row(NegativeRow::kStream1283);
    auto row = c.next(EQP_TYPE_STREAM);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->operation, 1283u);

    emulator_->send_negative_row(NegativeRow::kTooManyColumns);
    row = c.next(EQP_TYPE_STREAM);
    ASSERT_TRUE(row);
    // The row is otherwise well formed: all 36 columns can be read through to its end.
    EXPECT_EQ(column_ids(*row).size(), 36u);

    emulator_->send_negative_row(NegativeRow::kWrongColumnType);
    row = c.next(EQP_TYPE_STREAM);
    ASSERT_TRUE(row);
    FieldReader wrong(*row);
    wrong.row();
    // Passes over five ordinary columns; the wrong type is in the sixth.
    for (uint32_t id = 1; id <= 5; ++id) {
        wrong.column();
        wrong.skip();
    }
    EXPECT_EQ(wrong.column(), 6u);
    EXPECT_EQ(wrong.u32(), 3u);  // a u32 where a fixed16x16 belongs

    emulator_->send_negative_row(NegativeRow::kZeroSizedImage);
    row = c.next(EQP_TYPE_STREAM);
    ASSERT_TRUE(row);
    FieldReader image(*row);
    image.row();
    for (uint32_t id = 1; id <= 4; ++id) {
        image.column();
        image.skip();
    }
    EXPECT_EQ(image.column(), 5u);
    // The image column is present and is still a blob, only with no bytes in it.
    EXPECT_TRUE(image.blob().empty());
}

TEST_F(EmulatorTest, TimeStampFaultsRepeatOrRewindTheRowTime) {
    start();
    RawClient c = command_client();
    ASSERT_TRUE(c.ask(1, 1220, stream_fields(1280, true)));
    // Reads the stamp of the next gaze row, which is the value of its first column. If no row
    // comes, the failure is recorded and an empty packet is read instead.
    auto stamp = [&] {
        auto row = c.next(EQP_TYPE_STREAM);
        EXPECT_TRUE(row);
        FieldReader r(row.value_or(Packet{}));
        r.row();
        r.column();
        return r.s64();
    };
    const int64_t before = stamp();
    emulator_->set_gaze_timestamp_fault(GazeTimestampFault::kDuplicate, 1);
    // Rows already on their way keep their stamps: look for the repeated one.
    int64_t previous = before;
    bool repeated = false;
    // Gives up after 50 rows, so a fault that never shows fails the test instead of hanging it. A
    // repeat is two neighbouring rows with one stamp, such as 7000 and 7000.
    for (int i = 0; i < 50 && !repeated; ++i) {
        const int64_t now = stamp();
        repeated = now == previous;
        previous = now;
    }
    EXPECT_TRUE(repeated);
    emulator_->set_gaze_timestamp_fault(GazeTimestampFault::kBackwards, 1);
    bool rewound = false;
    for (int i = 0; i < 50 && !rewound; ++i) {
        const int64_t now = stamp();
        // The faulty row is stamped exactly 1000 before its neighbour, for example 49000 after
        // 50000. previous is carried over from the loop above, so even the first comparison is
        // between neighbouring rows.
        rewound = now == previous - 1000;
        previous = now;
    }
    EXPECT_TRUE(rewound);
}

TEST_F(EmulatorTest, PausingStopsTheRows) {
    start();
    RawClient c = command_client();
    ASSERT_TRUE(c.ask(1, 1220, stream_fields(1280, true)));
    ASSERT_TRUE(c.next(EQP_TYPE_STREAM));
    Fields pause(64);
    field_encode_u32(&pause.cursor, 1);
    ASSERT_TRUE(c.ask(2, 3100, pause));  // rows before the answer are passed over
    // The stream is still subscribed, so the silence comes from the pause alone.
    EXPECT_TRUE(c.silent_for(milliseconds(200)));
}

TEST_F(EmulatorTest, NotificationsCarryThePayloadOfTheirKind) {
    start();
    RawClient c = command_client();
    ASSERT_TRUE(c.ask(1, 1700));  // the connection is a session before anything is sent to it
    // All six are sent before the first is read, and the reads below expect them in the order they
    // were sent.
    emulator_->notify(1040);
    emulator_->notify(3110, 1u);
    // The float has a method of its own and arrives as a 16.16 fixed-point number, not as the u32
    // of the call before.
    emulator_->notify_float(1640, 60.0f);
    emulator_->notify(1680, FrequencyPair{2, 60});
    emulator_->notify(1450, DisplayArea{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    emulator_->notify(3200, std::string_view("hello"));
    auto n = c.next(EQP_TYPE_NOTIFICATION);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->operation, 1040u);
    // This kind has no payload, so the packet must have no field bytes at all.
    EXPECT_TRUE(n->fields.empty());
    n = c.next(EQP_TYPE_NOTIFICATION);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->operation, 3110u);
    EXPECT_EQ(FieldReader(*n).u32(), 1u);
    n = c.next(EQP_TYPE_NOTIFICATION);
    ASSERT_TRUE(n);
    EXPECT_FLOAT_EQ(FieldReader(*n).f16(), 60.0f);
    n = c.next(EQP_TYPE_NOTIFICATION);
    ASSERT_TRUE(n);
    EXPECT_EQ(FieldReader(*n).u32_pair(), (std::pair<uint32_t, uint32_t>{2, 60}));
    n = c.next(EQP_TYPE_NOTIFICATION);
    ASSERT_TRUE(n);
    FieldReader area(*n);
    // The first two corners are read only to get to the third, whose 7, 8, 9 shows that the
    // corners kept their order.
    area.point3d();
    area.point3d();
    EXPECT_EQ(area.point3d(), (Point3{7, 8, 9}));
    n = c.next(EQP_TYPE_NOTIFICATION);
    ASSERT_TRUE(n);
    EXPECT_EQ(FieldReader(*n).string(), "hello");
}

}  // namespace
}  // namespace irvos::testing::emulator_test
