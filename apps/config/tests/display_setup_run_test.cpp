// The display-setup flow ("-S") on the emulated tracker, in process: the user drags both
// markers and presses Return; the display is stored and its area written to the tracker.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>
#include <chrono>
#include <sqlite3.h>

#include "apps/config/display_setup_controller.h"
#include "apps/config/tests/config_fixture.h"
#include "apps/config/tests/drag.h"
#include "apps/qt_support/testing/event_wait.h"
#include "apps/qt_support/testing/screenshots.h"
#include "src/api/irvos_api.h"

namespace irvos::config::testing {
namespace {

constexpr double kPointsPerMm = 1280.0 / 527.0;  // the main display

class DisplaySetupRunTest : public ConfigTest {
protected:
    DisplaySetupRunTest() { realDisplaySetup_ = true; }

    DisplaySetupController& step() const { return *steps_->realDisplaySetup; }
    TrackerEdgeAdjustmentView& markers() const { return *step().adjustmentView(); }

    // Launches `flow` and waits until the step runs full screen on the main display.
    void launchSetup(const std::string& flow = "-S") {
        launch(withUrl(flow));
        ASSERT_TRUE(advanceUntil([this] { return !started().empty() && markers().width() == 1280; }));
    }

    // What the tracker gets for a display of `width` x `height` mm with the tracker `offset`
    // mm right of its centre, mounted as the emulator's tracker is.
    irvos_display_area_t expectedArea(float width, float height, float offset) const {
        irvos_api_t* api = nullptr;
        EXPECT_EQ(irvos_api_create(&api, nullptr, nullptr), IRVOS_ERROR_NO_ERROR);
        const auto& g = tracker_->state().geometry;
        auto f = [](double v) { return static_cast<float>(v); };
        irvos_geometry_mounting_t mounting{
            static_cast<std::int32_t>(g.guides),
            g.width_mm,
            g.angle_deg,
            {f(g.external_offset_mm.x), f(g.external_offset_mm.y), f(g.external_offset_mm.z)},
            {f(g.internal_offset_mm.x), f(g.internal_offset_mm.y), f(g.internal_offset_mm.z)}};
        irvos_display_area_t area{};
        EXPECT_EQ(irvos_calculate_display_area_basic(api, width, height, offset, &mounting, &area),
                  IRVOS_ERROR_NO_ERROR);
        irvos_api_destroy(api);
        return area;
    }
};

TEST_F(DisplaySetupRunTest, TheMarkedTrackerIsStoredAndWritten) {
    startTracker();
    launchSetup();
    // The emulated tracker is 510 mm wide: its markers start that far apart, centred.
    EXPECT_NEAR(markers().rightX() - markers().leftX(), 510 * kPointsPerMm, 1e-3);
    irvos::qt::testing::saveScreenshot(*window_, "config-display-setup");

    const double left = markers().leftX();
    const double right = markers().rightX();
    // 30 points wider (12.4 mm more than the tracker's width: too little to correct), and
    // moved left.
    drag(markers(), left, left - 18, 200);
    drag(markers(), right, right + 12, 200);
    ASSERT_DOUBLE_EQ(markers().leftX(), left - 18);
    ASSERT_DOUBLE_EQ(markers().rightX(), right + 12);
    irvos::qt::testing::saveScreenshot(*window_, "config-display-setup-dragged");

    QTest::keyClick(step().view(), Qt::Key_Return);
    // The row is stored off the GUI thread, in real time.
    ASSERT_TRUE(irvos::qt::testing::processEventsUntil([] { return terminationRequested(); }));

    const double k = 527.0 / 1280.0;
    const float offset = static_cast<float>(((markers().leftX() + markers().rightX()) / 2 - 640) * k);
    const auto row = database()->getSelectedDisplayFor(kSerial);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->id(), kMainDisplay);
    EXPECT_EQ(row->width(), 527);
    EXPECT_EQ(row->height(), 296);
    EXPECT_FLOAT_EQ(static_cast<float>(row->offsetX()), offset);
    EXPECT_LT(offset, 0);  // the tracker's middle moved left

