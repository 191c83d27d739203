// The framework's records: how a profile describes itself, when two profiles are one (as
// Unicode text), and when two display records name the same display.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/basic_display_area.h"
#include "common/display_info.h"
#include "common/profile.h"

namespace {

const std::string kComposed = "Ren\xC3\xA9";     // "René" with é as one code point
const std::string kDecomposed = "Rene\xCC\x81";  // "René" with e and a combining acute accent

TEST(Profile, DescribesItsCorrection) {
    const struct {
        const char* name;
        std::int64_t correction;
        const char* description;
    } cases[] = {
        {"Ada", 0, "Ada"},
        {"Ada", 1, "Ada - Glasses"},
        {"Ada", 2, "Ada - Lenses"},
        {"Ada", 7, "Ada - Unknown correction"},
        {"Ada", -1, "Ada - Unknown correction"},
        {"", 2, " - Lenses"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const Profile profile(c.name, c.correction);
        EXPECT_EQ(profile.description(), c.description);
        EXPECT_EQ(profile.name(), c.name);
        EXPECT_EQ(profile.correction(), c.correction);
    }
}

TEST(Profile, IsEqualForTheSameUnicodeNameAndCorrection) {
    const Profile ada("Ada", 1);
    EXPECT_FALSE(ada.isEqual(nullptr));
    EXPECT_TRUE(ada.isEqual(std::make_shared<Profile>("Ada", 1).get()));
    EXPECT_EQ(ada.hash(), Profile("Ada", 1).hash());
    EXPECT_FALSE(ada == Profile("Ada", 2));
    EXPECT_FALSE(ada == Profile("ada", 1));

    // Two spellings of one name that a user cannot tell apart are one profile.
    EXPECT_TRUE(Profile(kComposed, 0) == Profile(kDecomposed, 0));
    EXPECT_EQ(Profile(kComposed, 0).hash(), Profile(kDecomposed, 0).hash());

    // Same description, different profiles.
    const Profile named_like_glasses("Ada - Glasses", 0);
    EXPECT_EQ(named_like_glasses.description(), ada.description());
    EXPECT_EQ(named_like_glasses.hash(), ada.hash());
    EXPECT_FALSE(named_like_glasses == ada);

    // Bytes that are not UTF-8 still compare byte for byte.
    EXPECT_TRUE(Profile("\xFF\xFE", 0) == Profile("\xFF\xFE", 0));
    EXPECT_FALSE(Profile("\xFF\xFE", 0) == Profile("\xFF\xFD", 0));
}

class Nicknamed : public Profile {
public:
    using Profile::Profile;
    std::string description() const override { return "nick"; }
};

TEST(Profile, HashesThroughTheDescriptionOfItsClass) {
    EXPECT_EQ(Nicknamed("Ada", 0).hash(), Nicknamed("Bob", 1).hash());
    EXPECT_NE(Nicknamed("Ada", 0).hash(), Profile("Ada", 0).hash());
}

TEST(DisplayRecords, DisplaysAreTheSameByNumberAloneAndAreasKeepTheirFields) {
    DisplayInfo before{7, {0, 0, 1920, 1080}, true, {527, 296}};
    DisplayInfo after{7, {1280, 0, 2560, 1440}, false, {527, 296}};
    EXPECT_TRUE(before == after);
    after.id = 8;
    EXPECT_FALSE(before == after);

    const BasicDisplayArea area(4294967295, 527, 296, static_cast<double>(12.3f));
    EXPECT_EQ(area.id(), 4294967295);
    EXPECT_EQ(area.width(), 527);
    EXPECT_EQ(area.height(), 296);
    EXPECT_EQ(area.offsetX(), 12.300000190734863);
}

}  // namespace
