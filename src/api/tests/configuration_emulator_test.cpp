// Configuration against the tracker emulator: the display area, the mounting, the name and the
// output frequency in both of the tracker's forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "src/api/tests/emulated_device.h"

namespace irvos::testing {
namespace {

// The tests here change a setting through the public API, then check both what the API returns and
// what the emulator holds or has logged. `start()` fixes the protocol version before the device
// connects, and that choice decides which operations carry the output frequency: 1670 lists and
// 1660 sets at 0x10008, while 1620 sets at 0x10005. `Frequencies` gathers the values of an
// enumeration through its static callback, whose user pointer must be the collecting object
// itself.
struct Frequencies {
    std::vector<float> values;
    static void keep(float frequency, void* self) { static_cast<Frequencies*>(self)->values.push_back(frequency); }
};

class Configuration : public EmulatedDevice {
protected:
    // The default version selects the pair form. Everything else in the configuration keeps the
    // emulator's defaults, on which the expected values of the tests rely.
    void start(uint32_t protocol_version = 0x10008) {
        TrackerEmulatorConfig config;
        config.protocol_version = protocol_version;
        start_device(config);
    }
};

TEST_F(Configuration, DisplayAreaFromTheMountingWrittenAndReadBack) {
    start();
    irvos_geometry_mounting_t mounting{};
    ASSERT_EQ(irvos_get_geometry_mounting(device_, &mounting), IRVOS_ERROR_NO_ERROR) << log_.all();
    // These three numbers are the emulator's default mounting, since `start()` changes nothing but
    // the protocol version.
    EXPECT_EQ(mounting.width_mm, 510.0f);
    EXPECT_EQ(mounting.angle_deg, 20.0f);
    EXPECT_EQ(mounting.external_offset_mm_xyz[1], -12.0f);

    irvos_display_area_t area{};
    ASSERT_EQ(irvos_calculate_display_area_basic(api_, 500.0f, 300.0f, 0.0f, &mounting, &area), IRVOS_ERROR_NO_ERROR);
    ASSERT_EQ(irvos_set_display_area(device_, &area), IRVOS_ERROR_NO_ERROR) << log_.all();
    irvos_display_area_t read{};
    ASSERT_EQ(irvos_get_display_area(device_, &read), IRVOS_ERROR_NO_ERROR);
    // Three corners fix the rectangle, so the fourth is not compared. The tolerance leaves room
    // for rounding on the way to the tracker and back.
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_NEAR(read.top_left_mm_xyz[axis], area.top_left_mm_xyz[axis], 1e-3);
        EXPECT_NEAR(read.top_right_mm_xyz[axis], area.top_right_mm_xyz[axis], 1e-3);
        EXPECT_NEAR(read.bottom_left_mm_xyz[axis], area.bottom_left_mm_xyz[axis], 1e-3);
    }
    // Looking into the emulator catches an error that writing and reading would cancel between
    // them. A 500 mm wide area with no horizontal offset is centred on x = 0, so its right edge
    // lies at 500 / 2 = 250.
    EXPECT_NEAR(emulator_->state().display_area.top_right.x, 250.0, 1e-3);
}

TEST_F(Configuration, NameIsWrittenAndRead) {
    start();
    ASSERT_EQ(irvos_set_device_name(device_, "Desk tracker"), IRVOS_ERROR_NO_ERROR);
    char name[IRVOS_DEVICE_NAME_SIZE] = {};
    ASSERT_EQ(irvos_get_device_name(device_, name), IRVOS_ERROR_NO_ERROR);
    EXPECT_STREQ(name, "Desk tracker");
    EXPECT_EQ(irvos_set_device_name(device_, nullptr), IRVOS_ERROR_INVALID_PARAMETER);
}

TEST_F(Configuration, PairFormListsEachFrequencyOnceAndSetsWholeHertz) {
    start();
    // A pair is the companion value, then the hertz. 60 occurs under companions 1 and 2, so it
    // must be listed once, in the place of its first occurrence.
    emulator_->update_state([](TrackerState& s) { s.frequency_pairs = {{1, 60}, {2, 60}, {3, 120}}; });
    Frequencies listed;
    ASSERT_EQ(irvos_enumerate_output_frequencies(device_, Frequencies::keep, &listed), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(listed.values, (std::vector<float>{60.0f, 120.0f}));

    // 90.7 asks for 90 Hz, which no pair offers; nothing is set.
    EXPECT_EQ(irvos_set_output_frequency(device_, 90.7f), IRVOS_ERROR_INVALID_PARAMETER);
    // A value beyond every whole number a pair can carry matches none either.
    EXPECT_EQ(irvos_set_output_frequency(device_, std::numeric_limits<float>::infinity()),
              IRVOS_ERROR_INVALID_PARAMETER);
    // Refusal must come before anything is sent. The NaN call below is covered by the later check
    // that exactly one 1660 request exists in the whole log.
    EXPECT_EQ(emulator_->log().count(1660), 0u);
    EXPECT_EQ(irvos_set_output_frequency(device_, std::numeric_limits<float>::quiet_NaN()),
              IRVOS_ERROR_INVALID_PARAMETER);

    // 120.9 is 120 Hz, sent with the pair's companion value.
    ASSERT_EQ(irvos_set_output_frequency(device_, 120.9f), IRVOS_ERROR_NO_ERROR) << log_.all();
    const std::vector<LogEntry> set = emulator_->log().requests(1660);
    ASSERT_EQ(set.size(), 1u);
    // The fraction is cut off, not rounded: 120.9 becomes 120, which matches the pair {3, 120},
    // and both numbers go out in that order.
    EXPECT_EQ(set[0].numbers, (std::vector<double>{3, 120}));
    float frequency = 0;
    ASSERT_EQ(irvos_get_output_frequency(device_, &frequency), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(frequency, 120.0f);
}

TEST_F(Configuration, PairFormHandsOutTwentyFrequenciesAtMost) {
    start();
    emulator_->update_state([](TrackerState& s) {
        s.frequency_pairs.clear();
        // The pairs run from 10 to 250 Hz. The first twenty are kept in the tracker's order, so
        // the last one handed out is 10 * 20 = 200, and the surplus is no error.
        for (uint32_t i = 1; i <= 25; ++i) s.frequency_pairs.push_back({i, 10 * i});
    });
    Frequencies listed;
    ASSERT_EQ(irvos_enumerate_output_frequencies(device_, Frequencies::keep, &listed), IRVOS_ERROR_NO_ERROR);
    ASSERT_EQ(listed.values.size(), 20u);
    EXPECT_EQ(listed.values.front(), 10.0f);
    EXPECT_EQ(listed.values.back(), 200.0f);
}

TEST_F(Configuration, FloatFormOnOlderTrackers) {
    start(0x10005);
    Frequencies listed;
    ASSERT_EQ(irvos_enumerate_output_frequencies(device_, Frequencies::keep, &listed), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(listed.values, emulator_->state().output_frequencies);
    ASSERT_EQ(irvos_set_output_frequency(device_, 60.0f), IRVOS_ERROR_NO_ERROR) << log_.all();
    // The set request goes out as 1620, and the absence of 1670 shows that the earlier enumeration
    // did not try the pair list first.
    EXPECT_EQ(emulator_->log().count(1620), 1u);
    EXPECT_EQ(emulator_->log().count(1670), 0u);
    float frequency = 0;
    ASSERT_EQ(irvos_get_output_frequency(device_, &frequency), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(frequency, 60.0f);
}

TEST_F(Configuration, AFailedPairListStillHandsOutWhatCameAndIsReported) {
    start();
    OperationFault silent;
    // The single list request stays unanswered, so no frequency arrives before the failure and the
    // list must be empty.
    silent.no_answer = true;
    silent.times = 1;
    emulator_->set_fault(1670, silent);
    Frequencies listed;
    EXPECT_EQ(irvos_enumerate_output_frequencies(device_, Frequencies::keep, &listed), IRVOS_ERROR_CONNECTION_FAILED);
    EXPECT_TRUE(listed.values.empty());
    EXPECT_NE(log_.all().find("irvos_enumerate_output_frequencies"), std::string::npos);
}

}  // namespace
}  // namespace irvos::testing
