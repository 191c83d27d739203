// The signature files' base64 decoder.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "vys/src/security/module_signature.h"

namespace irvos::vys {
namespace {

TEST(Base64Decode, DecodesGroupsAndShortensTheResultForPadding) {
    struct Case {
        const char* text;
        std::vector<uint8_t> expected;
    };
    // "+/+/" exercises the last two values of the alphabet, 62 and 63. In "T*Fu" the six-bit
    // values are 19, 0, 5 and 46, which pack into 4c 01 6e.
    const Case cases[] = {
        {"TWFu", {'M', 'a', 'n'}},
        {"TWE=", {'M', 'a'}},
        {"TQ==", {'M'}},
        {"TWFuTWFu", {'M', 'a', 'n', 'M', 'a', 'n'}},
        {"+/+/", {0xfb, 0xff, 0xbf}},
        // Characters outside the alphabet count as 0 instead of being refused.
        {"T*Fu", {0x4c, 0x01, 0x6e}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::array<uint8_t, 16> out{};
        const size_t size = base64_decode(c.text, out);
        // Compares just the bytes that the returned size covers, so a wrong size fails as well as
        // a wrong byte.
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(size)), c.expected);
    }
}

TEST(Base64Decode, RefusesTextThatIsNotWholeGroupsOrDoesNotFit) {
    std::array<uint8_t, 3> out{};
    EXPECT_EQ(base64_decode("", out), 0u);
    // Refused for its length of five, not for the line feed as a character.
    EXPECT_EQ(base64_decode("TWFu\n", out), 0u);
    EXPECT_EQ(base64_decode("TWF", out), 0u);
    EXPECT_EQ(base64_decode("TWFuTQ==", out), 0u);  // four bytes into three
    // A result that fills the buffer exactly is accepted.
    EXPECT_EQ(base64_decode("TWFu", out), 3u);
}

}  // namespace
}  // namespace irvos::vys
