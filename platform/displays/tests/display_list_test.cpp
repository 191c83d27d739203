// Display numbers and the display list given by the setting: the hash over hand-made EDID
// bytes, a valid list read whole, and every malformed list refused whole with its reason.
#include <stdlib.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/displays/displays.h"

namespace irvos::displays {
namespace {

// An EDID base block of one monitor model (manufacturer "DEL", product 0xA0C4) with the given
// numeric serial and, unless empty, a serial-number descriptor; a name descriptor besides.
std::vector<std::uint8_t> edid_block(std::uint32_t serial, std::string_view descriptor_serial) {
    // Made at its full size first: growing a 16-byte vector draws a false bounds warning from
    // g++ 12 at -O3.
    std::vector<std::uint8_t> edid(128, 0x01);
    const std::uint8_t head[16] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x10, 0xAC, 0xC4, 0xA0,
                                   static_cast<std::uint8_t>(serial), static_cast<std::uint8_t>(serial >> 8),
                                   static_cast<std::uint8_t>(serial >> 16), static_cast<std::uint8_t>(serial >> 24)};
    std::copy(std::begin(head), std::end(head), edid.begin());
    const auto descriptor = [&](std::size_t at, std::uint8_t tag, std::string_view text) {
        std::fill_n(edid.begin() + static_cast<std::ptrdiff_t>(at), 18, 0x20);
        edid[at] = edid[at + 1] = edid[at + 2] = edid[at + 4] = 0;
        edid[at + 3] = tag;
        std::string padded(text);
        padded += '\n';
        std::copy_n(padded.begin(), std::min<std::size_t>(padded.size(), 13), edid.begin() + static_cast<std::ptrdiff_t>(at + 5));
    };
    descriptor(72, 0xFC, "DELL U2419H");
    if (!descriptor_serial.empty()) {
        descriptor(90, 0xFF, descriptor_serial);
    }
    return edid;
}

TEST(DisplayIds, TellApartMonitorsOfOneModelByTheSerialTheirEdidCarries) {
    // Two of one model whose numeric serial is 0 and whose serial is in the descriptor, as
    // many monitors carry it, and one with a numeric serial and no descriptor serial.
    const std::vector<std::uint8_t> left = edid_block(0, "CN0A1B2C3");
    const std::vector<std::uint8_t> right = edid_block(0, "CN0A1B2C4");
    const std::vector<std::uint8_t> numbered = edid_block(0x4C303233, "");
    EXPECT_NE(id_for({"DP-1", left}), id_for({"DP-1", right}));
    EXPECT_NE(id_for({"DP-1", left}), id_for({"DP-1", numbered}));
    // A monitor with a serial number is named by its EDID alone: it keeps its number on any
    // output. One without a descriptor serial keeps the number it had when only bytes 8 to 15
    // counted, so that stored choices of such monitors still find it.
    EXPECT_EQ(id_for({"HDMI-1", left}), id_for({"DP-1", left}));
    EXPECT_EQ(id_for({"HDMI-1", numbered}), fnv1a_32(std::span(numbered).subspan(8, 8)));

    // Listed together, each has the number it has alone.
    const std::vector<Monitor> monitors{{"DP-1", left}, {"DP-2", right}, {"HDMI-1", numbered}};
    EXPECT_EQ(ids_for(monitors), (std::vector<std::uint32_t>{id_for(monitors[0]), id_for(monitors[1]),
                                                             id_for(monitors[2])}));
}

// Monitors of one model whose EDIDs carry no serial number (numeric serial 0 and no
// serial-number descriptor, or a blank one) look alike: their outputs tell them apart, and
// each keeps its number whether its twin is plugged in, switched off or listed first.
TEST(DisplayIds, AMonitorWithoutASerialKeepsItsNumberWhetherItsTwinIsThereOrNot) {
    for (const std::string_view descriptor : {"", " "}) {
        SCOPED_TRACE(descriptor.empty() ? "no serial-number descriptor" : "a blank serial-number descriptor");
        const std::vector<std::uint8_t> same = edid_block(0, descriptor);
        const std::vector<std::uint32_t> together = ids_for(std::vector<Monitor>{{"DP-1", same}, {"DP-2", same}});
        ASSERT_EQ(together.size(), 2u);
        EXPECT_NE(together[0], together[1]);
        EXPECT_EQ(ids_for(std::vector<Monitor>{{"DP-1", same}}), std::vector<std::uint32_t>{together[0]});
        EXPECT_EQ(ids_for(std::vector<Monitor>{{"DP-2", same}}), std::vector<std::uint32_t>{together[1]});
        EXPECT_EQ(ids_for(std::vector<Monitor>{{"DP-2", same}, {"DP-1", same}}),
                  (std::vector<std::uint32_t>{together[1], together[0]}));
        // Another monitor beside it changes nothing either.
        EXPECT_EQ(ids_for(std::vector<Monitor>{{"HDMI-1", edid_block(0, "CN0A1B2C3")}, {"DP-1", same}})[1], together[0]);
    }
}

TEST(DisplayIds, WithoutAUsableEdidTheOutputNameNamesTheDisplay) {
    // Published FNV-1a 32-bit values.
    EXPECT_EQ(fnv1a_32({}), 0x811c9dc5u);
    EXPECT_EQ(id_from_output_name("a"), 0xe40c292cu);
    EXPECT_EQ(id_from_output_name("foobar"), 0xbf9cf968u);

    std::vector<std::uint8_t> broken = edid_block(7, "");
    broken[0] = 0x01;
    const std::vector<std::uint8_t> cut(broken.begin() + 1, broken.begin() + 16);
    const std::vector<Monitor> monitors{{"DP-1", {}}, {"DP-2", broken}, {"DP-3", cut}};
    EXPECT_EQ(ids_for(monitors), (std::vector<std::uint32_t>{id_from_output_name("DP-1"), id_from_output_name("DP-2"),
                                                             id_from_output_name("DP-3")}));
}

class DisplayListSetting : public ::testing::Test {
protected:
    ~DisplayListSetting() override { unsetenv(kDisplayList.env); }
    static void given(const char* text) { setenv(kDisplayList.env, text, 1); }
};

TEST_F(DisplayListSetting, GivesItsDisplaysInOrderAndAnswersOutputNames) {
    given(" id=0x10, name=DP-1, x=0, y=0, width=1920, height=1080, width_mm=527.5, height_mm=296 ;"
          "id=4294967295,name=HDMI-1,x=1920,y=-10,width=1280,height=1024,width_mm=376,height_mm=301,primary;");
    const Listing listing = list_displays();
    ASSERT_TRUE(listing.ok()) << listing.error;
    ASSERT_EQ(listing.displays.size(), 2u);
    const Display& first = listing.displays[0];
    EXPECT_EQ(first.id, 16u);
    EXPECT_EQ(first.output, "DP-1");
    EXPECT_EQ(first.width, 1920);
    EXPECT_EQ(first.width_mm, 527.5);
    EXPECT_FALSE(first.primary);
    const Display& second = listing.displays[1];
    EXPECT_EQ(second.id, 4294967295u);
    EXPECT_EQ(second.y, -10);
    EXPECT_EQ(second.height_mm, 301);
    EXPECT_TRUE(second.primary);

    EXPECT_EQ(id_for_output("HDMI-1"), 4294967295u);
    EXPECT_EQ(id_for_output("DP-2"), std::nullopt);
    EXPECT_EQ(id_for_output(""), std::nullopt);
}

TEST_F(DisplayListSetting, MakesTheFirstDisplayPrimaryWhenNoneIsMarked) {
    given("id=7;id=8");
    const Listing listing = list_displays();
    ASSERT_EQ(listing.displays.size(), 2u);
    EXPECT_TRUE(listing.displays[0].primary);
    EXPECT_FALSE(listing.displays[1].primary);
}

TEST_F(DisplayListSetting, RefusesAMalformedListWhole) {
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"id=1;x=0,y=0", "a display without id: \"x=0,y=0\""},
        {"id=4294967296", "id \"4294967296\" is not a number from 0 to 4294967295"},
        {"id=-1", "id \"-1\" is not a number from 0 to 4294967295"},
        {"id=1;id=0x1", "id 1 is listed twice"},
        {"id=1,primary;id=2,primary", "more than one display is primary"},
        {"id=1,depth=24", "unknown field \"depth\""},
        {"id=1,width=wide", "width \"wide\" is not a number"},
        {"id=1,width=nan", "width \"nan\" is not a number"},
        {"id=1,main", "\"main\" is not key=value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        given(c.text);
        const Listing listing = list_displays();
        EXPECT_TRUE(listing.displays.empty());
        EXPECT_EQ(listing.error, std::string("display list setting IRVOS_DISPLAYS: ") + c.reason);
    }
}

TEST(XrandrWithoutDisplay, FailsWithItsReason) {
    unsetenv(kDisplayList.env);
    const char* saved = getenv("DISPLAY");
    const std::string restore = saved != nullptr ? saved : "";
    unsetenv("DISPLAY");
    const Listing listing = list_displays();
    EXPECT_TRUE(listing.displays.empty());
    EXPECT_EQ(listing.error, "no X display: DISPLAY is not set");
    if (!restore.empty()) {
        setenv("DISPLAY", restore.c_str(), 1);
    }
}

}  // namespace
}  // namespace irvos::displays
