// VeyraDevice::setDisplayArea on the tracker emulator: the area computed from the display's
// size and the tracker's mounting reaches the tracker, with its line in the system log.
#include <gtest/gtest.h>

#include <syslog.h>

#include <mutex>
#include <string>
#include <vector>

#include "kit/internal/system_log.h"
#include "kit/tests/kit_fixture.h"
#include "src/api/irvos_config.h"

namespace irvos::testing {
namespace {

std::mutex g_lines_mutex;
std::vector<std::pair<int, std::string>> g_lines;

class SetDisplayAreaTest : public KitTest {
protected:
    void SetUp() override {
        {
            // Each test starts with no lines, also when the whole program runs its tests in turn.
            std::lock_guard lock(g_lines_mutex);
            g_lines.clear();
        }
        kit::internal::set_system_log_sink([](int priority, const std::string& line) {
            std::lock_guard lock(g_lines_mutex);
            g_lines.emplace_back(priority, line);
        });
    }
    void TearDown() override {
        KitTest::TearDown();
        kit::internal::set_system_log_sink(nullptr);
    }
    static std::vector<std::pair<int, std::string>> lines() {
        std::lock_guard lock(g_lines_mutex);
        return g_lines;
    }
};

TEST_F(SetDisplayAreaTest, TheComputedAreaIsWrittenAfterItsLogLine) {
    open_device();
    device_->setDisplayArea(527.0F, 296.5F, 0.0F);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0].first, LOG_NOTICE);
    EXPECT_EQ(lines()[0].second, "Setting display area for 527.0, 296.5 and offset 0.0");

    // What the function interface computes from the same numbers and the tracker's mounting.
    irvos_geometry_mounting_t mounting{};
    ASSERT_EQ(irvos_get_geometry_mounting(device_->context(), &mounting), IRVOS_ERROR_NO_ERROR);
    irvos_display_area_t expected{};
    ASSERT_EQ(irvos_calculate_display_area_basic(api_->context(), 527.0F, 296.5F, 0.0F, &mounting, &expected),
              IRVOS_ERROR_NO_ERROR);
    const DisplayArea written = emulator_->state().display_area;
    EXPECT_NEAR(written.top_left.x, expected.top_left_mm_xyz[0], 0.01);
    EXPECT_NEAR(written.top_right.y, expected.top_right_mm_xyz[1], 0.01);
    EXPECT_NEAR(written.bottom_left.z, expected.bottom_left_mm_xyz[2], 0.01);
}

TEST_F(SetDisplayAreaTest, AMountingThatCannotBeReadThrowsBeforeAnythingIsLogged) {
    open_device();
    const DisplayArea before = emulator_->state().display_area;
    OperationFault refuse;
    refuse.status = 0x20000500;  // unknown operation
    emulator_->set_fault(2110, refuse);
    try {
        device_->setDisplayArea(527.0F, 296.0F, 10.0F);
        FAIL() << "no error";
    } catch (const VeyraError& error) {
        EXPECT_NE(error, VeyraError(VeyraError::noError));
    }
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(emulator_->state().display_area, before);
}

}  // namespace
}  // namespace irvos::testing
