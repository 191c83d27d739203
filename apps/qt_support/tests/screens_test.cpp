/*
 * Checks how QtScreens matches Qt's screens with the display list in IRVOS_DISPLAYS, using the two
 * screens that the test main sets up.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QScreen>
#include <string>

#include "apps/qt_support/screens.h"
#include "apps/qt_support/testing/test_screens.h"

namespace irvos::qt {
namespace {

using namespace testing;

TEST(QtScreensTest, JoinsEachScreenToTheDisplayListedForItsOutput) {
    const auto screens = QtScreens().list();
    ASSERT_TRUE(screens.has_value());
    ASSERT_EQ(screens->size(), 2u);
    EXPECT_EQ((*screens)[0].id, kMainDisplayId);
    EXPECT_EQ((*screens)[0].frame, kMainScreenFrame);
    EXPECT_EQ((*screens)[0].screen->name(), kMainScreenName);
    EXPECT_EQ((*screens)[1].id, kSecondDisplayId);
    EXPECT_EQ((*screens)[1].frame, kSecondScreenFrame);
}

TEST(QtScreensTest, AScreenWhoseOutputIsNotListedHasNoNumber) {
    // The variable belongs to the whole process, so it is put back before the assertions, which
    // can leave the test early.
    const std::string saved = getenv("IRVOS_DISPLAYS");
    setenv("IRVOS_DISPLAYS", "id=7,name=DP-1,width=1280,height=800", 1);
    const auto screens = QtScreens().list();
    setenv("IRVOS_DISPLAYS", saved.c_str(), 1);
    ASSERT_TRUE(screens.has_value());
    ASSERT_EQ(screens->size(), 2u);
    // Only DP-1 is listed, as 7; HDMI-1 stays in the result, without an id.
    EXPECT_EQ((*screens)[0].id, 7);
    EXPECT_FALSE((*screens)[1].id.has_value());
}

}  // namespace
}  // namespace irvos::qt
