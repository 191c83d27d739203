// The calibration, configuration, advanced, wearable and internal families without a tracker:
// the pure calls (calibration parse, display area from a display's size), argument and state
// checks that answer before any tracker traffic, log lines, and the engine-service stubs. (A
// request to the tracker would crash here: the device block has none.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "src/api/irvos.h"
#include "src/api/tests/failure_lines.h"
#include "src/core/callback_flag.h"
#include "src/core/tests/device_block.h"

namespace {

using irvos::testing::BlockDevice;
using irvos::testing::failure;
using irvos::testing::lines;

// ---- Calibration blobs.

void put32(std::vector<uint8_t>& blob, size_t at, uint32_t value) {
    // Grows the blob on demand, with zeros in any gap, so fields can be written in any order.
    // Writing inside the present size patches the word in place, which the damaged blobs below
    // rely on.
    if (blob.size() < at + 4) blob.resize(at + 4);
    // Least significant byte first, whatever the host's order: 0x80000000 is stored as 00 00 00
    // 80.
    for (int i = 0; i < 4; ++i) blob[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void put_float(std::vector<uint8_t>& blob, size_t at, float value) {
    uint32_t word;
    // Copies the bits rather than converting the value: 0.5f becomes the word 0x3f000000, not 0.
    std::memcpy(&word, &value, sizeof word);
    put32(blob, at, word);
}

// The values of one point record. The codes are signed because the tests also store -1; `{}` gives
// a point of zeros.
struct StoredPoint {
    float x, y;
    float left_x, left_y;
    int32_t left_code;
    float right_x, right_y;
    int32_t right_code;
};

// A blob as the tracker writes it: a header, the table at `offset`, then the point records.
std::vector<uint8_t> blob_with(const std::vector<StoredPoint>& points, uint32_t offset = 16) {
    std::vector<uint8_t> blob;
    // Word 0 holds the table's position. At that position come a zero word, the point count and
    // then the records; with the default offset of 16 the count is at byte 20, and bytes 4 to 15
    // stay zero.
    put32(blob, 0, offset);
    put32(blob, offset, 0);
    put32(blob, offset + 4, static_cast<uint32_t>(points.size()));
    for (size_t k = 0; k < points.size(); ++k) {
        // Records are 40 bytes apart: with offset 16 the first starts at 24 and the second at 64,
        // so a blob of two points is 104 bytes long.
        const size_t at = offset + 8 + 40 * k;
        const StoredPoint& p = points[k];
        put_float(blob, at, p.x);
        put_float(blob, at + 4, p.y);
        put_float(blob, at + 8, p.left_x);
        put_float(blob, at + 12, p.left_y);
        put32(blob, at + 16, static_cast<uint32_t>(p.left_code));
        // Filler after the left eye's code, as at byte 36 after the right one's. No expected value
        // comes from it, so a parser reading at a wrong offset would show up.
        put32(blob, at + 20, 0xdeadbeef);
        put_float(blob, at + 24, p.right_x);
        put_float(blob, at + 28, p.right_y);
        put32(blob, at + 32, static_cast<uint32_t>(p.right_code));
        put32(blob, at + 36, 0xdeadbeef);
    }
    return blob;
}

// Receiver for the parse calls: `keep` gets the object back through the user data pointer and
// copies the record, so the points can be examined after the call. An empty list means that the
// callback did not run.
struct Parsed {
    std::vector<irvos_calibration_point_data_t> points;
    static void keep(const irvos_calibration_point_data_t* point, void* self) {
        static_cast<Parsed*>(self)->points.push_back(*point);
    }
};

// Fixture for calls that need a context but no device. The aliases below reuse it under other
// suite names, so a change here affects those suites as well.
class ApiContext : public testing::Test {
protected:
    void SetUp() override {
        const irvos_custom_log_t sink = log_.sink();
        ASSERT_EQ(irvos_api_create(&api_, nullptr, &sink), IRVOS_ERROR_NO_ERROR);
    }
    // The result is not checked. Destroy is refused while the callback flag is set, so a test that
    // sets the flag has to clear it again or the context stays behind.
    void TearDown() override { irvos_api_destroy(api_); }

    irvos::testing::CapturedLog log_;
    irvos_api_t* api_ = nullptr;
};

using CalibrationParse = ApiContext;

TEST_F(CalibrationParse, StatusCodesAndPositionsInBlobOrder) {
    const std::vector<uint8_t> blob = blob_with({{0.1f, 0.2f, 0.11f, 0.21f, 1, 0.12f, 0.22f, 0},
                                                 {0.9f, 0.8f, 0.91f, 0.81f, -1, 0.92f, 0.82f, 7}});
    Parsed parsed;
    ASSERT_EQ(irvos_calibration_parse(api_, blob.data(), blob.size(), Parsed::keep, &parsed), IRVOS_ERROR_NO_ERROR);
    ASSERT_EQ(parsed.points.size(), 2u);
    const irvos_calibration_point_data_t& first = parsed.points[0];
    // Exact comparison works because the floats pass through the blob bit for bit, with no
    // arithmetic on the way.
    EXPECT_EQ(first.point_xy[0], 0.1f);
    EXPECT_EQ(first.point_xy[1], 0.2f);
    EXPECT_EQ(first.left_position_xy[0], 0.11f);
    EXPECT_EQ(first.right_position_xy[1], 0.22f);
    // Stored codes 1, 0, -1, 7.
    EXPECT_EQ(first.left_status, IRVOS_CALIBRATION_POINT_STATUS_VALID_AND_USED);
    EXPECT_EQ(first.right_status, IRVOS_CALIBRATION_POINT_STATUS_VALID_BUT_NOT_USED);
    // Both -1 and 7 come out as invalid: 1 and 0 have statuses of their own, and these two codes
    // outside that pair share one.
    EXPECT_EQ(parsed.points[1].left_status, IRVOS_CALIBRATION_POINT_STATUS_INVALID_AND_NOT_USED);
    EXPECT_EQ(parsed.points[1].right_status, IRVOS_CALIBRATION_POINT_STATUS_INVALID_AND_NOT_USED);
    EXPECT_EQ(parsed.points[1].point_xy[0], 0.9f);
}

TEST_F(CalibrationParse, AnEightByteBlobWithoutPointsIsEmpty) {
    // Eight zero bytes put the table at offset 0, over the header itself, so the count is the word
    // at byte 4, which is 0. This is the smallest size accepted; 7 bytes are refused as a
    // parameter error further down.
    std::vector<uint8_t> blob(8, 0);
    Parsed parsed;
    EXPECT_EQ(irvos_calibration_parse(api_, blob.data(), blob.size(), Parsed::keep, &parsed), IRVOS_ERROR_NO_ERROR);
    EXPECT_TRUE(parsed.points.empty());
    EXPECT_TRUE(log_.lines.empty());
}

TEST_F(CalibrationParse, BlobsThatPointOutsideThemselvesAreRefusedBeforeAnyPoint) {
    const std::vector<uint8_t> two_points = blob_with({{}, {}});
    // The size is kept apart from the blob so that the truncated case can announce 103 bytes of a
    // 104-byte blob, one short of the second record's end.
    struct Case {
        const char* name;
        std::vector<uint8_t> blob;
        size_t size;
    };
    std::vector<uint8_t> negative_count(8, 0);
    // The table sits at offset 0, which makes this the count word; read as signed it is -1.
    put32(negative_count, 4, 0xffffffff);
    std::vector<uint8_t> negative_offset = two_points;
    put32(negative_offset, 0, 0x80000000);
    std::vector<uint8_t> offset_beyond = two_points;
    // The offset becomes 104 - 7 = 97. The table's first word still fits, but the count would take
    // bytes 101 to 104, and the last byte of the blob is 103.
    put32(offset_beyond, 0, static_cast<uint32_t>(two_points.size() - 7));
    std::vector<uint8_t> lying_count = two_points;
    // Byte 20 is the count word. Three records would need 16 + 8 + 3 * 40 = 144 bytes, and there
    // are 104.
    put32(lying_count, 20, 3);
    std::vector<uint8_t> huge_count = two_points;
    // Times 40 this is far beyond 32 bits, so a size computed in 32-bit arithmetic could wrap
    // round and seem to fit.
    put32(huge_count, 20, 0x7fffffff);
    const Case cases[] = {
        {"count -1", negative_count, negative_count.size()},
        {"negative offset", negative_offset, negative_offset.size()},
        {"count word beyond the end", offset_beyond, offset_beyond.size()},
        {"more points than bytes", lying_count, lying_count.size()},
        {"huge count", huge_count, huge_count.size()},
        {"truncated", two_points, two_points.size() - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one context; without this the lines of earlier cases would spoil the
        // exact comparison below.
        log_.lines.clear();
        Parsed parsed;
        EXPECT_EQ(irvos_calibration_parse(api_, c.blob.data(), c.size, Parsed::keep, &parsed),
                  IRVOS_ERROR_OPERATION_FAILED);
        // Several of these blobs hold a readable first record, yet no point is delivered: the
        // whole table has to be checked before the first callback, so a caller does not receive
        // part of a refused blob.
        EXPECT_TRUE(parsed.points.empty());
        EXPECT_EQ(lines(log_), (std::vector<std::string>{failure("irvos_config", "IRVOS_ERROR_OPERATION_FAILED",
                                                                 "0000000d", "irvos_calibration_parse")}));
    }
}

TEST_F(CalibrationParse, ArgumentsAndCallbacks) {
    const std::vector<uint8_t> blob(8, 0);
    Parsed parsed;
    EXPECT_EQ(irvos_calibration_parse(nullptr, blob.data(), 8, Parsed::keep, &parsed), IRVOS_ERROR_INVALID_PARAMETER);
    // With a null context there is no sink to write to. The three refusals after it have one and
    // leave a line apiece.
    EXPECT_TRUE(log_.lines.empty());
    EXPECT_EQ(irvos_calibration_parse(api_, blob.data(), 7, Parsed::keep, &parsed), IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_calibration_parse(api_, nullptr, 8, Parsed::keep, &parsed), IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_calibration_parse(api_, blob.data(), 8, nullptr, &parsed), IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(log_.lines.size(), 3u);
    // The arguments below are the ones that parse successfully as an empty blob, so the flag alone
    // accounts for the refusal. It is cleared afterwards for TearDown's sake.
    set_callback_in_progress(api_, true);
    EXPECT_EQ(irvos_calibration_parse(api_, blob.data(), 8, Parsed::keep, &parsed), IRVOS_ERROR_CALLBACK_IN_PROGRESS);
    set_callback_in_progress(api_, false);
}

using DisplayAreaBasic = ApiContext;

struct Corner {
    float x, y, z;
};

// Taking the array by reference keeps its length of 3 in the type. The tolerance of a thousandth
// of a millimetre absorbs rounding, such as a cosine of 90 degrees that is not exactly zero.
void expect_corner(const float (&actual)[3], Corner expected) {
    EXPECT_NEAR(actual[0], expected.x, 1e-3);
    EXPECT_NEAR(actual[1], expected.y, 1e-3);
    EXPECT_NEAR(actual[2], expected.z, 1e-3);
}

TEST_F(DisplayAreaBasic, TheDisplayMountedOnTheTracker) {
    struct Case {
        const char* name;
        float offset;
        irvos_geometry_mounting_t mounting;
        Corner top_left, top_right, bottom_left;
    };
    // The width is centred on x, so 500 gives -250 and 250, and the height runs up from 0; a tilt
    // of 90 turns it from y into z. In the offsets case the top left corner is x = -250 - 10 - 5 +
    // 1 = -264, y = 300 + 12 + 2 = 314 and z = 0 - 2 + 3 = 1: the separate offset and the first
    // triple are subtracted, the second triple is added.
    const Case cases[] = {
        {"flat", 0.0f, {0, 0.0f, 0.0f, {0, 0, 0}, {0, 0, 0}}, {-250, 300, 0}, {250, 300, 0}, {-250, 0, 0}},
        {"upright", 0.0f, {0, 0.0f, 90.0f, {0, 0, 0}, {0, 0, 0}}, {-250, 0, 300}, {250, 0, 300}, {-250, 0, 0}},
        // Guides and width take no part; the offsets move the display before and after the tilt.
        {"offsets", 10.0f, {7, 123.0f, 0.0f, {5, -12, 2}, {1, 2, 3}}, {-264, 314, 1}, {236, 314, 1}, {-264, 14, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        irvos_display_area_t area{};
        ASSERT_EQ(irvos_calculate_display_area_basic(api_, 500.0f, 300.0f, c.offset, &c.mounting, &area),
                  IRVOS_ERROR_NO_ERROR);
        expect_corner(area.top_left_mm_xyz, c.top_left);
        expect_corner(area.top_right_mm_xyz, c.top_right);
        expect_corner(area.bottom_left_mm_xyz, c.bottom_left);
    }
}

TEST_F(DisplayAreaBasic, Arguments) {
    const irvos_geometry_mounting_t mounting{};
    irvos_display_area_t area{};
    EXPECT_EQ(irvos_calculate_display_area_basic(nullptr, 1, 1, 0, &mounting, &area), IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(log_.lines.empty());
    EXPECT_EQ(irvos_calculate_display_area_basic(api_, 1, 1, 0, nullptr, &area), IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_calculate_display_area_basic(api_, 1, 1, 0, &mounting, nullptr), IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(lines(log_)[0], failure("irvos_config", "IRVOS_ERROR_INVALID_PARAMETER", "00000008",
                                      "irvos_calculate_display_area_basic"));
    // One line for the missing mounting and one for the missing result; the call with a null
    // context left none.
    EXPECT_EQ(log_.lines.size(), 2u);
}

// ---- Device functions that answer before asking the tracker.

TEST(CalibrationState, StepsNeedAStartedCalibrationAndEyeSelectionsAreChecked) {
    BlockDevice device;
    ASSERT_NE(device.device, nullptr);
    // Preset to a value that the checks can recognise: the refused per-eye calls take its address
    // and must leave it alone.
    irvos_enabled_eye_t eyes = IRVOS_ENABLED_EYE_LEFT;
    // The calls run while this array is initialised. A braced list is evaluated from left to
    // right, so the log lines come in the order of the entries and can be compared with `expected`
    // as a sequence.
    const std::pair<const char*, irvos_error_t> steps[] = {
        {"irvos_calibration_stop", irvos_calibration_stop(device.device)},
        {"irvos_calibration_collect_data_2d", irvos_calibration_collect_data_2d(device.device, 0.5f, 0.5f)},
        {"irvos_calibration_collect_data_3d", irvos_calibration_collect_data_3d(device.device, 1, 2, 3)},
        {"irvos_calibration_collect_data_per_eye_2d",
         irvos_calibration_collect_data_per_eye_2d(device.device, 0.5f, 0.5f, IRVOS_ENABLED_EYE_LEFT, &eyes)},
        {"irvos_calibration_discard_data_2d", irvos_calibration_discard_data_2d(device.device, 0.5f, 0.5f)},
        {"irvos_calibration_discard_data_3d", irvos_calibration_discard_data_3d(device.device, 1, 2, 3)},
        {"irvos_calibration_discard_data_per_eye_2d",
         irvos_calibration_discard_data_per_eye_2d(device.device, 0.5f, 0.5f, IRVOS_ENABLED_EYE_BOTH)},
        {"irvos_calibration_clear", irvos_calibration_clear(device.device)},
        {"irvos_calibration_compute_and_apply", irvos_calibration_compute_and_apply(device.device)},
        {"irvos_calibration_compute_and_apply_per_eye",
         irvos_calibration_compute_and_apply_per_eye(device.device, &eyes)},
    };
    std::vector<std::string> expected;
    for (const auto& [function, result] : steps) {
        EXPECT_EQ(result, IRVOS_ERROR_CALIBRATION_NOT_STARTED) << function;
        expected.push_back(failure("irvos_config", "IRVOS_ERROR_CALIBRATION_NOT_STARTED", "0000000a", function));
    }
    EXPECT_EQ(lines(device.log), expected);
    EXPECT_EQ(eyes, IRVOS_ENABLED_EYE_LEFT);

    // A selection beyond both eyes: refused without a log line, before the started test.
    device.log.lines.clear();
    EXPECT_EQ(irvos_calibration_collect_data_per_eye_2d(device.device, 0, 0, static_cast<irvos_enabled_eye_t>(3), &eyes),
              IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_calibration_discard_data_per_eye_2d(device.device, 0, 0, static_cast<irvos_enabled_eye_t>(-1)),
              IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(device.log.lines.empty());
    // One eye is not calibrated with start; a null out record is refused.
    EXPECT_EQ(irvos_calibration_start(device.device, IRVOS_ENABLED_EYE_LEFT), IRVOS_ERROR_NOT_SUPPORTED);
    // The refused start must not leave the device marked as calibrating, or later steps would get
    // past the check tested above.
    EXPECT_EQ(device->calibration_started, 0);
    // No calibration is running here either, yet the answer is about the parameter: the pointer is
    // tested before the state.
    EXPECT_EQ(irvos_calibration_compute_and_apply_per_eye(device.device, nullptr), IRVOS_ERROR_INVALID_PARAMETER);
    // A valid pointer with size 0 is refused just like a null pointer with a size.
    EXPECT_EQ(irvos_calibration_apply(device.device, "x", 0), IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_calibration_apply(device.device, nullptr, 4), IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_calibration_retrieve(device.device, nullptr, nullptr), IRVOS_ERROR_INVALID_PARAMETER);
    // One line for each of the five refusals since the log was found empty, unlike the silent ones
    // for eye selections.
    EXPECT_EQ(device.log.lines.size(), 5u);
}

TEST(OutputFrequency, NegativeAndNanFrequenciesAreRefusedWithoutALogLine) {
    BlockDevice device;
    ASSERT_NE(device.device, nullptr);
    // NaN compares false with everything, so a plain `frequency < 0` test would let it through; it
    // needs a check of its own or a negated comparison.
    for (const float frequency : {-1.0f, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}) {
        EXPECT_EQ(irvos_set_output_frequency(device.device, frequency), IRVOS_ERROR_INVALID_PARAMETER) << frequency;
    }
    EXPECT_EQ(irvos_set_output_frequency(nullptr, 60.0f), IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(device.log.lines.empty());
}

TEST(InternalQueries, RangesPropertiesAndCapabilitiesAnswerWithoutTheTracker) {
    BlockDevice device;
    ASSERT_NE(device.device, nullptr);
    // The value -1 marks the result as unwritten, so the check after the three refusals can tell
    // that none of them stored an answer.
    irvos_supported_t supported = -1;
    EXPECT_EQ(irvos_internal_capability_supported(device.device, static_cast<irvos_internal_capability_t>(1), &supported),
              IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_internal_capability_supported(device.device, static_cast<irvos_internal_capability_t>(-1),
                                                  &supported),
              IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_internal_stream_supported(device.device, static_cast<irvos_internal_stream_t>(3), &supported),
              IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(supported, -1);
    EXPECT_EQ(device.log.lines.size(), 3u);

    // Properties that were not read, then one read without this field.
    char text[IRVOS_PROPERTY_SIZE] = "untouched";
    int32_t enabled = -1;
    EXPECT_EQ(irvos_get_integration_type(device.device, text), IRVOS_ERROR_NOT_SUPPORTED);
    // Marks the properties as read while this field's presence is still unset, so the next getter
    // takes a different path to the same refusal.
    device->properties_valid = true;
    EXPECT_EQ(irvos_get_platform_type(device.device, text), IRVOS_ERROR_NOT_SUPPORTED);
    EXPECT_STREQ(text, "untouched");
    device->properties.gaze_hid_enabled = 1;
    // The getter needs the presence mark as well as the value; with both in place it answers from
    // the device block.
    device->properties.gaze_hid_enabled_presence = TRACKER_FIELD_PRESENCE_PRESENT;
    EXPECT_EQ(irvos_get_gaze_hid_enabled(device.device, &enabled), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(enabled, 1);

    // The combined gaze factor needs capabilities that say so.
    device.log.lines.clear();
    irvos_enabled_eye_t eyes = IRVOS_ENABLED_EYE_LEFT;
    EXPECT_EQ(irvos_get_combined_gaze_factor(device.device, &eyes), IRVOS_ERROR_NOT_SUPPORTED);
    // The capabilities now count as read but do not report the combined gaze factor, so the setter
    // is still refused. The getter before it met the case where they were not read at all.
    device->capabilities_valid = true;
    EXPECT_EQ(irvos_set_combined_gaze_factor(device.device, IRVOS_ENABLED_EYE_RIGHT), IRVOS_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(eyes, IRVOS_ENABLED_EYE_LEFT);
    EXPECT_EQ(lines(device.log),
              (std::vector<std::string>{
                  failure("irvos_internal", "IRVOS_ERROR_NOT_SUPPORTED", "00000003", "irvos_get_combined_gaze_factor"),
                  failure("irvos_internal", "IRVOS_ERROR_NOT_SUPPORTED", "00000003", "irvos_set_combined_gaze_factor")}));

    // The older platform has no configuration keys.
    device.identify("MRV20-000000001", "MRA");
    uint8_t value[IRVOS_CONFIGURATION_KEY_SIZE] = {};
    // The arguments are good, so this refusal comes from the identity set above.
    EXPECT_EQ(irvos_get_configuration_key(device.device, value, "build"), IRVOS_ERROR_NOT_SUPPORTED);
    // The same device with a null key gets a parameter error instead, which shows that arguments
    // are checked before the platform.
    EXPECT_EQ(irvos_get_configuration_key(device.device, value, nullptr), IRVOS_ERROR_INVALID_PARAMETER);
}

TEST(InternalQueries, ChecksThatComeBeforeTheTracker) {
    BlockDevice device;
    ASSERT_NE(device.device, nullptr);
    const auto ignore_column = [](const irvos_stream_type_column_t*, void*) {};
    EXPECT_EQ(irvos_enumerate_stream_type_columns(device.device, IRVOS_STREAM_ID_HEAD_POSE, ignore_column, nullptr),
              IRVOS_ERROR_NOT_SUPPORTED);
    const auto ignore_answer = [](const void*, size_t, void*) {};
    // A command of size 0 is refused even though its pointer is good; the next call has a proper
    // size and lacks the receiver.
    EXPECT_EQ(irvos_send_custom_command(device.device, "cmd", 0, ignore_answer, nullptr), IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_send_custom_command(device.device, "cmd", 3, nullptr, nullptr), IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_diagnostics_get_data(device.device, 1, nullptr, nullptr), IRVOS_ERROR_INVALID_PARAMETER);
    // The display information needs the engine service: the pointer is checked first.
    EXPECT_EQ(irvos_get_display_info(device.device, nullptr), IRVOS_ERROR_INVALID_PARAMETER);
    // The address serves merely as a non-null pointer. The call answers NOT_AVAILABLE without
    // filling in a record, so the mismatched type does not matter.
    EXPECT_EQ(irvos_get_display_info(device.device, reinterpret_cast<irvos_display_info_t*>(&device)),
              IRVOS_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(lines(device.log).back(),
              failure("irvos_internal", "IRVOS_ERROR_NOT_AVAILABLE", "00000004", "irvos_get_display_info"));
    // A device without a sync port or a wearable stream.
    EXPECT_EQ(irvos_digital_syncport_subscribe(device.device, [](uint32_t, int64_t, int64_t, void*) {}, nullptr),
              IRVOS_ERROR_NOT_SUPPORTED);
    // Unsubscribing reports the missing subscription and not the missing support, so the
    // subscription state decides here.
    EXPECT_EQ(irvos_digital_syncport_unsubscribe(device.device), IRVOS_ERROR_NOT_SUBSCRIBED);
    EXPECT_EQ(irvos_wearable_data_subscribe(device.device, [](const irvos_wearable_data_t*, void*) {}, nullptr),
              IRVOS_ERROR_NOT_SUPPORTED);
    // A refused subscribe must not occupy its slot, or a later attempt would find the stream
    // already taken.
    EXPECT_FALSE(device->slots.digital_syncport.subscribed());
    EXPECT_FALSE(device->slots.wearable.subscribed());
}

TEST(InternalStreams, WhereANullCallbackIsFound) {
    BlockDevice device;
    ASSERT_NE(device.device, nullptr);
    // Images test it before the callback flag; raw gaze leaves it to the subscription helpers.
    set_callback_in_progress(device.api, true);
    // Two things are wrong in both calls, the null callback and the flag; the code returned shows
    // which one the function tests first.
    EXPECT_EQ(irvos_image_subscribe(device.device, nullptr, nullptr), IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_gaze_raw_subscribe(device.device, nullptr, nullptr), IRVOS_ERROR_CALLBACK_IN_PROGRESS);
    set_callback_in_progress(device.api, false);
    // Drops the lines of the two calls above, so that the comparison covers the next call alone.
    device.log.lines.clear();
    EXPECT_EQ(irvos_gaze_raw_subscribe(device.device, nullptr, nullptr), IRVOS_ERROR_INVALID_PARAMETER);
    // One refusal gives two lines: the shared helper logs first, then the entry point that passes
    // its error on.
    EXPECT_EQ(lines(device.log),
              (std::vector<std::string>{
                  failure("subscription_helpers", "IRVOS_ERROR_INVALID_PARAMETER", "00000008", "irvos_subscribe_to"),
                  failure("irvos_internal", "IRVOS_ERROR_INVALID_PARAMETER", "00000008", "irvos_gaze_raw_subscribe")}));
    EXPECT_EQ(irvos_custom_stream_unsubscribe(device.device), IRVOS_ERROR_NOT_SUBSCRIBED);
}

TEST_F(ApiContext, EngineRequestsThroughTheContextAreNotAvailable) {
    // User data has to point to a bool. The flag turns true if the receiver runs at all, which the
    // refused calls must not cause.
    const auto receiver = [](const irvos_enumerated_device_t*, void* called) { *static_cast<bool*>(called) = true; };
    bool called = false;
    EXPECT_EQ(irvos_api_enumerate_devices(nullptr, receiver, &called), IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_set_fw_upgrade_allowed(nullptr, true), IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(log_.lines.empty());
    EXPECT_EQ(irvos_api_enumerate_devices(api_, nullptr, nullptr), IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_api_enumerate_devices(api_, receiver, &called), IRVOS_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(irvos_set_fw_upgrade_allowed(api_, true), IRVOS_ERROR_NOT_AVAILABLE);
    EXPECT_FALSE(called);
    set_callback_in_progress(api_, true);
    // Outside a callback the same arguments gave NOT_AVAILABLE, so the flag is tested before the
    // engine service.
    EXPECT_EQ(irvos_api_enumerate_devices(api_, receiver, &called), IRVOS_ERROR_CALLBACK_IN_PROGRESS);
    EXPECT_EQ(irvos_set_fw_upgrade_allowed(api_, false), IRVOS_ERROR_CALLBACK_IN_PROGRESS);
    set_callback_in_progress(api_, false);
    // Five lines for seven refusals: the two calls with a null context had no log to write to.
    EXPECT_EQ(lines(log_),
              (std::vector<std::string>{
                  failure("irvos_internal", "IRVOS_ERROR_INVALID_PARAMETER", "00000008", "irvos_api_enumerate_devices"),
                  failure("irvos_internal", "IRVOS_ERROR_NOT_AVAILABLE", "00000004", "irvos_api_enumerate_devices"),
                  failure("irvos_internal", "IRVOS_ERROR_NOT_AVAILABLE", "00000004", "irvos_set_fw_upgrade_allowed"),
                  failure("irvos_internal", "IRVOS_ERROR_CALLBACK_IN_PROGRESS", "00000010",
                          "irvos_api_enumerate_devices"),
                  failure("irvos_internal", "IRVOS_ERROR_CALLBACK_IN_PROGRESS", "00000010",
                          "irvos_set_fw_upgrade_allowed")}));
}

}  // namespace
