// The request builders: golden requests, the stream index map, and every builder's behaviour
// in a buffer that holds only a header.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "modules/tracker/src/itp/itp_request_builders.h"
#include "modules/tracker/src/itp/tests/wire.h"

namespace {

using irvos::itp::testing::Bytes;
using irvos::itp::testing::hex;
using irvos::itp::testing::packet;
using irvos::itp::testing::to_hex;

using Build = std::function<uint32_t(void* buffer, uint32_t size)>;

// Runs one builder on a 512-byte stack buffer and renders just the bytes it says it wrote. A
// builder that refuses returns 0, which gives an empty string and so fails against a non-empty
// golden. The buffer is not cleared first, so a byte that is counted but not written may hold
// anything.
std::string built(const Build& build) {
    uint8_t buffer[512];
    const uint32_t n = build(buffer, sizeof buffer);
    return to_hex(buffer, n);
}

// Builds the expected packet from field bytes alone, leaving the header to `packet`. The strings
// passed in start at the first field's type byte; the two zero bytes that open a payload on the
// wire are not part of them.
std::string request(uint32_t transaction_id, uint32_t operation_id, const char* fields) {
    return to_hex(packet(EQP_TYPE_REQUEST, transaction_id, operation_id, hex(fields)));
}

// Compares whole requests byte for byte. The first case spells out its 24-byte header by hand,
// with transaction id 7 in the second word and 00 00 03 F2 = 1010 in the fourth, so the header is
// also checked without the help of `packet`.
TEST(RequestBuilders, GoldenRequests) {
    // Gives the subscribe case a valid pointer to go with a column count of 0. C++ has no
    // zero-length arrays, hence the one unused element.
    const uint32_t none[1] = {0};
    // Each field in the goldens is a type byte, a four-byte big-endian length and then the data.
    // Text and blobs carry their own count inside that length: the name "f" is type 14 hex, length
    // 5, count 1, then 66, and an empty name still takes length 4 for its count of 0.
    const struct {
        const char* name;
        Build build;
        // Real numbers appear as big-endian fixed point. The frame rate 1.5 is 1.5 * 65536 = 00 01
        // 80 00. The point coordinates take eight bytes with 42 fractional bits, so 0.5 is 2^41 =
        // 00 00 02 00 00 00 00 00 and -0.5 is its two's complement, FF FF FE 00 00 00 00 00.
        std::string bytes;
    } cases[] = {
        {"calibration start", [](void* b, uint32_t n) { return itp_calibration_start(7, b, n); },
         to_hex(hex("00 00 00 51 00 00 00 07 00 00 00 00 00 00 03 F2 00 00 00 00 00 00 00 00"))},
        {"low-blink mode", [](void* b, uint32_t n) { return itp_lowblinkmode_set(3, 1, b, n); },
         request(3, 1930, "02 00 00 00 04 00 00 00 01")},
        {"subscribe gaze, no columns",
         [&none](void* b, uint32_t n) { return itp_xds_subscribe(1, ITP_XDS_STREAM_GAZE, none, 0, b, n); },
         request(1, 1220, "02 00 00 00 04 00 00 05 00 17 00 00 00 04 00 00 00 00")},
        {"unsubscribe index 0",
         [](void* b, uint32_t n) { return itp_xds_unsubscribe(1, ITP_XDS_STREAM_NONE, b, n); },
         request(1, 1230, "02 00 00 00 04 00 00 00 00")},
        {"unsubscribe index 11",
         [](void* b, uint32_t n) { return itp_xds_unsubscribe(1, static_cast<itp_xds_stream_t>(11), b, n); },
         request(1, 1230, "02 00 00 00 04 00 00 00 00")},
        {"columns of the custom stream",
         [](void* b, uint32_t n) {
             // The request carries the stream's id and not its index: 00 00 17 70 is 6000, an
             // entry of the map checked in StreamIndexMap. In the same way the unsubscribe cases
             // for index 0 and index 11 both send id 0.
             return itp_xds_enumerate_stream_type_columns(1, ITP_XDS_STREAM_CUSTOM, b, n, nullptr);
         },
         request(1, 1210, "02 00 00 00 04 00 00 17 70")},
        {"frequencies set (a, b) writes b first",
         [](void* b, uint32_t n) { return itp_frequencies_set(2, 60, 120, b, n); },
         request(2, 1660, "05 00 00 00 04 00 02 2A F8 02 00 00 00 04 00 00 00 78 02 00 00 00 04 00 00 00 3C")},
        {"empty name", [](void* b, uint32_t n) { return itp_name_set(4, "", b, n); },
         request(4, 1710, "14 00 00 00 04 00 00 00 00")},
        {"add point", [](void* b, uint32_t n) { return itp_calibration_add_point(5, 3, 0.5f, -0.5f, b, n); },
         request(5, 1030,
                 "04 00 00 00 08 00 00 02 00 00 00 00 00 04 00 00 00 08 FF FF FE 00 00 00 00 00 "
                 "02 00 00 00 04 00 00 00 03")},
        {"frame rate", [](void* b, uint32_t n) { return itp_framerate_set(6, 1.5f, b, n); },
         request(6, 1620, "03 00 00 00 04 00 01 80 00")},
        {"custom command", [](void* b, uint32_t n) { return itp_custom_command(8, "\xAB", 1, b, n, nullptr); },
         request(8, 5000, "15 00 00 00 05 00 00 00 01 AB")},
        {"file write",
         [](void* b, uint32_t n) { return itp_persistent_file_write(9, "f", "\x01\x02", 2, b, n, nullptr); },
         request(9, 3070, "14 00 00 00 05 00 00 00 01 66 15 00 00 00 06 00 00 00 02 01 02")},
        {"diagnostics image dump, numbers in order",
         [](void* b, uint32_t n) { return itp_diagnostics_dump_images(10, 3, 0xFFFFFFFE, b, n); },
         request(10, 1500, "02 00 00 00 04 00 00 00 03 02 00 00 00 04 FF FF FF FE")},
        {"diagnostics data", [](void* b, uint32_t n) { return itp_diagnostics_get_diag(11, 5, b, n, nullptr); },
         request(11, 1510, "02 00 00 00 04 00 00 00 05")},
        {"protocol versions",
         [](void* b, uint32_t n) {
             // Two versions make a vector field of length 0C hex: four bytes of count and four for
             // each element, in the order given.
             const uint32_t versions[2] = {0x10000, 0x10008};
             return itp_upgrade_channel_protocol(1, versions, 2, b, n, nullptr);
         },
         request(1, 1000, "17 00 00 00 0C 00 00 00 02 00 01 00 00 00 01 00 08")},
    };
    for (const auto& c : cases) {
        // Adds the case name to a failure message, since the comparison below is the same source
        // line for all the cases.
        SCOPED_TRACE(c.name);
        // EXPECT lets the loop go on, so one run reports each golden that differs.
        EXPECT_EQ(built(c.build), c.bytes);
    }
}

// The 44 bytes are the 24-byte header, the two zero bytes that open the payload, nine bytes for
// the stream id field and nine for a column vector holding only its count.
TEST(RequestBuilders, SubscribeIsFortyFourBytes) {
    uint8_t buffer[64];
    // A null column pointer is accepted here because the count is 0. Contrast
    // MissingArgumentsFail, where null data with a count of 4 is refused.
    EXPECT_EQ(itp_xds_subscribe(1, ITP_XDS_STREAM_GAZE, nullptr, 0, buffer, sizeof buffer), 44u);
}

TEST(RequestBuilders, DisplayAreaEndsWithAnEmptyListAndItsAttribute) {
    const float tl[3] = {-250, 150, 0}, tr[3] = {250, 150, 0}, bl[3] = {-250, -150, 0};
    uint8_t buffer[256];
    const uint32_t n = itp_xconfig_set(1, tl, tr, bl, buffer, sizeof buffer);
    // The sum is header, payload opening, three corners of 48 bytes each and the 18-byte tail, 188
    // in all. It has to be an ASSERT: had the builder returned 0, `buffer + n - 18` below would
    // point in front of the buffer.
    ASSERT_EQ(n, 24u + 2 + 3 * 48 + 18);
    // The tail is two fields of nine bytes: one of type 05, then one of type 02 with the value 00
    // 00 30 39, which is 12345.
    EXPECT_EQ(to_hex(buffer + n - 18, 18), "05 00 00 00 04 00 01 01 00 02 00 00 00 04 00 00 30 39");
}

TEST(RequestBuilders, StreamIndexMap) {
    // The position in this array is the stream index. The ids do not follow the index throughout:
    // 7 gives 1290, 8 gives 6000, and 9 drops back to 1286, so the mapping cannot be replaced by
    // adding an offset. The last entry is index 11, which gives 0 just as index 0 does.
    const uint32_t ids[] = {0, 1280, 1281, 1282, 1283, 1284, 1285, 1290, 6000, 1286, 1287, 0};
    for (uint32_t index = 0; index < std::size(ids); ++index) {
        // The streamed index tells which entry failed, as the loop sets no trace.
        EXPECT_EQ(itp_xds_stream_id(static_cast<itp_xds_stream_t>(index)), ids[index]) << index;
    }
}

// Covers the optional last argument of builders whose request has an answer to describe. The table
// tests pass null there, and the request is built all the same.
TEST(RequestBuilders, DefinitionIsFilledWhenAsked) {
    uint8_t buffer[64];
    itp_response_definition_t d{};
    ASSERT_EQ(itp_geometry_mounting_get(1, buffer, sizeof buffer, &d), 24u);
    EXPECT_EQ(d.value_count, 5u);
    // Plants a count that neither request produces, so that the 0 expected after the erase request
    // must have been written by the builder and cannot be a leftover.
    d.value_count = 9;
    // Only success matters here. The erase request has a payload, so its length is more than the
    // bare header's 24.
    ASSERT_GT(itp_persistent_file_erase(1, "f", buffer, sizeof buffer, &d), 0u);
    EXPECT_EQ(d.value_count, 0u);
}

// A builder reports failure by returning 0, whether the missing piece is an input or the output
// buffer.
TEST(RequestBuilders, MissingArgumentsFail) {
    uint8_t buffer[64];
    EXPECT_EQ(itp_name_set(1, nullptr, buffer, sizeof buffer), 0u);
    EXPECT_EQ(itp_custom_command(1, nullptr, 4, buffer, sizeof buffer, nullptr), 0u);
    EXPECT_EQ(itp_xconfig_set(1, nullptr, nullptr, nullptr, buffer, sizeof buffer), 0u);
    // The size claims 64 bytes, so it is the null pointer alone that makes this fail.
    EXPECT_EQ(itp_calibration_start(1, nullptr, 64), 0u);
    // Size matters beyond "at least 24": the same request is written into a 24-byte buffer in the
    // header-only test and into larger ones elsewhere, but 25 bytes is expected to give 0. Keep
    // this in mind when touching the size check.
    EXPECT_EQ(itp_calibration_start(1, buffer, 25), 0u);
}

// Every builder: in a 24-byte buffer those without payload give 24 and the others 0.
TEST(RequestBuilders, HeaderOnlyBufferTakesExactlyTheRequestsWithoutPayload) {
    // The argument values are arbitrary, because this test looks only at the returned size and the
    // operation id. One array serves for all the corners and lens vectors.
    const float p[3] = {1, 2, 3};
    const uint32_t v[1] = {1};
    const itp_xds_stream_t gaze = ITP_XDS_STREAM_GAZE;
    const struct {
        // Doubles as the expected operation id: it is parsed as a decimal number at the end of the
        // loop, so a new row must be named by its id. `std::stoul` throws on text that does not
        // start with a number.
        const char* name;
        // True when the request has fields after its header. It selects the result expected from
        // the 24-byte buffer: 0 if true, 24 if false.
        bool payload;
        Build build;
    } cases[] = {
        {"1000", true, [&](void* b, uint32_t n) { return itp_upgrade_channel_protocol(1, v, 1, b, n, nullptr); }},
        {"1010", false, [&](void* b, uint32_t n) { return itp_calibration_start(1, b, n); }},
        {"1011", true, [&](void* b, uint32_t n) { return itp_calibration_start_enabled_eye(1, 3, b, n); }},
        {"1020", false, [&](void* b, uint32_t n) { return itp_calibration_stop(1, b, n); }},
        {"1030", true, [&](void* b, uint32_t n) { return itp_calibration_add_point(1, 3, 0, 0, b, n); }},
        {"1031", true, [&](void* b, uint32_t n) { return itp_calibration_add_point_3d(1, 3, 0, 0, 0, b, n); }},
        {"1032", true, [&](void* b, uint32_t n) { return itp_calibration_add_point_per_eye(1, 3, 0, 0, b, n); }},
        {"1060", false, [&](void* b, uint32_t n) { return itp_calibration_clear(1, b, n); }},
        {"1070", false, [&](void* b, uint32_t n) { return itp_calibration_calculate_and_set(1, b, n); }},
        {"1071", false, [&](void* b, uint32_t n) { return itp_calibration_calculate_and_set_per_eye(1, b, n); }},
        {"1080", true, [&](void* b, uint32_t n) { return itp_calibration_remove_point(1, 3, 0, 0, b, n); }},
        {"1081", true, [&](void* b, uint32_t n) { return itp_calibration_remove_point_3d(1, 3, 0, 0, 0, b, n); }},
        {"1100", false, [&](void* b, uint32_t n) { return itp_calibration_get_data(1, b, n, nullptr); }},
        {"1110", true, [&](void* b, uint32_t n) { return itp_calibration_set_data(1, "x", 1, b, n); }},
        {"1200", false, [&](void* b, uint32_t n) { return itp_xds_enumerate_stream_types(1, b, n, nullptr); }},
        {"1210", true,
         [&](void* b, uint32_t n) { return itp_xds_enumerate_stream_type_columns(1, gaze, b, n, nullptr); }},
        {"1220", true, [&](void* b, uint32_t n) { return itp_xds_subscribe(1, gaze, v, 1, b, n); }},
        {"1230", true, [&](void* b, uint32_t n) { return itp_xds_unsubscribe(1, gaze, b, n); }},
        {"1310", true, [&](void* b, uint32_t n) { return itp_config_get_key(1, "k", b, n, nullptr); }},
        {"1330", false, [&](void* b, uint32_t n) { return itp_config_get_properties(1, b, n, nullptr); }},
        {"1350", false, [&](void* b, uint32_t n) { return itp_get_capabilities(1, b, n, nullptr); }},
        {"1400", false, [&](void* b, uint32_t n) { return itp_info_get_head_movement_box(1, b, n, nullptr); }},
        {"1420", false, [&](void* b, uint32_t n) { return itp_info_get_unit_information(1, b, n, nullptr); }},
        {"1430", false, [&](void* b, uint32_t n) { return itp_xconfig_get(1, b, n, nullptr); }},
        {"1440", true, [&](void* b, uint32_t n) { return itp_xconfig_set(1, p, p, p, b, n); }},
        {"1460", false, [&](void* b, uint32_t n) { return itp_info_xconfig_get_writable(1, b, n, nullptr); }},
        {"1470", true, [&](void* b, uint32_t n) { return itp_lens_configuration_set(1, p, p, b, n); }},
        {"1480", false, [&](void* b, uint32_t n) { return itp_lens_configuration_get(1, b, n, nullptr); }},
        {"1485", false,
         [&](void* b, uint32_t n) { return itp_info_lens_configuration_get_writable(1, b, n, nullptr); }},
        {"1490", false, [&](void* b, uint32_t n) { return itp_info_get_status(1, b, n, nullptr); }},
        {"1500", true, [&](void* b, uint32_t n) { return itp_diagnostics_dump_images(1, 1, 2, b, n); }},
        {"1510", true, [&](void* b, uint32_t n) { return itp_diagnostics_get_diag(1, 1, b, n, nullptr); }},
        {"1610", false, [&](void* b, uint32_t n) { return itp_framerate_get(1, b, n, nullptr); }},
        {"1620", true, [&](void* b, uint32_t n) { return itp_framerate_set(1, 60, b, n); }},
        {"1630", false, [&](void* b, uint32_t n) { return itp_framerate_enumerate(1, b, n, nullptr); }},
        {"1650", false, [&](void* b, uint32_t n) { return itp_frequencies_get(1, b, n, nullptr); }},
        {"1660", true, [&](void* b, uint32_t n) { return itp_frequencies_set(1, 1, 2, b, n); }},
        {"1670", false, [&](void* b, uint32_t n) { return itp_frequencies_enumerate(1, b, n, nullptr); }},
        {"1700", false, [&](void* b, uint32_t n) { return itp_name_get(1, b, n, nullptr); }},
        {"1710", true, [&](void* b, uint32_t n) { return itp_name_set(1, "n", b, n); }},
        {"1800", true, [&](void* b, uint32_t n) { return itp_extension_enable(1, 1, b, n); }},
        {"1810", false, [&](void* b, uint32_t n) { return itp_extension_enumerate_available(1, b, n, nullptr); }},
        {"1820", false, [&](void* b, uint32_t n) { return itp_extension_enumerate_enabled(1, b, n, nullptr); }},
        {"1920", false, [&](void* b, uint32_t n) { return itp_lowblinkmode_get(1, b, n, nullptr); }},
        {"1930", true, [&](void* b, uint32_t n) { return itp_lowblinkmode_set(1, 1, b, n); }},
        {"2010", false, [&](void* b, uint32_t n) { return itp_diode_config_get(1, b, n, nullptr); }},
        {"2020", true, [&](void* b, uint32_t n) { return itp_diode_config_set(1, "m", b, n); }},
        {"2030", false, [&](void* b, uint32_t n) { return itp_diode_config_enumerate(1, b, n, nullptr); }},
        {"2110", false, [&](void* b, uint32_t n) { return itp_geometry_mounting_get(1, b, n, nullptr); }},
        {"3000", false, [&](void* b, uint32_t n) { return itp_power_save_activate(1, b, n); }},
        {"3010", false, [&](void* b, uint32_t n) { return itp_power_save_deactivate(1, b, n); }},
        {"3040", false, [&](void* b, uint32_t n) { return itp_remote_wake_activate(1, b, n); }},
        {"3050", false, [&](void* b, uint32_t n) { return itp_remote_wake_deactivate(1, b, n); }},
        {"3060", false, [&](void* b, uint32_t n) { return itp_persistent_file_list(1, b, n, nullptr); }},
        {"3070", true, [&](void* b, uint32_t n) { return itp_persistent_file_write(1, "f", "x", 1, b, n, nullptr); }},
        {"3080", true, [&](void* b, uint32_t n) { return itp_persistent_file_read(1, "f", b, n, nullptr); }},
        {"3090", true, [&](void* b, uint32_t n) { return itp_persistent_file_erase(1, "f", b, n, nullptr); }},
        {"3100", true, [&](void* b, uint32_t n) { return itp_set_tracker_pause_state(1, 1, b, n); }},
        {"3160", true, [&](void* b, uint32_t n) { return itp_combined_gaze_factor_set(1, 3, b, n); }},
        {"3170", false, [&](void* b, uint32_t n) { return itp_combined_gaze_factor_get(1, b, n, nullptr); }},
        {"5000", true, [&](void* b, uint32_t n) { return itp_custom_command(1, "x", 1, b, n, nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly the size of the header's six 32-bit words, leaving no room for even one payload
        // byte.
        uint8_t header_only[24];
        EXPECT_EQ(c.build(header_only, sizeof header_only), c.payload ? 0u : 24u);
        // Large enough for every row; the display-area request, for instance, takes 188 bytes.
        uint8_t roomy[256];
        const uint32_t n = c.build(roomy, sizeof roomy);
        // Stops before the id is read from bytes 12 to 15, which a failed builder would have left
        // uninitialised.
        ASSERT_GE(n, 24u);
        // Puts the fourth header word together from its big-endian bytes; 00 00 03 F2 gives 1010.
        // The casts to uint32_t come before the shifts because a plain uint8_t would be promoted
        // to signed int.
        const uint32_t operation_id = (uint32_t{roomy[12]} << 24) | (uint32_t{roomy[13]} << 16) |
                                      (uint32_t{roomy[14]} << 8) | roomy[15];
        // Catches a builder that writes another request's operation id, which the size checks
        // above would let through.
        EXPECT_EQ(operation_id, std::stoul(c.name));
    }
}

}  // namespace
