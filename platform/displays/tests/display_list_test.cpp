// Display numbers and the display list given by the setting: the hash over hand-made EDID
// bytes, a valid list read whole, and every malformed list refused whole with its reason.
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/displays/displays.h"

namespace irvos::displays {
namespace {

std::uint32_t hash_of(std::string_view text) {
    return fnv1a_32({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

TEST(DisplayIds, AreTheFnv1aHashOfTheEdidIdentityOrOfTheOutputName) {
    // Published FNV-1a 32-bit values.
    EXPECT_EQ(hash_of(""), 0x811c9dc5u);
    EXPECT_EQ(hash_of("a"), 0xe40c292cu);
    EXPECT_EQ(hash_of("foobar"), 0xbf9cf968u);
    EXPECT_EQ(id_from_output_name("foobar"), 0xbf9cf968u);

    // Header, manufacturer "DEL" (0x10AC), product 0xA0C4, serial 0x4C303233, then the rest of
    // the block, which must not change the number.
    std::vector<std::uint8_t> edid{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
                                   0x10, 0xAC, 0xC4, 0xA0, 0x33, 0x32, 0x30, 0x4C};
    const std::vector<std::uint8_t> identity(edid.begin() + 8, edid.end());
    EXPECT_EQ(id_from_edid(edid), fnv1a_32(identity));
    edid.resize(128, 0x5A);
    EXPECT_EQ(id_from_edid(edid), fnv1a_32(identity));

    const std::vector<std::uint8_t> short_block(edid.begin(), edid.begin() + 15);
    EXPECT_EQ(id_from_edid(short_block), std::nullopt);
    edid[0] = 0x01;
    EXPECT_EQ(id_from_edid(edid), std::nullopt);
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
