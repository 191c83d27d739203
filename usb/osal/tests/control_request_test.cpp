// The whole control request table, as one golden table.
#include <gtest/gtest.h>

#include "usb/osal/control_request.h"

namespace {

// Holds the expected setup fields for each request kind and compares them with what
// ilc_set_control_header writes. The table test walks the rows with one fixed value and channel,
// so a row shows which of the two ends up in wValue; the other tests cover kinds without a row and
// the index. A new or changed kind needs its row changed here too.
struct Golden {
    uint32_t kind;
    uint8_t request_type;
    uint8_t request;
    uint16_t value;
    uint16_t length;
};

// Filled with value 0x1234 and channel 7: the value kinds show 0x1234, the channel kinds 7.
constexpr Golden kTable[] = {
    {0, 0x21, 0, 0, 0},          {1, 0xC1, 3, 0, 10},         {2, 0x41, 4, 0, 0},
    {3, 0x41, 6, 0, 0},          {4, 0xC1, 5, 0, 1},          {5, 0x41, 1, 0x1234, 24},
    {6, 0x41, 1, 0x1234, 4},     {7, 0x41, 1, 0x1234, 0},     {8, 0x41, 7, 0, 0},
    {9, 0x41, 16, 0x1234, 18},   {10, 0x41, 17, 0, 18},       {11, 0xC1, 18, 0x1234, 64},
    {12, 0xC1, 19, 0x1234, 64},  {13, 0xC1, 20, 0x1234, 20},  {14, 0x41, 21, 0x1234, 394},
    {15, 0xC1, 22, 0x1234, 394}, {16, 0x41, 23, 0x1234, 394}, {17, 0xC1, 24, 0x1234, 394},
    {18, 0x41, 25, 0x1234, 394}, {20, 0x41, 65, 7, 0},        {21, 0x41, 66, 7, 0},
    {22, 0x41, 69, 0, 22},       {23, 0x41, 48, 0, 512},      {24, 0xC1, 48, 0, 512},
};

TEST(ControlRequestTable, EveryKindFillsItsRecord) {
    unsigned char data[4];
    for (const Golden& g : kTable) {
        SCOPED_TRACE("kind " + std::to_string(g.kind));
        // The 0xEE filling makes a field that the call leaves untouched differ from the expected
        // value, even where that value is 0.
        control_header_t record{0xEE, 0xEE, 0xEEEE, 0xEEEE, 0xEEEE, nullptr};
        ilc_set_control_header(&record, g.kind, 0, 0x1234, 7, data);
        EXPECT_EQ(record.bmRequestType, g.request_type);
        EXPECT_EQ(record.bRequest, g.request);
        EXPECT_EQ(record.wValue, g.value);
        EXPECT_EQ(record.wIndex, 0);
        EXPECT_EQ(record.wLength, g.length);
        EXPECT_EQ(record.data, data);
    }
}

TEST(ControlRequestTable, KindNineteenAndUnknownKindsGiveAnEmptyRecord) {
    unsigned char data[4];
    // 19 is the gap inside the table, 25 the first number after its end, and 1000 lies far
    // outside.
    for (uint32_t kind : {19u, 25u, 1000u}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        // data starts non-null and index 3 is passed in, so the zeros and the null pointer below
        // show that the record was cleared and the arguments dropped.
        control_header_t record{0xEE, 0xEE, 0xEEEE, 0xEEEE, 0xEEEE, data};
        ilc_set_control_header(&record, kind, 3, 0x1234, 7, data);
        EXPECT_EQ(record.bmRequestType, 0);
        EXPECT_EQ(record.bRequest, 0);
        EXPECT_EQ(record.wValue, 0);
        EXPECT_EQ(record.wIndex, 0);
        EXPECT_EQ(record.wLength, 0);
        EXPECT_EQ(record.data, nullptr);
    }
}

TEST(ControlRequestTable, TheIndexIsStoredAsGiven) {
    control_header_t record{};
    // Index 2 and channel 31 differ, so a swap of the two would show: the channel goes to wValue,
    // the index to wIndex.
    ilc_set_control_header(&record, kIlcChannelOpen, 2, 0, 31, nullptr);
    EXPECT_EQ(record.wIndex, 2);
    EXPECT_EQ(record.wValue, 31);
}

}  // namespace
