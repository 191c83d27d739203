// The itp tracker's device information and settings against the tracker emulator: every query
// and setting in one pass, their protocol-version gates and argument checks, and the readings
// that need care (the frequency pair's order, key/value texts, cut texts, stream numbering).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include "modules/tracker/tests/emulator_harness.h"

namespace irvos::tracker::testing {
namespace {

using irvos::testing::FrequencyPair;
using irvos::testing::OperationFault;
using irvos::testing::TrackerEmulatorConfig;
using irvos::testing::TrackerState;

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
using Names = std::vector<std::string>;

// The tolerance of 0.001 absorbs rounding between the interface's floats and the doubles expected
// here. Each axis has its own EXPECT, so one failing run shows all the coordinates that are off.
void expect_xyz(const float (&v)[3], double x, double y, double z) {
    EXPECT_NEAR(v[0], x, 1e-3);
    EXPECT_NEAR(v[1], y, 1e-3);
    EXPECT_NEAR(v[2], z, 1e-3);
}

// Adds nothing to its base; it gives the tests below a suite name of their own.
class DeviceOperations : public EmulatorTracker {};

// Each operation once against the emulator's default tracker (protocol 0x10008): the request it
// sends and what it reads from the answer.
TEST_F(DeviceOperations, EveryOperationSendsItsRequestAndReadsTheAnswer) {
    start();
    connect();
    // Taken after connect() and captured by reference in the rows, which all run while this handle
    // is still in use.
    tracker_t* const t = harness.tracker;
    // The list of requests is compared as a whole, so a missing, additional or reordered request
    // fails the row. An empty list states that the operation is answered without any traffic.
    struct Row {
        const char* name;
        std::vector<uint32_t> operations;  // the requests it sends, in order
        // Returns void because the ASSERT macros need that. A failing ASSERT leaves only its own
        // lambda: the loop still compares the requests of that row and goes on with the next one.
        std::function<void()> run;
    };
    // The order of the rows matters. They share one connection and one emulator state, and several
    // getters read back what the setter row before them wrote: display area, lens configuration,
    // output frequency, frequency pair, device name, low blink mode, illumination mode and gaze
    // factor.
    const std::vector<Row> rows{
        {"get_device_info", {1420},
         [&] {
             tracker_device_info_t info{};
             ASSERT_EQ(tracker_get_device_info(t, &info), TRACKER_ERROR_NO_ERROR);
             EXPECT_STREQ(info.serial_number, "MRV40-000000001");
             EXPECT_STREQ(info.model, "MRV40");
             EXPECT_STREQ(info.generation, "MRV4");
             EXPECT_STREQ(info.firmware_version, "2.3.0");
         }},
        {"get_properties", {1330},
         [&] {
             tracker_device_properties_t p{};
             ASSERT_EQ(tracker_get_properties(t, &p), TRACKER_ERROR_NO_ERROR);
             EXPECT_STREQ(p.integration_type, "standalone");
             // Presence and value are separate: presence 1 with value 0 means that the tracker
             // answered this key with false, while presence 0 would mean that it did not mention
             // the key.
             EXPECT_EQ(p.property_1_presence, 1u);
             EXPECT_EQ(p.property_1, 0u);
             EXPECT_STREQ(p.platform_type, "desktop");
             EXPECT_STREQ(p.subplatform_type, "emulated");
             EXPECT_EQ(p.gaze_hid_enabled_presence, 1u);
         }},
        {"get_status", {1490},
         [&] {
             tracker_device_status_t s{};
             ASSERT_EQ(tracker_get_status(t, &s), TRACKER_ERROR_NO_ERROR);
             EXPECT_EQ(s.state_key_0, TRACKER_ACTIVE_STATE_ACTIVE);
             EXPECT_EQ(s.state_key_1, TRACKER_ACTIVE_STATE_INACTIVE);  // no power saving
             EXPECT_EQ(s.state_key_1_presence, 1u);
             EXPECT_EQ(s.state_key_2, TRACKER_ACTIVE_STATE_ACTIVE);
             EXPECT_EQ(s.state_key_3, TRACKER_ACTIVE_STATE_INACTIVE);
             EXPECT_EQ(s.state_key_8_presence, 1u);
             EXPECT_EQ(s.number_key_7_presence, 1u);
             EXPECT_STREQ(s.text_key_5, "ok");
             EXPECT_STREQ(s.text_key_6, "none");
         }},
        {"get_capabilities", {1350},
         [&] {
             tracker_capabilities_t c{};
             ASSERT_EQ(tracker_get_capabilities(t, &c), TRACKER_ERROR_NO_ERROR);
             // With flags of 0 or 1, the sum reaches 4 only if all four are set.
             EXPECT_EQ(c.capability_0 + c.capability_1 + c.combined_gaze_factor + c.calibration_per_eye, 4u);
         }},
        {"get_protocol_version", {},
         [&] {
             // Starts at 0, so the version found below must have been written by the call. The
             // row's empty request list shows that it is known without asking the tracker again.
             uint32_t version = 0;
             ASSERT_EQ(tracker_get_protocol_version(t, &version), TRACKER_ERROR_NO_ERROR);
             EXPECT_EQ(version, 0x10008u);
         }},
        {"enumerate_stream_types", {1200},
         [&] {
             std::vector<tracker_stream_type_t> types;
             ASSERT_EQ(tracker_enumerate_stream_types(t, collect<tracker_stream_type_t>, &types),
                       TRACKER_ERROR_NO_ERROR);
             std::vector<tracker_stream_id_t> ids;
             for (const auto& type : types) ids.push_back(type.stream_id);
             // The ids come in the order of the tracker's answer and are not sorted: 7 stands
             // after 9.
             EXPECT_EQ(ids, (std::vector<tracker_stream_id_t>{1, 2, 3, 4, 5, 8, 9, 7}));
             EXPECT_STREQ(types[0].first_text, "gaze");
         }},
        {"enumerate_stream_type_columns", {1210},
         [&] {
             std::vector<tracker_stream_type_column_t> columns;
             ASSERT_EQ(tracker_enumerate_stream_type_columns(t, TRACKER_STREAM_ID_PRESENCE,
                                                             collect<tracker_stream_type_column_t>, &columns),
                       TRACKER_ERROR_NO_ERROR);
             // The interface's stream id is translated before it is sent: presence goes out as
             // 1284, the itp number of that stream.
             EXPECT_EQ(last_request(1210).numbers, std::vector<double>{1284});
             // An ASSERT, because the lines below index the second column and would read past the
             // end of a shorter list.
             ASSERT_EQ(columns.size(), 2u);
             EXPECT_EQ(columns[1].column_id, 2u);
             EXPECT_STREQ(columns[1].first_text, "status");
             EXPECT_STREQ(columns[1].second_text, "s32");
             EXPECT_EQ(columns[1].second_value, 1u);
         }},
        {"get_track_box", {1400},
         [&] {
             tracker_track_box_t box{};
             ASSERT_EQ(tracker_get_track_box(t, &box), TRACKER_ERROR_NO_ERROR);
             // The two corners differ in all three coordinates, so mixed up axes or a shifted
             // position in the list would show.
             expect_xyz(box.corners[0], -150, 150, 450);
             expect_xyz(box.corners[7], -200, -200, 750);
         }},
        {"set_display_area", {1440},
         [&] {
             // The three corners are chosen so that an exchange of any two of them is noticed by
             // the row that reads the area back.
             const tracker_display_area_t area{{-200, 300, 50}, {200, 300, 50}, {-200, 25.5f, 5}};
             ASSERT_EQ(tracker_set_display_area(t, &area), TRACKER_ERROR_NO_ERROR);
             // Looks into the emulator instead of using the getter, so an error that setter and
             // getter share cannot hide. The exact comparison holds because 25.5 has an exact
             // representation in float as well as in double.
             EXPECT_EQ(emulator->state().display_area.bottom_left.y, 25.5);
         }},
        {"get_display_area", {1430},
         [&] {
             // Expects the area set by the row before, not the emulator's default.
             tracker_display_area_t area{};
             ASSERT_EQ(tracker_get_display_area(t, &area), TRACKER_ERROR_NO_ERROR);
             expect_xyz(area.top_left_mm_xyz, -200, 300, 50);
             expect_xyz(area.top_right_mm_xyz, 200, 300, 50);
             expect_xyz(area.bottom_left_mm_xyz, -200, 25.5, 5);
         }},
        {"display_area_writable", {1460},
         [&] {
             // 7 is neither of the two possible answers, so the 1 expected below cannot be left
             // over from the initial value.
             uint32_t writable = 7;
             ASSERT_EQ(tracker_display_area_writable(t, &writable), TRACKER_ERROR_NO_ERROR);
             EXPECT_EQ(writable, 1u);
         }},
        {"set_lens_configuration", {1470},
         [&] {
             // The lenses differ only in the sign of x, which is enough for the next row to notice
             // if the two were exchanged.
             const tracker_lens_configuration_t lens{{-30, 1, 14}, {30, 1, 14}};
             ASSERT_EQ(tracker_set_lens_configuration(t, &lens), TRACKER_ERROR_NO_ERROR);
         }},
        {"get_lens_configuration", {1480},
         [&] {
             tracker_lens_configuration_t lens{};
             ASSERT_EQ(tracker_get_lens_configuration(t, &lens), TRACKER_ERROR_NO_ERROR);
             expect_xyz(lens.lens_1_xyz, -30, 1, 14);
             expect_xyz(lens.lens_2_xyz, 30, 1, 14);
         }},
        {"lens_configuration_writable", {1485},
         [&] {
             uint32_t writable = 7;
             ASSERT_EQ(tracker_lens_configuration_writable(t, &writable), TRACKER_ERROR_NO_ERROR);
             EXPECT_EQ(writable, 1u);
         }},
        {"enumerate_output_frequencies", {1630},
         [&] {
             std::vector<float> frequencies;
             ASSERT_EQ(tracker_enumerate_output_frequencies(t, collect_float, &frequencies), TRACKER_ERROR_NO_ERROR);
             EXPECT_EQ(frequencies, (std::vector<float>{30, 60, 120, 250, 600, 1200}));
         }},
        {"set_output_frequency", {1620},
         [&] {
             // 60 is one of the frequencies listed by the row before; one outside that list is
             // refused by the tracker, as the test of refusals at the end shows with 77.
             ASSERT_EQ(tracker_set_output_frequency(t, 60.0f), TRACKER_ERROR_NO_ERROR);
             EXPECT_EQ(emulator->state().output_frequency_hz, 60.0f);
         }},
        {"get_output_frequency", {1610},
         [&] {
             float frequency = 0;
             ASSERT_EQ(tracker_get_output_frequency(t, &frequency), TRACKER_ERROR_NO_ERROR);
             EXPECT_EQ(frequency, 60.0f);
         }},
        {"enumerate_frequencies", {1670},
         [&] {
             Pairs pairs;
             ASSERT_EQ(tracker_enumerate_frequencies(t, collect_pair, &pairs), TRACKER_ERROR_NO_ERROR);
             ASSERT_EQ(pairs.size(), 6u);
             // The gaze output frequency, 120, comes first and its companion, 3, second.
             EXPECT_EQ(pairs[2], std::make_pair(120u, 3u));
         }},
        {"set_frequencies", {1660},
         [&] {
             ASSERT_EQ(tracker_set_frequencies(t, 250, 4), TRACKER_ERROR_NO_ERROR);
             // The arguments (250, 4) go out as (4, 250). The next row gets 250 and 4 back in the
             // interface's order, so both directions have to swap.
             EXPECT_EQ(last_request(1660).numbers, (std::vector<double>{4, 250}));
         }},
        {"get_frequencies", {1650},
         [&] {
             uint32_t first = 0, second = 0;
             ASSERT_EQ(tracker_get_frequencies(t, &first, &second), TRACKER_ERROR_NO_ERROR);
             EXPECT_EQ(first, 250u);
             EXPECT_EQ(second, 4u);
         }},
        {"set_device_name", {1710},
         [&] { ASSERT_EQ(tracker_set_device_name(t, "Desk tracker"), TRACKER_ERROR_NO_ERROR); }},
        {"get_device_name", {1700},
         [&] {
             // The operation takes a pointer to the whole array of 64, so the length is part of
             // the type and a buffer of another size does not compile. The initial text shows that
             // the call overwrites it.
             char name[64] = "x";
             ASSERT_EQ(tracker_get_device_name(t, &name), TRACKER_ERROR_NO_ERROR);
             EXPECT_STREQ(name, "Desk tracker");
         }},
        {"set_lowblinkmode", {1800, 1930},
         [&] {
             // Two requests go out: 1800 enables extension 1, which low blink needs, and only then
             // does 1930 carry the mode.
             ASSERT_EQ(tracker_set_lowblinkmode(t, 1), TRACKER_ERROR_NO_ERROR);
             EXPECT_EQ(last_request(1800).numbers, std::vector<double>{1});
         }},
        {"get_lowblinkmode", {1800, 1920},
         [&] {
             // 1800 is expected here again although the row before has already enabled the
             // extension on this connection: the operation does not rely on an earlier enabling.
             uint32_t mode = 0;
             ASSERT_EQ(tracker_get_lowblinkmode(t, &mode), TRACKER_ERROR_NO_ERROR);
             EXPECT_EQ(mode, 1u);
         }},
        {"set_illumination_mode", {2020},
         [&] { ASSERT_EQ(tracker_set_illumination_mode(t, "dark"), TRACKER_ERROR_NO_ERROR); }},
        {"get_illumination_mode", {2010},
         [&] {
             char mode[64] = "x";
             ASSERT_EQ(tracker_get_illumination_mode(t, &mode), TRACKER_ERROR_NO_ERROR);
             EXPECT_STREQ(mode, "dark");
         }},
        {"enumerate_illumination_modes", {2030},
         [&] {
             Names modes;
             ASSERT_EQ(tracker_enumerate_illumination_modes(t, collect_name, &modes), TRACKER_ERROR_NO_ERROR);
             // Compared as a whole, so the order of the names counts too.
             EXPECT_EQ(modes, (Names{"default", "bright_light", "dark"}));
         }},
        {"get_geometry_mounting", {2110},
         [&] {
             tracker_geometry_mounting_t m{};
             ASSERT_EQ(tracker_get_geometry_mounting(t, &m), TRACKER_ERROR_NO_ERROR);
             EXPECT_EQ(m.guides, 0);
             EXPECT_FLOAT_EQ(m.width_mm, 510.0f);
             EXPECT_FLOAT_EQ(m.angle_deg, 20.0f);
             expect_xyz(m.external_offset_mm_xyz, 0, -12, 0);
         }},
        {"get_configuration_key", {1310},
         [&] {
             uint8_t value[64];
             // The filling makes an untouched buffer recognisable: its first four bytes would read
             // as 0xEEEEEEEE and not as 100.
             std::memset(value, 0xEE, sizeof value);
             ASSERT_EQ(tracker_get_configuration_key(t, value, "illumination_power"), TRACKER_ERROR_NO_ERROR);
             uint32_t number = 0;
             // Copied instead of read through a cast pointer, because a byte array need not be
             // aligned for a uint32_t and reading it as one breaks the aliasing rules. The number
             // is in the byte order of the host.
             std::memcpy(&number, value, sizeof number);
             EXPECT_EQ(number, 100u);
             EXPECT_EQ(last_request(1310).texts, Names{"illumination_power"});
         }},
        {"set_combined_gaze_factor", {3160},
         [&] { ASSERT_EQ(tracker_set_combined_gaze_factor(t, TRACKER_ENABLED_EYE_LEFT), TRACKER_ERROR_NO_ERROR); }},
        {"get_combined_gaze_factor", {3170},
         [&] {
             tracker_enabled_eye_t eye = 0;
             ASSERT_EQ(tracker_get_combined_gaze_factor(t, &eye), TRACKER_ERROR_NO_ERROR);
             // Left is what the row before set, and it differs from both eyes, the value that odd
             // answers are turned into. A getter that fell back to that value would fail here.
             EXPECT_EQ(eye, TRACKER_ENABLED_EYE_LEFT);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Marks the end of the log before the row runs. Only entries with a higher sequence number
        // belong to this row, which leaves out connecting and the earlier rows.
        const uint64_t before = emulator->log().last_sequence();
        row.run();
        std::vector<uint32_t> sent;
        for (const auto& entry : emulator->log().entries()) {
            if (entry.sequence > before && entry.kind == irvos::testing::EntryKind::kRequest) {
                // Each request must also have carried a payload that the emulator accepted; the
                // right operation number alone is not enough.
                EXPECT_TRUE(entry.payload_ok);
                sent.push_back(entry.operation);
            }
        }
        EXPECT_EQ(sent, row.operations);
    }
    // Looked at once after all rows: operations that succeed write no log line. A line from any
    // row fails here, outside that row's trace, so the text of the log has to tell which one it
    // was.
    EXPECT_EQ(harness.log.all(), "");
}

// Operations that a tracker of an older protocol does not know answer NOT_SUPPORTED without a
// request and without a log line, also when given nothing to write to.
TEST_F(DeviceOperations, OperationsBeyondTheAgreedVersionSendNothing) {
    // Each row holds a name, the first protocol version that knows the operation, and a call. Most
    // calls pass nullptr on purpose: if the argument were looked at before the version, they would
    // answer with another error than NOT_SUPPORTED.
    const GatedOperation rows[] = {
        {"display_area_writable", 0x10001, [](tracker_t* t) { return tracker_display_area_writable(t, nullptr); }},
        {"get_geometry_mounting", 0x10002, [](tracker_t* t) { return tracker_get_geometry_mounting(t, nullptr); }},
        {"get_properties", 0x10004, [](tracker_t* t) { return tracker_get_properties(t, nullptr); }},
        {"get_status", 0x10004, [](tracker_t* t) { return tracker_get_status(t, nullptr); }},
        {"get_lens_configuration", 0x10004, [](tracker_t* t) { return tracker_get_lens_configuration(t, nullptr); }},
        {"set_lens_configuration", 0x10004, [](tracker_t* t) { return tracker_set_lens_configuration(t, nullptr); }},
        {"lens_configuration_writable", 0x10004,
         [](tracker_t* t) { return tracker_lens_configuration_writable(t, nullptr); }},
        {"get_capabilities", 0x10007,
         [](tracker_t* t) {
             // A real record is needed here, because this operation checks its argument first:
             // with nullptr it would answer INVALID_PARAMETER and the version gate would not be
             // reached.
             tracker_capabilities_t c{};
             return tracker_get_capabilities(t, &c);
         }},
        {"get_combined_gaze_factor", 0x10007,
         [](tracker_t* t) {
             // As with the capabilities, the argument is checked before the version, so the call
             // needs somewhere to write.
             tracker_enabled_eye_t eye = 0;
             return tracker_get_combined_gaze_factor(t, &eye);
         }},
        {"set_combined_gaze_factor", 0x10007, [](tracker_t* t) { return tracker_set_combined_gaze_factor(t, 1); }},
    };
    // 0x10000 lies below all the gates in the table, 0x10003 only below those at 0x10004 and
    // 0x10007, and 0x10006 only below those at 0x10007. The last two versions are each one short
    // of a gate, where a comparison that is off by one would show.
    expect_refused_below_gate({0x10000u, 0x10003u, 0x10006u}, rows);
}

// A missing argument fails before any traffic, logged under the operation, except the
// capabilities' record, which is refused silently and before the version is looked at.
TEST_F(DeviceOperations, MissingArgumentsAreRefusedBeforeAnyTraffic) {
    struct Row {
        // The name as it appears in the log line, which is not always that of the function:
        // tracker_get_properties logs as get_device_properties, for example.
        const char* name;
        tracker_error_t expected;
        // A std::function and not a plain function pointer, because some of the calls capture the
        // locals declared below.
        std::function<tracker_error_t(tracker_t*)> call;
    };
    // Callers can tell the two codes apart, and which one an operation uses follows no simple
    // rule: the stream enumerations answer INTERNAL to a missing callback, the frequency
    // enumerations INVALID_PARAMETER. The table therefore states the code row by row.
    constexpr tracker_error_t kInternal = TRACKER_ERROR_INTERNAL;
    constexpr tracker_error_t kInvalid = TRACKER_ERROR_INVALID_PARAMETER;
    // The valid half of the get_frequencies rows: each of them leaves out just one of the two
    // pointers, so each pointer's check is tested on its own.
    uint32_t u = 0;
    // Needs no initial value, since the call that gets it is refused for its missing key before
    // any traffic.
    uint8_t bytes[64];
    const Row rows[] = {
        {"get_device_info", kInternal, [](tracker_t* t) { return tracker_get_device_info(t, nullptr); }},
        {"get_device_properties", kInternal, [](tracker_t* t) { return tracker_get_properties(t, nullptr); }},
        {"get_device_status", kInternal, [](tracker_t* t) { return tracker_get_status(t, nullptr); }},
        {"get_device_protocol_version", kInternal, [](tracker_t* t) { return tracker_get_protocol_version(t, nullptr); }},
        {"enumerate_stream_types", kInternal,
         [](tracker_t* t) { return tracker_enumerate_stream_types(t, nullptr, nullptr); }},
        {"enumerate_stream_type_columns", kInternal,
         [](tracker_t* t) { return tracker_enumerate_stream_type_columns(t, 1, nullptr, nullptr); }},
        {"get_track_box", kInternal, [](tracker_t* t) { return tracker_get_track_box(t, nullptr); }},
        {"get_display_area", kInternal, [](tracker_t* t) { return tracker_get_display_area(t, nullptr); }},
        {"set_display_area", kInternal, [](tracker_t* t) { return tracker_set_display_area(t, nullptr); }},
        {"display_area_writable", kInternal, [](tracker_t* t) { return tracker_display_area_writable(t, nullptr); }},
        {"get_lens_configuration", kInternal, [](tracker_t* t) { return tracker_get_lens_configuration(t, nullptr); }},
        {"set_lens_configuration", kInternal, [](tracker_t* t) { return tracker_set_lens_configuration(t, nullptr); }},
        {"lens_configuration_writable", kInternal,
         [](tracker_t* t) { return tracker_lens_configuration_writable(t, nullptr); }},
        {"enumerate_output_frequencies", kInvalid,
         [](tracker_t* t) { return tracker_enumerate_output_frequencies(t, nullptr, nullptr); }},
        {"get_output_frequency", kInternal, [](tracker_t* t) { return tracker_get_output_frequency(t, nullptr); }},
        {"enumerate_frequencies", kInvalid, [](tracker_t* t) { return tracker_enumerate_frequencies(t, nullptr, nullptr); }},
        {"get_frequencies", kInvalid, [&](tracker_t* t) { return tracker_get_frequencies(t, &u, nullptr); }},
        {"get_frequencies", kInvalid, [&](tracker_t* t) { return tracker_get_frequencies(t, nullptr, &u); }},
        {"get_device_name", kInternal, [](tracker_t* t) { return tracker_get_device_name(t, nullptr); }},
        {"set_device_name", kInternal, [](tracker_t* t) { return tracker_set_device_name(t, nullptr); }},
        {"get_lowblinkmode", kInternal, [](tracker_t* t) { return tracker_get_lowblinkmode(t, nullptr); }},
        {"get_illumination_mode", kInternal, [](tracker_t* t) { return tracker_get_illumination_mode(t, nullptr); }},
        {"set_illumination_mode", kInternal, [](tracker_t* t) { return tracker_set_illumination_mode(t, nullptr); }},
        {"enumerate_illumination_modes", kInvalid,
         [](tracker_t* t) { return tracker_enumerate_illumination_modes(t, nullptr, nullptr); }},
        {"get_geometry_mounting", kInternal, [](tracker_t* t) { return tracker_get_geometry_mounting(t, nullptr); }},
        {"get_configuration_key", kInvalid, [&](tracker_t* t) { return tracker_get_configuration_key(t, bytes, nullptr); }},
        {"get_configuration_key", kInvalid, [](tracker_t* t) { return tracker_get_configuration_key(t, nullptr, "build"); }},
        {"get_combined_gaze_factor", kInvalid, [](tracker_t* t) { return tracker_get_combined_gaze_factor(t, nullptr); }},
    };
    start();
    connect();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The log is emptied before each row so that the line found below is the row's own. Two
        // names appear twice in the table, get_frequencies and get_configuration_key, and their
        // second rows would otherwise pass on the line of the first.
        forget_log_lines();
        EXPECT_EQ(row.call(harness.tracker), row.expected);
        EXPECT_TRUE(harness.log.has(failure_line("tracker_itp", row.expected, row.name))) << harness.log.all();
    }
    // Emptied again, because the check after the call demands a log without any line, and the last
    // row has just written one.
    forget_log_lines();
    EXPECT_EQ(tracker_get_capabilities(harness.tracker, nullptr), kInvalid);
    EXPECT_EQ(harness.log.all(), "");
    // Covers all the calls above at once: none of them sent a request.
    EXPECT_EQ(requests_after_connecting(), 0u);

    // The argument comes before the version: also an older tracker hears of the missing record.
    harness.destroy();
    // The tracker has been destroyed first and its emulator goes after it; only then does start()
    // set up a new one with the older version.
    emulator.reset();
    TrackerEmulatorConfig older;
    // One below 0x10007, the gate of both operations called below. If the version were checked
    // first, they would answer NOT_SUPPORTED instead of INVALID_PARAMETER.
    older.protocol_version = 0x10006;
    start(older);
    connect();
    EXPECT_EQ(tracker_get_capabilities(harness.tracker, nullptr), kInvalid);
    EXPECT_EQ(tracker_get_combined_gaze_factor(harness.tracker, nullptr), kInvalid);
}

// The wire carries a frequency pair as (companion, frequency); the interface hands the gaze
// output frequency first.
TEST_F(DeviceOperations, FrequencyPairsAreHandedInTheOtherOrderThanTheWireCarries) {
    TrackerEmulatorConfig config;
    // Written in the wire's order: 60 is the companion and 120 the gaze output frequency. The
    // numbers differ, so a missing swap cannot go unnoticed.
    config.state.frequency_pairs = {{60, 120}};
    config.state.frequency_companion = 60;
    config.state.output_frequency_hz = 120.0f;
    start(config);
    connect();
    uint32_t first = 0, second = 0;
    ASSERT_EQ(tracker_get_frequencies(harness.tracker, &first, &second), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(first, 120u);
    EXPECT_EQ(second, 60u);
    Pairs pairs;
    ASSERT_EQ(tracker_enumerate_frequencies(harness.tracker, collect_pair, &pairs), TRACKER_ERROR_NO_ERROR);
    // Each listed pair is swapped as well: the {60, 120} configured above arrives as {120, 60}.
    EXPECT_EQ(pairs, (Pairs{{120, 60}}));
    // The caller passes the gaze output frequency first, as the getter returns it, and the request
    // carries 60 before 120.
    ASSERT_EQ(tracker_set_frequencies(harness.tracker, 120, 60), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(last_request(1660).numbers, (std::vector<double>{60, 120}));
}

// Gives the emulator one set of status texts after the other and checks what the record holds
// afterwards, also when the operation fails partway.
TEST_F(DeviceOperations, StatusTextsAreReadKeyByKey) {
    struct Case {
        const char* name;
        // A std::map keeps its keys ascending, which makes clear what precedes a bad text: with
        // keys 0, 2 and 6, a failure at 2 leaves 0 read and 6 untouched.
        std::map<uint32_t, std::string> status;
        tracker_error_t expected;
        std::function<void(const tracker_device_status_t&)> check;
    };
    // Key 7 is read with C's number prefixes: 0x1F gives 16 + 15 = 31, and 017 gives 8 + 7 = 15,
    // not 17. A text of 200 characters in key 5 is cut to 119 and its terminator without an error.
    const Case cases[] = {
        {"hexadecimal number", {{7, "0x1F"}}, TRACKER_ERROR_NO_ERROR,
         [](const tracker_device_status_t& s) { EXPECT_EQ(s.number_key_7, 31u); }},
        {"octal number", {{7, "017"}}, TRACKER_ERROR_NO_ERROR,
         [](const tracker_device_status_t& s) { EXPECT_EQ(s.number_key_7, 15u); }},
        {"no number", {{7, "many"}}, TRACKER_ERROR_NO_ERROR,
         [](const tracker_device_status_t& s) {
             // A text that is no number is no failure: the value is 0 and the presence is still
             // set. Presence says that the key was in the answer, not that its text could be read;
             // states differ, as a bad text there fails the whole operation.
             EXPECT_EQ(s.number_key_7, 0u);
             EXPECT_EQ(s.number_key_7_presence, 1u);
         }},
        {"long text", {{5, std::string(200, 't')}}, TRACKER_ERROR_NO_ERROR,
         [](const tracker_device_status_t& s) { EXPECT_EQ(std::string(s.text_key_5), std::string(119, 't')); }},
        // Key 4 has no field: whatever it says, the rest is read.
        {"key 4 true", {{4, "true"}, {5, "after"}}, TRACKER_ERROR_NO_ERROR,
         [](const tracker_device_status_t& s) { EXPECT_STREQ(s.text_key_5, "after"); }},
        {"key 4 false", {{4, "false"}}, TRACKER_ERROR_NO_ERROR, [](const tracker_device_status_t&) {}},
        {"state that is no boolean", {{0, "true"}, {2, "yes"}, {6, "late"}}, TRACKER_ERROR_INTERNAL,
         [](const tracker_device_status_t& s) {
             EXPECT_EQ(s.state_key_0_presence, 1u);  // read before the bad one
             EXPECT_EQ(s.state_key_2_presence, 0u);
             EXPECT_EQ(s.text_key_6_presence, 0u);
         }},
        {"unknown keys", {{9, "x"}, {12, "y"}}, TRACKER_ERROR_NO_ERROR,
         [](const tracker_device_status_t& s) { EXPECT_EQ(s.state_key_0_presence, 0u); }},
    };
    start();
    connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the whole map, so no key of an earlier case remains in the answer.
        emulator->update_state([&](TrackerState& s) { s.status = c.status; });
        // A zeroed record for each case, so that a presence found set comes from this answer and
        // not from the one before.
        tracker_device_status_t status{};
        EXPECT_EQ(tracker_get_status(harness.tracker, &status), c.expected);
        // Also run when the operation has failed, because what a failed reading leaves in the
        // record is part of what is tested.
        c.check(status);
    }
}

// The two operations treat a text that is no boolean differently: properties fail at it and stop
// reading, capabilities take it as 0 and go on.
TEST_F(DeviceOperations, PropertyAndCapabilityTextsAreReadKeyByKey) {
    start();
    connect();
    // Read in key order: what came before the text that is no boolean stays written.
    emulator->update_state([](TrackerState& s) { s.properties = {{0, "bundled"}, {2, "skipped"}, {5, "yes"}}; });
    tracker_device_properties_t properties{};
    EXPECT_EQ(tracker_get_properties(harness.tracker, &properties), TRACKER_ERROR_INTERNAL);
    EXPECT_TRUE(harness.log.has(failure_line("tracker_itp", TRACKER_ERROR_INTERNAL, "get_device_properties")));
    EXPECT_STREQ(properties.integration_type, "bundled");
    EXPECT_EQ(properties.integration_type_presence, 1u);
    EXPECT_EQ(properties.gaze_hid_enabled_presence, 0u);
    // The comparison is exact: "False" with a capital is no boolean and fails as "yes" did. Key 1
    // comes before key 3, so the platform type is not reached.
    emulator->update_state([](TrackerState& s) { s.properties = {{1, "False"}, {3, "late"}}; });
    // Cleared, or the presence flags of the previous reading would still be set and blur the
    // checks below.
    properties = {};
    EXPECT_EQ(tracker_get_properties(harness.tracker, &properties), TRACKER_ERROR_INTERNAL);
    EXPECT_EQ(properties.platform_type_presence, 0u);

    // Keys 1 and 5 fill their fields. Key 6 has no effect on the result, whatever its text, and
    // the missing key 0 leaves the presence of the integration type at 0.
    emulator->update_state([](TrackerState& s) { s.properties = {{1, "true"}, {5, "true"}, {6, "anything"}}; });
    properties = {};
    ASSERT_EQ(tracker_get_properties(harness.tracker, &properties), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(properties.property_1, 1u);
    EXPECT_EQ(properties.gaze_hid_enabled, 1u);
    EXPECT_EQ(properties.integration_type_presence, 0u);

    // Only the exact text "true" counts, so "TRUE" and "1" both give 0 without an error. Key 7
    // does not disturb the reading.
    emulator->update_state([](TrackerState& s) { s.capabilities = {{0, "TRUE"}, {1, "1"}, {3, "true"}, {7, "true"}}; });
    // Starts with all flags at 1, so each 0 expected below must have been written by the call.
    tracker_capabilities_t capabilities{1, 1, 1, 1};
    ASSERT_EQ(tracker_get_capabilities(harness.tracker, &capabilities), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(capabilities.capability_0, 0u);
    EXPECT_EQ(capabilities.capability_1, 0u);
    EXPECT_EQ(capabilities.combined_gaze_factor, 0u);  // not listed: cleared
    EXPECT_EQ(capabilities.calibration_per_eye, 1u);
}

// Over TCP, so that the serial number may be longer than a socket name can be.
TEST_F(DeviceOperations, DeviceInformationTextsAreCutToTheirFields) {
    TrackerEmulatorConfig config;
    config.unix_socket = false;
    config.tcp_address = "127.78.20.1";
    // All four texts are longer than their fields. The serial number and firmware version keep 127
    // characters, the model and generation 63, each followed by a terminator.
    config.serial = std::string(200, 's');
    config.model = std::string(100, 'm');
    config.generation = std::string(100, 'g');
    config.firmware_version = std::string(200, 'f');
    start(config);
    connect();
    tracker_device_info_t info;
    // Filled with a character other than zero, so the terminators must come from the call. In a
    // zeroed record, a cut text without its own terminator could look correct.
    std::memset(&info, 'x', sizeof info);
    ASSERT_EQ(tracker_get_device_info(harness.tracker, &info), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(std::string(info.serial_number), std::string(127, 's'));
    EXPECT_EQ(std::string(info.model), std::string(63, 'm'));
    EXPECT_EQ(std::string(info.generation), std::string(63, 'g'));
    EXPECT_EQ(std::string(info.firmware_version), std::string(127, 'f'));
}

TEST_F(DeviceOperations, StreamsAreNumberedTheTrackerInterfacesWay) {
    TrackerEmulatorConfig config;
    // The itp numbers that the tracker offers. 1299 has no counterpart in the interface, which
    // makes it the interesting one.
    config.state.offered_streams = {1283, 1290, 1299, 1287};
    start(config);
    connect();
    std::vector<tracker_stream_type_t> types;
    ASSERT_EQ(tracker_enumerate_stream_types(harness.tracker, collect<tracker_stream_type_t>, &types),
              TRACKER_ERROR_NO_ERROR);
    std::vector<tracker_stream_id_t> ids;
    for (const auto& type : types) ids.push_back(type.stream_id);
    // The unknown 1299 is not dropped but listed with the id NONE, so the list keeps the tracker's
    // length and order, and 1287 still arrives as the fourth entry.
    EXPECT_EQ(ids, (std::vector<tracker_stream_id_t>{TRACKER_STREAM_ID_1283, TRACKER_STREAM_ID_1290,
                                                     TRACKER_STREAM_ID_NONE, TRACKER_STREAM_ID_DIGITAL_SYNCPORT}));
    // Head pose and 1283 have no itp stream to ask for: stream 0 goes out (the tracker refuses it).
    for (const tracker_stream_id_t id : {TRACKER_STREAM_ID_HEAD_POSE, TRACKER_STREAM_ID_1283}) {
        std::vector<tracker_stream_type_column_t> columns;
        EXPECT_EQ(tracker_enumerate_stream_type_columns(harness.tracker, id, collect<tracker_stream_type_column_t>,
                                                        &columns),
                  TRACKER_ERROR_NOT_SUPPORTED);
        EXPECT_EQ(last_request(1210).numbers, std::vector<double>{0});
    }
    std::vector<tracker_stream_type_column_t> columns;
    // 1290 is translated in both directions, unlike 1283, which is listed under an id of its own
    // but cannot be asked for by it.
    EXPECT_EQ(tracker_enumerate_stream_type_columns(harness.tracker, TRACKER_STREAM_ID_1290,
                                                    collect<tracker_stream_type_column_t>, &columns),
              TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(last_request(1210).numbers, std::vector<double>{1290});
}

TEST_F(DeviceOperations, EyeValuesOutsideLeftAndRightMeanBoth) {
    start();
    connect();
    for (const uint32_t eye : {0u, 7u}) {
        ASSERT_EQ(tracker_set_combined_gaze_factor(harness.tracker, eye), TRACKER_ERROR_NO_ERROR);
        // Both 0 and 7 go out as 3, the wire's value for both eyes; the caller gets no error for
        // the odd value.
        EXPECT_EQ(last_request(3160).numbers, std::vector<double>{3});
    }
    for (const uint32_t answer : {0u, 5u}) {
        // Written straight into the emulator's state, since the setter cannot bring 0 or 5 there:
        // it would send 3 instead.
        emulator->update_state([&](TrackerState& s) { s.combined_gaze_factor = answer; });
        tracker_enabled_eye_t eye = 0;
        ASSERT_EQ(tracker_get_combined_gaze_factor(harness.tracker, &eye), TRACKER_ERROR_NO_ERROR);
        EXPECT_EQ(eye, TRACKER_ENABLED_EYE_BOTH);
    }
}

TEST_F(DeviceOperations, ListsBeyondTenEntries) {
    TrackerEmulatorConfig config;
    // Twelve frequencies and eleven modes, both above the limit of ten, and the two enumerations
    // handle that differently: frequencies are cut, modes fail.
    config.state.output_frequencies = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    config.state.illumination_modes = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"};
    start(config);
    connect();
    std::vector<float> frequencies;
    ASSERT_EQ(tracker_enumerate_output_frequencies(harness.tracker, collect_float, &frequencies), TRACKER_ERROR_NO_ERROR);
    // The first ten arrive in order with NO_ERROR; the caller is not told that 11 and 12 were left
    // out.
    EXPECT_EQ(frequencies, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    Names modes;
    EXPECT_EQ(tracker_enumerate_illumination_modes(harness.tracker, collect_name, &modes), TRACKER_ERROR_INTERNAL);
    // No name was handed over before the failure, not even the ten that would fit, so a caller
    // need not discard a partial list.
    EXPECT_TRUE(modes.empty());
    // The tracker stays usable.
    EXPECT_EQ(tracker_enumerate_output_frequencies(harness.tracker, collect_float, &frequencies), TRACKER_ERROR_NO_ERROR);
}

// The parser refuses such answers already; the operation reports it under its own name too, and
// leaves its record alone.
TEST_F(DeviceOperations, AnswersOfTheWrongShapeFail) {
    start();
    connect();
    // The answer reports success with status 0 but carries no display area. The fault applies to
    // one answer only, so it does not reach later requests.
    emulator->set_fault(1430, {.status = 0u, .times = 1});  // an answer without values
    // Recognisable values in the first corner show afterwards whether the failed call wrote to the
    // record.
    tracker_display_area_t area{{1, 2, 3}, {}, {}};
    EXPECT_EQ(tracker_get_display_area(harness.tracker, &area), TRACKER_ERROR_INTERNAL);
    EXPECT_EQ(area.top_left_mm_xyz[0], 1.0f);
    EXPECT_TRUE(harness.log.has(failure_line("tracker_itp", TRACKER_ERROR_INTERNAL, "get_display_area")));
    // This time the answer has a value, but of another type than the text that a name needs.
    emulator->set_fault(1700, {.wrong_type = true, .times = 1});
    char name[64] = "unchanged";
    EXPECT_EQ(tracker_get_device_name(harness.tracker, &name), TRACKER_ERROR_INTERNAL);
    EXPECT_STREQ(name, "unchanged");
    EXPECT_TRUE(harness.log.has(failure_line("tracker_itp", TRACKER_ERROR_INTERNAL, "get_device_name")));
}

TEST_F(DeviceOperations, TrackerRefusalsArriveMapped) {
    start();
    connect();
    // Low blink needs extension 1; a tracker without it refuses the enabling.
    emulator->update_state([](TrackerState& s) { s.extensions.clear(); });
    uint32_t mode = 0;
    EXPECT_EQ(tracker_get_lowblinkmode(harness.tracker, &mode), TRACKER_ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(harness.log.has(failure_line("tracker_itp", TRACKER_ERROR_NOT_SUPPORTED, "get_lowblinkmode")));
    EXPECT_EQ(tracker_set_lowblinkmode(harness.tracker, 1), TRACKER_ERROR_NOT_SUPPORTED);
    // The refused enabling ends both operations: neither the query 1920 nor the setting 1930 is
    // sent after it.
    EXPECT_EQ(emulator->log().count(1920) + emulator->log().count(1930), 0u);
    // 77 is not among the emulator's default frequencies, and that refusal arrives as
    // INVALID_PARAMETER. The unknown key below arrives as NOT_SUPPORTED, so different refusals
    // keep different codes.
    EXPECT_EQ(tracker_set_output_frequency(harness.tracker, 77.0f), TRACKER_ERROR_INVALID_PARAMETER);
    uint8_t value[64];
    EXPECT_EQ(tracker_get_configuration_key(harness.tracker, value, "no_such_key"), TRACKER_ERROR_NOT_SUPPORTED);
    // A name too long for the send buffer is not sent.
    const std::string long_name(2000, 'n');
    // The name of 2000 characters fails on this side with INTERNAL, and the count of 0 below shows
    // that no shortened name was sent in its place.
    EXPECT_EQ(tracker_set_device_name(harness.tracker, long_name.c_str()), TRACKER_ERROR_INTERNAL);
    EXPECT_EQ(emulator->log().count(1710), 0u);
}

}  // namespace
}  // namespace irvos::tracker::testing
