// The tracker-emulator program's command line.
#include <gtest/gtest.h>

#include "testing/tracker_emulator/program/options.h"

namespace irvos::testing {
namespace {

// Hands argument lists to parse_options the way main would, with a program name put in front,
// since parsing starts after argv[0]. One test expects every value to land in its field, the other
// expects a refusal with a message.
bool parse(std::vector<const char*> args, ProgramOptions* options, std::string* error) {
    args.insert(args.begin(), "tracker-emulator");
    return parse_options(static_cast<int>(args.size()), args.data(), options, error);
}

TEST(ProgramOptionsTest, ReadsEveryOptionInBothForms) {
    ProgramOptions o;
    std::string error;
    // Mixes "--name value" with "--name=value". The -5000 must be taken as a value despite its
    // dash, and 1200 is accepted where 1201 is refused below.
    ASSERT_TRUE(parse({"--serial", "ABC12-1", "--run-dir=/tmp/r", "--tcp-address", "127.0.0.9", "--rate=1200",
                       "--clock-offset-us", "-5000", "--gaze-script", "g.txt", "--head-sway=8"},
                      &o, &error))
        << error;
    EXPECT_EQ(o.serial, "ABC12-1");
    EXPECT_EQ(o.run_dir, "/tmp/r");
    EXPECT_EQ(o.tcp_address, "127.0.0.9");
    EXPECT_DOUBLE_EQ(o.rate_hz, 1200.0);
    EXPECT_EQ(o.clock_offset_us, -5000);
    EXPECT_EQ(o.gaze_script, "g.txt");
    EXPECT_DOUBLE_EQ(o.head_sway_s, 8.0);
}

TEST(ProgramOptionsTest, RefusesBadValues) {
    for (std::vector<const char*> bad : std::vector<std::vector<const char*>>{
             {"--rate", "0"}, {"--rate", "1201"}, {"--rate", "fast"}, {"--clock-offset-us", "1.5"},
             {"--serial", "a/b"}, {"--serial"}, {"--colour", "red"}, {"--head-sway", "-1"}, {"--head-sway", "nan"}}) {
        // Fresh for each case, so an earlier message cannot hide a missing one.
        ProgramOptions o;
        std::string error;
        EXPECT_FALSE(parse(bad, &o, &error)) << bad[0];
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace irvos::testing
