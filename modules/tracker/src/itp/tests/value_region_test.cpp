// Packages whose values do not fit the parser's value region: they are refused, nothing outside
// the region is handed out, and the packets after them read normally. Built against each of the
// three codec builds (client runtime, platform module, research), whose values differ in size.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "modules/tracker/src/itp/itp_parser.h"
#include "modules/tracker/src/itp/tests/wire.h"

// One suite name per build, so that the three binaries' cases stay apart in the test list.
#if defined(IRVOS_PLATMOD_BUILD)
#define VALUE_REGION PlatmodValueRegion
#elif defined(IRVOS_RESEARCH_BUILD)
#define VALUE_REGION ResearchValueRegion
#else
#define VALUE_REGION ValueRegion
#endif

namespace {

using irvos::itp::testing::Bytes;
using irvos::itp::testing::Fields;
using irvos::itp::testing::hex;
using irvos::itp::testing::packet;
using irvos::itp::testing::response;

// A parser over a region of exactly `size` bytes (no slack for the sanitizers to miss).
class SmallRegion {
public:
    explicit SmallRegion(uint32_t size) : region_(size / 8) {
        EXPECT_EQ(size % 8, 0u);
        EXPECT_EQ(itp_parser_create(&parser_, region_.data(), size, nullptr, nullptr, nullptr, nullptr, nullptr),
                  ITP_PARSER_ERROR_NO_ERROR);
    }
    ~SmallRegion() { itp_parser_destroy(parser_); }

    // Adds `bytes` as one block and parses every packet in it.
    std::vector<itp_parser_error_t> parse_all(const Bytes& bytes) {
        block_ = bytes;
        std::vector<itp_parser_error_t> results;
        EXPECT_EQ(itp_parser_add_data(parser_, block_.data(), static_cast<uint32_t>(block_.size())),
                  ITP_PARSER_ERROR_NO_ERROR);
        itp_package_t package{};
        itp_parser_error_t error;
        while ((error = itp_parser_parse(parser_, &package)) != ITP_PARSER_ERROR_NEED_MORE_DATA) {
            results.push_back(error);
            packages.push_back(package);
            // Whatever a package carries lies inside the region, refused or not.
            const auto* begin = reinterpret_cast<const uint8_t*>(region_.data());
            const auto* end = begin + region_.size() * 8;
            const auto* values = reinterpret_cast<const uint8_t*>(package.values);
            EXPECT_LE(values + package.value_count * sizeof(itp_value_t), end);
            if (package.value_count > 0) {
                EXPECT_GE(values, begin);
            }
            if (error == ITP_PARSER_ERROR_NO_ERROR) {
                for (uint32_t i = 0; i < package.value_count; ++i) touched += package.values[i].type;
            }
        }
        return results;
    }

    std::vector<itp_package_t> packages;
    uint64_t touched = 0;

private:
    std::vector<uint64_t> region_;
    itp_parser_t* parser_ = nullptr;
    Bytes block_;
};

// The stream a tracker sent: a 1450 notification (three points) and a 3330 notification, each
// with a payload of a cut string field, parsed with 100 bytes of value region.
TEST(VALUE_REGION, NotificationWhosePointsDoNotFitIsRefusedAndTheNextOneReads) {
    SmallRegion parser(ITP_PARSER_RECORD_SIZE + 104);
    const Bytes stream = hex(
        "0000004e 00000000 00000000 000005aa 00000000 00000005 0000140000"
        "0000004e 00000000 00000000 00000d02 00000000 00000005 0000140000");
    const std::vector<itp_parser_error_t> results = parser.parse_all(stream);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], ITP_PARSER_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(parser.packages[0].value_count, 0u);
    EXPECT_EQ(results[1], ITP_PARSER_ERROR_NO_ERROR);
    EXPECT_EQ(parser.packages[1].kind, ITP_PACKAGE_KIND_NOTIFICATION);
}

// Room for `room` values: a package that needs more is refused with no values, one that needs
// no more is decoded, and a good packet after a refused one still reads.
TEST(VALUE_REGION, PackagesAreRefusedExactlyWhenTheirValuesDoNotFit) {
    Fields points;
    for (int i = 0; i < 3; ++i) tree_encode_point3d(&points.cursor, i, 0, 0);
    Fields mounting;
    field_encode_u32(&mounting.cursor, 1);
    field_encode_fixed16x16(&mounting.cursor, 500.0f);
    field_encode_fixed16x16(&mounting.cursor, 20.0f);
    tree_encode_point3d(&mounting.cursor, 1, 2, 3);
    tree_encode_point3d(&mounting.cursor, 4, 5, 6);
    const struct {
        const char* name;
        Bytes packet;
        uint32_t needed;  // values the package holds
    } cases[] = {
        {"notification 1450", packet(EQP_TYPE_NOTIFICATION, 0, 1450, points.bytes()), 3},
        {"notification 1450 whose payload does not read", packet(EQP_TYPE_NOTIFICATION, 0, 1450, hex("14 00")), 3},
        {"response 2110", response(4, 2110, mounting.bytes()), 5},
    };
    Fields value;
    field_encode_u32(&value.cursor, 7);
    const Bytes good = response(9, 1000, value.bytes());
    for (const auto& c : cases) {
        for (const uint32_t room : {0u, c.needed - 1, c.needed}) {
            SCOPED_TRACE(testing::Message() << c.name << ", room for " << room);
            SmallRegion parser(ITP_PARSER_RECORD_SIZE + room * static_cast<uint32_t>(sizeof(itp_value_t)));
            Bytes stream = c.packet;
            stream.insert(stream.end(), good.begin(), good.end());
            const std::vector<itp_parser_error_t> results = parser.parse_all(stream);
            ASSERT_EQ(results.size(), 2u);
            if (room < c.needed) {
                EXPECT_EQ(results[0], ITP_PARSER_ERROR_BUFFER_TOO_SMALL);
                EXPECT_EQ(parser.packages[0].value_count, 0u);
            } else {
                EXPECT_EQ(results[0], ITP_PARSER_ERROR_NO_ERROR);
                EXPECT_EQ(parser.packages[0].value_count, c.needed);
            }
            // The answer after it: refused only when not even its one value fits.
            EXPECT_EQ(results[1], room == 0 ? ITP_PARSER_ERROR_BUFFER_TOO_SMALL : ITP_PARSER_ERROR_NO_ERROR);
            if (room > 0) {
                EXPECT_EQ(parser.packages[1].transaction_id, 9u);
                EXPECT_EQ(parser.packages[1].values[0].data.u32, 7u);
            }
        }
    }
}

}  // namespace