    const irvos_display_area_t expected = expectedArea(527.0f, 296.0f, offset);
    const auto written = tracker_->state().display_area;
    EXPECT_NEAR(written.top_left.x, expected.top_left_mm_xyz[0], 1e-3);
    EXPECT_NEAR(written.top_right.x, expected.top_right_mm_xyz[0], 1e-3);
    EXPECT_NEAR(written.bottom_left.y, expected.bottom_left_mm_xyz[1], 1e-3);
    EXPECT_NEAR(written.bottom_left.z, expected.bottom_left_mm_xyz[2], 1e-3);
    EXPECT_EQ(step().activeDisplayId(), kMainDisplay);
    EXPECT_EQ(exitStatus(), 0);
}

TEST_F(DisplaySetupRunTest, ATrackerWithoutDisplayAreaIsNotWritten) {
    startTracker();
    tracker_->update_state([](irvos::testing::TrackerState& s) {
        s.display_area_writable = 0;
        s.capabilities[0] = "false";
    });
    const auto before = tracker_->state().display_area;
    launchSetup();
    EXPECT_TRUE(markers().isHidden());
    QTest::keyClick(step().view(), Qt::Key_Return);
    // The row is stored off the GUI thread, in real time.
    ASSERT_TRUE(irvos::qt::testing::processEventsUntil([] { return terminationRequested(); }));
    const auto row = database()->getSelectedDisplayFor(kSerial);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->width(), 527);
    EXPECT_EQ(row->height(), 296);
    EXPECT_EQ(row->offsetX(), 0);
    EXPECT_EQ(tracker_->state().display_area, before);
}

// The guest flow: the display is accepted with "Done", and "Move right" is clicked at once,
// while the database is quick or still busy storing the row (another program holds its write
// lock). The choice stands: the row, the tracker's area and the calibration all name the
// accepted display.
TEST_F(DisplaySetupRunTest, AMoveAfterDoneIsRefusedAndTheCalibrationIsFiledUnderTheStoredDisplay) {
    const Stored guest{"Guest", 0};
    startTracker();
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "busy database" : "quick database");
        closeController();
        execute("DELETE FROM EyeTrackersDisplays; DELETE FROM Calibrations;");
        resetTerminationForTesting();
        launchSetup("-G");
        ASSERT_EQ(started(), std::vector<std::string>{"display setup"});
        ASSERT_FALSE(step().moveRightButton()->isHidden());

        sqlite3* other = nullptr;
        if (busy) {
            ASSERT_EQ(sqlite3_open(folder_.database().c_str(), &other), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        QTest::mouseClick(step().closeButton(), Qt::LeftButton);
        ASSERT_TRUE(step().accepted());
        // Taken: the buttons are off and the step says that the display is being saved.
        EXPECT_FALSE(step().closeButton()->isEnabled());
        EXPECT_FALSE(step().moveLeftButton()->isEnabled());
        EXPECT_FALSE(step().moveRightButton()->isEnabled());
        EXPECT_EQ(step().hint().toStdString(), DisplaySetupController::kStoringDisplay);
        if (busy) {
            EXPECT_TRUE(step().storing());
            irvos::qt::testing::saveScreenshot(*window_, "config-display-setup-storing");
        }
        QTest::mouseClick(step().moveRightButton(), Qt::LeftButton);
        step().moveSelectionRight();
        EXPECT_EQ(step().selectedDisplay()->id, kMainDisplay);

        if (other != nullptr) {
            ASSERT_EQ(sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(other);
        }
        // The row is stored off the GUI thread, in real time.
        ASSERT_TRUE(irvos::qt::testing::processEventsUntil([this] { return !step().storing(); }));
        playThrough(1);
        EXPECT_EQ(started(), (std::vector<std::string>{"display setup", "position guide", "calibration 2"}));
        EXPECT_TRUE(terminationRequested());
        EXPECT_EQ(exitStatus(), 0);

        const auto row = database()->getSelectedDisplayFor(kSerial);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->id(), kMainDisplay);
        EXPECT_EQ(row->width(), 527);
        EXPECT_EQ(calibrationFor(guest, kMainDisplay), calibrationBlob());
        EXPECT_EQ(calibrationFor(guest, kSecondDisplay), std::nullopt);
    }
}

// Another program holds the database's lock for longer than the busy timeout (5 s): the row
// is refused once, after one timeout, not one for each statement that met the lock.
TEST_F(DisplaySetupRunTest, ADatabaseLockedThroughoutRefusesTheRowAfterOneBusyTimeout) {
    startTracker();
    const auto before = tracker_->state().display_area;
    launchSetup();
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(folder_.database().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto start = std::chrono::steady_clock::now();
    QTest::keyClick(step().view(), Qt::Key_Return);
    ASSERT_TRUE(irvos::qt::testing::processEventsUntil([] { return terminationRequested(); }));
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);

    EXPECT_EQ(alertMessages(), std::vector<std::string>{DisplaySetupController::kDisplayNotStored});
    EXPECT_EQ(log_.starting_with("Error running database command: "),
              std::vector<std::string>{"Error running database command: database is locked"});
    EXPECT_GE(waited, std::chrono::seconds(5));
    EXPECT_LT(waited, std::chrono::seconds(10));  // a second wait would end at 10 s at the earliest
    EXPECT_EQ(exitStatus(), 1);
    EXPECT_FALSE(database()->getSelectedDisplayFor(kSerial));
    EXPECT_EQ(tracker_->state().display_area, before);
}

}  // namespace
}  // namespace irvos::config::testing
