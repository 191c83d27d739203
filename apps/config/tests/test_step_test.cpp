// The test step: targets, the gaze dot and the step's buttons, on a recording tracker.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QImage>
#include <QTest>
#include <vector>

#include "apps/config/palette.h"
#include "apps/config/test_eye_tracking.h"
#include "apps/config/tests/app_fixture.h"
#include "apps/config/tests/recording_device.h"
#include "apps/qt_support/testing/event_wait.h"
#include "apps/qt_support/testing/manual_clock.h"
#include "apps/qt_support/testing/manual_frame_clock.h"
#include "apps/qt_support/testing/screenshots.h"
#include "apps/qt_support/testing/test_screens.h"

namespace irvos::config::testing {
namespace {

using irvos::qt::testing::kMainScreenFrame;
using irvos::qt::testing::processEventsUntil;
using irvos::qt::testing::processPendingEvents;

// Compared exactly with grabbed pixels, so it matches only where the dot is drawn at full opacity,
// not where it is blended with the background.
const QColor kGaze = Palette::fromNetHex(0x00BEFF);

// Joins the controller to a recording device, fake clocks and a host window the size of the main
// screen. Samples sent through device_ reach the view by way of the GUI thread's event queue, so
// tests have to process events before looking at the result.
class TestStepTest : public AppTest {
protected:
    TestStepTest() {
        // The view covers the main screen, as in the full-screen window.
        host_.setGeometry(kMainScreenFrame);
        auto* layout = new QHBoxLayout(&host_);
        // Without margins the view is exactly 1280 x 800, which the pixel positions in the tests
        // rely on.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(controller_.view());
        host_.show();
        processPendingEvents();
    }
    // Hiding the host also hides the step's view, which ends its gaze registration while the
    // controller and device still exist.
    ~TestStepTest() override { host_.hide(); }

    void run() {
        // Collects the wave count of each request, so a test can check both how many requests came
        // and what they asked for.
        controller_.run([this](int waves) { recalibrations_.push_back(waves); });
    }
    TestEyeTracking& view() const { return *controller_.testEyeTracking(); }
    QImage frame() const { return view().grab().toImage(); }
    // Sends a gaze sample and waits until it reached the GUI thread.
    void gaze(float x, float y) {
        // A copy, to compare with after the sample has been handled. The wait ends when position
        // or opacity changes, so a sample must be valid and differ from the current dot; otherwise
        // it runs until the time limit.
        const PointWithOpacity before = view().points()[0];
        device_->gaze(x, y);
        processEventsUntil([&] {
            const PointWithOpacity now = view().points()[0];
            return now.x != before.x || now.y != before.y || now.alpha != before.alpha;
        });
    }

    std::shared_ptr<RecordingDevice> device_ = std::make_shared<RecordingDevice>();
    irvos::qt::testing::ManualClock clock_;
    irvos::qt::testing::ManualFrameClock frames_;
    // Built from the device and the two clocks, so these must stay declared above it.
    TestEyeTrackingController controller_{device_, clock_, frames_};
    std::vector<int> recalibrations_;
    QWidget host_;
};

TEST_F(TestStepTest, OnlyTheTargetsShowBeforeTheFirstValidPoint) {
    run();
    EXPECT_EQ(view().points()[0].alpha, 0);
    const QImage image = frame();
    EXPECT_EQ(image.pixelColor(640, 400), Qt::white);  // the middle target's centre dot
    int gazeColoured = 0;
    // A step of four pixels in both directions keeps the scan short and still hits whatever covers
    // a 4 x 4 block.
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            gazeColoured += image.pixelColor(x, y) == kGaze ? 1 : 0;
        }
    }
    EXPECT_EQ(gazeColoured, 0);
    irvos::qt::testing::saveScreenshot(host_, "test-step-targets");
}

TEST_F(TestStepTest, TheDotFollowsValidPointsOnTheScreen) {
    run();
    // Differs from the starting point in y and opacity, so the wait in gaze() can end even though
    // x stays 0.
    gaze(0, 0);
    EXPECT_DOUBLE_EQ(view().points()[0].x, 0);
    EXPECT_DOUBLE_EQ(view().points()[0].y, 800);  // the top left, y upward
    gaze(1, 1);
    EXPECT_DOUBLE_EQ(view().points()[0].x, 1280);
    EXPECT_DOUBLE_EQ(view().points()[0].y, 0);  // the bottom right
    gaze(0.25f, 0.75f);
    EXPECT_EQ(view().oldestPointIndex(), 0u);
    EXPECT_EQ(view().points()[0].alpha, 1.0);
    // Pixels count y downward: the sample's 0.75 × 800 is row 600, while points() holds 800 − 600
    // = 200 for the same spot.
    EXPECT_EQ(frame().pixelColor(320, 600), kGaze);
    irvos::qt::testing::saveScreenshot(host_, "test-step-gaze");

    // Invalid samples leave the dot where it is.
    device_->gaze(0.9f, 0.1f, false);
    device_->gaze(0.5f, 0.5f, false);
    gaze(0.75f, 0.25f);  // a valid one after them, to know they were handled
    EXPECT_DOUBLE_EQ(view().points()[0].x, 960);
    EXPECT_DOUBLE_EQ(view().points()[0].y, 600);
}

