// The itp tracker reading answers and a stream row written out byte by byte from the protocol's
// tables (modules/tracker/src/itp/tests/hand_written.h), and sending requests that match them.
// The tracker emulator's own answers are held against the same bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "modules/tracker/src/itp/tests/hand_written.h"
#include "modules/tracker/tests/fake_tracker.h"
#include "modules/tracker/tests/tracker_harness.h"

namespace irvos::tracker::testing {
namespace {

namespace hw = irvos::itp::testing::hand_written;

// The payload of a request: two zero bytes, then the fields.
Bytes payload_of(const Bytes& fields) {
    Bytes out{0x00, 0x00};
    hw::append(out, fields);
    return out;
}

// The fake is declared before the harness, so it exists when SetUp asks for its url, and the
// harness, which holds the tracker handle, is destroyed first, while the fake is still there.
class HandWrittenAnswers : public ::testing::Test {
protected:
    // Connecting relies on the fake's default answers, among them the protocol version for
    // operation 1000. If it fails, the fatal ASSERT keeps the test body from running without a
    // connection.
    void SetUp() override { ASSERT_EQ(harness.create(fake.url()), TRACKER_ERROR_NO_ERROR) << harness.log.all(); }

    // Operation `op` is answered with `fields`; every other one as usual.
    void answer(uint32_t op, Bytes fields) {
        // The new function replaces the default one whole, so from here on even operation 1000
        // gets an empty answer; call this after SetUp has connected. The fields are captured by
        // value because the function runs later, on the fake's thread. The reply repeats the
        // request's transaction id, which ties it to that request.
        fake.answer_with([op, fields = std::move(fields)](const Request& r) {
            return r.operation_id == op ? hw::framed('R', r.transaction_id, op, fields) : FakeTracker::empty_answer(r);
        });
    }

    FakeTracker fake;
    Harness harness;
};

TEST_F(HandWrittenAnswers, StreamTypes) {
    answer(1200, hw::stream_types_fields());
    std::vector<tracker_stream_type_t> types;
    ASSERT_EQ(tracker_enumerate_stream_types(
                  harness.tracker,
                  [](const tracker_stream_type_t* t, void* out) {
                      // The lambda captures nothing and reaches the vector through the user
                      // pointer, so this cast must name exactly the type whose address is passed
                      // below.
                      static_cast<std::vector<tracker_stream_type_t>*>(out)->push_back(*t);
                  },
                  &types),
              TRACKER_ERROR_NO_ERROR)
        << harness.log.all();
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0].stream_id, TRACKER_STREAM_ID_PRESENCE);
    EXPECT_EQ(types[0].info, 0u);
    EXPECT_STREQ(types[0].first_text, "presence");
    EXPECT_STREQ(types[0].second_text, "user presence");
}

TEST_F(HandWrittenAnswers, StreamColumns) {
    answer(1210, hw::stream_columns_fields());
    std::vector<tracker_stream_type_column_t> columns;
    ASSERT_EQ(tracker_enumerate_stream_type_columns(
                  harness.tracker, TRACKER_STREAM_ID_PRESENCE,
                  [](const tracker_stream_type_column_t* c, void* out) {
                      static_cast<std::vector<tracker_stream_type_column_t>*>(out)->push_back(*c);
                  },
                  &columns),
              TRACKER_ERROR_NO_ERROR)
        << harness.log.all();
    // Checks the sending side too: the newest request must carry the stream id in exactly the
    // hand-written bytes. Read it before making another call, which would put a later request at
    // the back.
    EXPECT_EQ(fake.requests().back().payload, payload_of(hw::stream_columns_request_fields()));
    ASSERT_EQ(columns.size(), 2u);
    // Each column gives its type twice, as a number and as a text: 6 goes with "s64" and 1 with
    // "s32". The size check above keeps the loop within these two rows.
    const struct {
        uint32_t id;
        uint32_t field_type;
        const char* name;
        const char* type;
    } expected[] = {{1, 6, "timestamp", "s64"}, {2, 1, "status", "s32"}};
    for (size_t i = 0; i < columns.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(columns[i].column_id, expected[i].id);
        EXPECT_EQ(columns[i].second_value, expected[i].field_type);
        EXPECT_EQ(columns[i].third_value, 0u);
        EXPECT_STREQ(columns[i].first_text, expected[i].name);
        EXPECT_STREQ(columns[i].second_text, expected[i].type);
    }
}

TEST_F(HandWrittenAnswers, Extensions) {
    answer(1810, hw::extensions_fields());
    std::vector<tracker_extension_t> extensions;
    ASSERT_EQ(tracker_enumerate_extensions(
                  harness.tracker,
                  [](const tracker_extension_t* e, void* out) {
                      static_cast<std::vector<tracker_extension_t>*>(out)->push_back(*e);
                  },
                  &extensions),
              TRACKER_ERROR_NO_ERROR)
        << harness.log.all();
    ASSERT_EQ(extensions.size(), 2u);
    EXPECT_EQ(extensions[0].first_value, 1u);
    EXPECT_EQ(extensions[0].second_value, 1u);
    EXPECT_STREQ(extensions[0].name, "low_blink");
    EXPECT_EQ(extensions[0].third_value, 0u);
    EXPECT_EQ(extensions[1].first_value, 2u);
    EXPECT_STREQ(extensions[1].name, "diagnostics");
}

