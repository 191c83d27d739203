/*
 * Checks how the program's flow argument becomes settings: flowLetters() strips the leading
 * character, and FlowConfig::parse() turns the remaining letters into a configuration or refuses
 * them as a whole. The log is part of the outcome: empty after accepted flows, one line after a
 * refused one.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "apps/config/flow_config.h"
#include "apps/config/tests/app_fixture.h"

namespace irvos::config::testing {
namespace {

using FlowConfigTest = AppTest;

// The values go in by position; the third is the number of calibration waves, 0 for none.
FlowConfig flow(bool createNewProfile, bool displaySetup, int calibrate, bool guestProfile, bool testTracking) {
    return {createNewProfile, displaySetup, calibrate, guestProfile, testTracking};
}

TEST_F(FlowConfigTest, AppliesTheLettersFromLeftToRight) {
    struct Case {
        std::string letters;
        FlowConfig expected;
    };
    // A later letter can override the wave count while earlier settings stay: in "GC" G gives 2
    // waves and the guest profile, then C raises the count to 3; in "CG" the 3 of C becomes 2.
    for (const Case& c : {
             Case{"", flow(false, false, 0, false, false)},
             Case{"S", flow(false, true, 0, false, false)},
             Case{"N", flow(true, false, 3, false, false)},
             Case{"NT", flow(true, false, 3, false, true)},
             Case{"C", flow(false, false, 3, false, false)},
             Case{"G", flow(false, false, 2, true, false)},
             Case{"T", flow(false, false, 0, false, true)},
             Case{"GC", flow(false, false, 3, true, false)},
             Case{"CG", flow(false, false, 2, true, false)},
             Case{"SC", flow(false, true, 3, false, false)},
         }) {
        SCOPED_TRACE(c.letters);
        const std::optional<FlowConfig> parsed = FlowConfig::parse(c.letters);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, c.expected);
    }
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(FlowConfigTest, AnyOtherCharacterIsRefusedWithTheWholeFlowInTheLog) {
    // Lower case, a letter with a combining mark (one character, not an S), anything else.
    for (const std::string letters : {"NX", "s", "S\u0301", "C-", " "}) {
        SCOPED_TRACE(letters);
        // Each pass must start from an empty log, as the check below compares all its lines.
        log_.clear();
        EXPECT_FALSE(FlowConfig::parse(letters).has_value());
        EXPECT_EQ(log_.lines(),
                  std::vector<std::string>{"Unexpected argument encountered " + letters + ". Terminating gracefully."});
    }
}

TEST_F(FlowConfigTest, TheFirstCharacterOfTheArgumentIsDropped) {
    EXPECT_EQ(flowLetters("-NT"), "NT");
    EXPECT_EQ(flowLetters("+C"), "C");
    EXPECT_EQ(flowLetters("-"), "");
    EXPECT_EQ(flowLetters(""), "");
    EXPECT_EQ(flowLetters("e\u0301N"), "N");  // a character of two code points
}

}  // namespace
}  // namespace irvos::config::testing
