// The tracker clock's offset and drift, and gaze scripts.
#include <gtest/gtest.h>

#include "testing/tracker_emulator/emulator_clock.h"
#include "testing/tracker_emulator/gaze_script.h"

namespace irvos::testing {
namespace {

TEST(EmulatorClockTest, OffsetAndDriftMoveTheHostClock) {
    int64_t host = 1'000'000;
    // The lambda captures host by reference, so the test moves time just by changing the variable.
    // The first reading is 1'000'000 + 250 with no drift in it, so drift is not counted from host
    // time zero, which would have added another 100 us.
    EmulatorClock clock(250, 100.0, [&] { return host; });  // 100 ppm fast
    EXPECT_EQ(clock.now_us(), 1'000'250);
    host += 10'000'000;  // 10 s later the drift adds 1 ms
    EXPECT_EQ(clock.now_us(), 11'000'250 + 1'000);
    // The host stands at 11'000'000 here, so the new offset alone would give -9'000'000.
    clock.set(-20'000'000, 0.0);
    EXPECT_EQ(clock.now_us(), 0);  // never below 0
}

TEST(EmulatorClockTest, WithoutOffsetItReadsTheMonotonicClock) {
    EmulatorClock clock;
    const int64_t before = EmulatorClock::monotonic_us();
    const int64_t tracker = clock.now_us();
    // Bracketing the reading between two direct ones needs no tolerance and holds however long the
    // thread is paused in between.
    EXPECT_GE(tracker, before);
    EXPECT_LE(tracker, EmulatorClock::monotonic_us());
}

TEST(GazeScriptTest, ParsesSamplesAndRefusesBadLines) {
    std::vector<GazeSample> samples;
    std::string error;
    // The comment, the blank line and the leading spaces yield no samples, so four lines give two.
    // A sample is x, y and validity for the left eye, then the same for the right.
    ASSERT_TRUE(parse_gaze_script("# left then right\n0.1 0.2 0 0.3 0.4 1\n\n  0.5 0.5 4 0.5 0.5 0\n", &samples, &error))
        << error;
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_FLOAT_EQ(samples[0].right.y, 0.4f);
    EXPECT_EQ(samples[0].right.validity, 1u);
    EXPECT_EQ(samples[1].left.validity, 4u);
    // In turn: a field short, a field over, not numbers, a negative validity, and a text with no
    // sample at all.
    for (const char* bad : {"0.1 0.2 0 0.3 0.4", "0.1 0.2 0 0.3 0.4 1 9", "a b c d e f", "0 0 -1 0 0 0", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_gaze_script(bad, &samples, &error));
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(samples.size(), 2u);  // unchanged by a failed parse
}

TEST(GazeScriptTest, TheDefaultGazeCirclesTheCentre) {
    for (uint64_t row : {0u, 120u, 240u, 479u}) {
        const GazeSample s = circle_sample(row, 120.0);
        const double dx = (s.left.x + s.right.x) / 2 - 0.5;
        const double dy = s.left.y - 0.5;
        // 0.0625 is 0.25 squared, a circle of radius 0.25 around (0.5, 0.5). The x values of both
        // eyes are averaged because the centre lies between them.
        EXPECT_NEAR(dx * dx + dy * dy, 0.0625, 1e-4);
        EXPECT_EQ(s.left.validity, 0u);
    }
}

}  // namespace
}  // namespace irvos::testing