TEST_F(HandWrittenAnswers, ConfigurationKeysOfEachValueType) {
    struct Case {
        const char* key;
        Bytes answer;
        std::function<void(const uint8_t*)> check;
    };
    const Case cases[] = {
        {"camera_gain", hw::config_key_real_fields(),
         [](const uint8_t* value) {
             double real = 0;
             // The value arrives as raw bytes in a uint8_t array, which need not be aligned for a
             // double, so it is copied out rather than read through a cast pointer.
             std::memcpy(&real, value, sizeof real);
             EXPECT_EQ(real, 1.5);
         }},
        {"illumination_power", hw::config_key_u32_fields(),
         [](const uint8_t* value) {
             uint32_t number = 0;
             std::memcpy(&number, value, sizeof number);
             EXPECT_EQ(number, 100u);
         }},
        {"build", hw::config_key_string_fields(),
         [](const uint8_t* value) { EXPECT_STREQ(reinterpret_cast<const char*>(value), "emulated"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        answer(1310, c.answer);
        // A fresh zeroed buffer for each key, so a value left by the previous case cannot pass.
        // The call is told no buffer size, so the array must hold the largest answer; "emulated"
        // takes 9 bytes with its terminator.
        uint8_t value[64] = {};
        ASSERT_EQ(tracker_get_configuration_key(harness.tracker, value, c.key), TRACKER_ERROR_NO_ERROR)
            << harness.log.all();
        EXPECT_EQ(fake.requests().back().payload, payload_of(hw::config_key_request_fields(c.key)));
        c.check(value);
    }
}

TEST_F(HandWrittenAnswers, DiagnosticsImageDumpAndData) {
    // Only operation 1510 gets these fields. The image dump below is a different operation and
    // succeeds on the fake's empty answer.
    answer(1510, hw::diagnostics_data_fields());
    ASSERT_EQ(tracker_diagnostics_dump_images(harness.tracker, 3, 4), TRACKER_ERROR_NO_ERROR) << harness.log.all();
    EXPECT_EQ(fake.requests().back().payload, payload_of(hw::dump_images_request_fields()));
    std::string data;
    ASSERT_EQ(tracker_diagnostics_get_data(
                  harness.tracker, 5,
                  [](const void* bytes, size_t size, void* out) {
                      // The size is passed on explicitly, so the comparison below covers the exact
                      // length and needs no terminator in the data.
                      static_cast<std::string*>(out)->assign(static_cast<const char*>(bytes), size);
                  },
                  &data),
              TRACKER_ERROR_NO_ERROR)
        << harness.log.all();
    EXPECT_EQ(fake.requests().back().payload, payload_of(hw::diagnostics_data_request_fields()));
    EXPECT_EQ(data, "diagnostics 5");
}

TEST_F(HandWrittenAnswers, GazeRowWithPointColumns) {
    fake.send(hw::gaze_row_packet(0x0000000123456789));
    ASSERT_TRUE(eventually([&] {
        // The row crosses a socket, so early rounds may find nothing to read, and that must still
        // count as success. EXPECT is used because ASSERT cannot stand in a lambda that returns a
        // value.
        EXPECT_EQ(tracker_process_data(harness.tracker), TRACKER_ERROR_NO_ERROR);
        return harness.received.count(&Received::gaze) == 1;
    }));
    // g refers into the received vector, so the lock is held until the end of the test.
    std::lock_guard lock(harness.received.mutex);
    const tracker_gaze_data_t& g = harness.received.gaze[0];
    EXPECT_EQ(g.timestamp_us, 0x0000000123456789);
    const float origin[3] = {-30.0F, 5.0F, 600.0F};
    const float position[3] = {0.45F, 0.5F, 0.5F};
    const float point[3] = {50.0F, 25.0F, 0.0F};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(g.left.gaze_origin_mm[i], origin[i]);
        EXPECT_FLOAT_EQ(g.left.eye_position_normalized[i], position[i]);
        EXPECT_FLOAT_EQ(g.left.gaze_point_xyz[i], point[i]);
        EXPECT_EQ(g.right.gaze_origin_mm[i], 0.0F);
    }
    // 0.25, 0.75 and 3.5 are exact in binary, so plain equality is enough; a value such as 0.45
    // above is not, hence the tolerant comparison there.
    EXPECT_EQ(g.left.gaze_point_normalized[0], 0.25F);
    EXPECT_EQ(g.left.gaze_point_normalized[1], 0.75F);
    EXPECT_EQ(g.left.eye_scalar, 3.5F);
    // The three validity values differ (0, 2 and 1), so a mix-up between left, right and combined
    // would show.
    EXPECT_EQ(g.left.validity, 0u);
    EXPECT_EQ(g.right.validity, 2u);
    EXPECT_EQ(g.combined_gaze_point_validity, 1u);
    EXPECT_EQ(g.combined_gaze_point[0], 0.25F);
    EXPECT_EQ(g.combined_gaze_point[1], 0.75F);
}

}  // namespace
}  // namespace irvos::tracker::testing
