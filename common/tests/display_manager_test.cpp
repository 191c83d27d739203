// The display listing over the display list of the setting: records as the displays layer
// gives them, look-up by number within the unsigned 32-bit range only, and a failed listing.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "common/display_manager.h"
#include "common/tests/config_folder.h"
#include "platform/displays/displays.h"

namespace {

using irvos::common::testing::LogCapture;

class DisplayManagerTest : public ::testing::Test {
protected:
    ~DisplayManagerTest() override { unsetenv("IRVOS_DISPLAYS"); }
    static void given(const char* list) { setenv("IRVOS_DISPLAYS", list, 1); }

    LogCapture log_;
    DisplayManager displays_;
};

TEST_F(DisplayManagerTest, ListsTheGivenDisplaysAndFindsThemByNumberWithinTheUnsigned32BitRange) {
    given("id=0,name=DP-1,x=0,y=0,width=1920,height=1080,width_mm=527,height_mm=296;"
          "id=4294967295,name=HDMI-1,x=1920,y=0,width=1280,height=1024,width_mm=376,height_mm=301,primary");
    const std::vector<DisplayInfo> listed = displays_.listDisplays();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, 0);
    EXPECT_FALSE(listed[0].primary);
    EXPECT_EQ(listed[0].size.width, 527);
    EXPECT_EQ(listed[0].size.height, 296);
    EXPECT_EQ(listed[1].id, 4294967295);
    EXPECT_TRUE(listed[1].primary);
    EXPECT_EQ(listed[1].bounds.x, 1920);
    EXPECT_EQ(listed[1].bounds.width, 1280);
    EXPECT_EQ(listed[1].bounds.height, 1024);

    ASSERT_TRUE(displays_.findById(4294967295));
    EXPECT_EQ(displays_.findById(4294967295)->size.width, 376);
    ASSERT_TRUE(displays_.findById(0));
    // Numbers that only match after being cut to 32 bits find nothing.
    EXPECT_FALSE(displays_.findById(-1));
    EXPECT_FALSE(displays_.findById(std::int64_t{1} << 32));
    EXPECT_FALSE(displays_.findById(7));
    EXPECT_TRUE(log_.lines().empty());

    // What a Qt screen, which carries its output's name, joins to the records.
    EXPECT_EQ(irvos::displays::id_for_output("HDMI-1"), 4294967295u);

    // An unplugged display is no longer found.
    given("id=0,width=1920,height=1080");
    EXPECT_FALSE(displays_.findById(4294967295));
    EXPECT_TRUE(displays_.findById(0)->primary);
}

TEST_F(DisplayManagerTest, AFailedListingIsLoggedAndGivesNothing) {
    given("id=1,depth=24");
    EXPECT_TRUE(displays_.listDisplays().empty());
    EXPECT_FALSE(displays_.findById(1));
    EXPECT_EQ(log_.lines(), std::vector<std::string>(2, "Error listing active displays: display list setting "
                                                        "IRVOS_DISPLAYS: unknown field \"depth\""));
}

}  // namespace