TEST_F(TestStepTest, APointOfOpacityOneHundredthIsNotDrawn) {
    // Points are given in view coordinates with y upward. On a view 800 high, y = 400 is row 400
    // either way, so the pixel checked is the point's own.
    view().setPointsForTesting({PointWithOpacity{320, 400, 0.01}});
    EXPECT_NE(frame().pixelColor(320, 400), kGaze);
    view().setPointsForTesting({PointWithOpacity{320, 400, 1.0}});
    EXPECT_EQ(frame().pixelColor(320, 400), kGaze);
}

TEST_F(TestStepTest, ResizingRebuildsTheTargetsOnce) {
    // Taken as a starting value, since showing the host has already built the targets; only the
    // increase counts.
    const int builds = view().layerBuilds();
    host_.resize(1000, 600);
    processPendingEvents();
    EXPECT_EQ(view().layerBuilds(), builds + 1);
    // Nine rings of 0.15 H, the middle one centred.
    const QRectF rings = view().ringPath().boundingRect();
    // The outer ring centres lie at 15% and 85% of the width and the radius is 0.075 of the
    // height. At 1000 x 600 that gives 150 − 45 = 105 on the left, 850 + 45 = 895 on the right and
    // 120 − 45 = 75 at the top.
    EXPECT_NEAR(rings.left(), 0.15 * 1000 - 0.075 * 600, 1e-6);
    EXPECT_NEAR(rings.right(), 0.85 * 1000 + 0.075 * 600, 1e-6);
    EXPECT_NEAR(rings.top(), 0.2 * 600 - 0.075 * 600, 1e-6);
    // From the first dot's centre to the last is 700, plus one dot diameter of 0.008 × 600 = 4.8,
    // so 704.8.
    EXPECT_NEAR(view().dotPath().boundingRect().width(), 0.7 * 1000 + 0.008 * 600, 1e-6);
}

TEST_F(TestStepTest, RecalibratePassesThreeWaves) {
    // The single entry expected below also proves that this early call was not kept and delivered
    // later.
    controller_.recalibrate();  // no handler yet: nothing
    run();
    QTest::mouseClick(controller_.recalibrateButton(), Qt::LeftButton);
    EXPECT_EQ(recalibrations_, std::vector<int>{3});
    EXPECT_FALSE(terminationRequested());
}

TEST_F(TestStepTest, CloseEndsTheApplication) {
    run();
    QTest::mouseClick(controller_.closeButton(), Qt::LeftButton);
    EXPECT_TRUE(terminationRequested());
    // The button is disabled once used, so a second click cannot ask again.
    EXPECT_FALSE(controller_.closeButton()->isEnabled());
}

TEST_F(TestStepTest, HidingStopsGazeAndTicksUntilTheNextRun) {
    run();
    EXPECT_EQ(device_->gazeDelegates(), 1u);
    EXPECT_TRUE(controller_.running());
    // Hiding alone must undo the registration; no stop call is made. Showing the view is followed
    // by another run(), which is why two registrations are counted at the end.
    controller_.view()->hide();
    EXPECT_EQ(device_->gazeDelegates(), 0u);
    EXPECT_FALSE(controller_.running());
    controller_.view()->show();
    run();
    EXPECT_EQ(device_->gazeDelegates(), 1u);
    EXPECT_TRUE(controller_.running());
    EXPECT_EQ(device_->count("register gaze"), 2u);
}

TEST_F(TestStepTest, ARefusedRegistrationEndsTheApplication) {
    // Must be set before run(), which is where the registration is made.
    device_->answer("register gaze", {IRVOS_ERROR_CONNECTION_FAILED});
    run();
    EXPECT_EQ(alertMessages(), std::vector<std::string>{"Could not get data from device"});
    // Only this line of the application (a database write of an earlier test in the same
    // process may still be announced).
    EXPECT_EQ(log_.starting_with("Could not"), std::vector<std::string>{"Could not get data from device"});
    EXPECT_TRUE(terminationRequested());
}

}  // namespace
}  // namespace irvos::config::testing
