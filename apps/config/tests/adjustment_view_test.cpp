// The tracker edge adjustment view: the body width per model, set-up, marker moves and drags.
#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QImage>
#include <cstdlib>
#include <string>

#include "apps/config/palette.h"
#include "apps/config/tests/drag.h"
#include "apps/config/tracker_edge_adjustment_view.h"
#include "apps/qt_support/testing/event_wait.h"
#include "apps/qt_support/testing/screenshots.h"
#include "apps/qt_support/testing/test_screens.h"

namespace irvos::config::testing {
namespace {

using DragStatus = TrackerEdgeAdjustmentView::DragStatus;

// Builds the part of a tracker's specification that these tests set, with the display area marked
// writable. With the default generation and model and no guides, the body is as wide as `widthMm`,
// so a test can read the marker distance straight from its argument.
DeviceSpecification trackerDescribed(int guides, float widthMm, const std::string& generation = "Morv",
                                   const std::string& model = "MRV40") {
    DeviceSpecification described;
    described.deviceInfo.generation = generation;
    described.deviceInfo.model = model;
    described.geometryMounting.guides = guides;
    described.geometryMounting.width_mm = widthMm;
    described.displayAreaWritable = true;
    return described;
}

// The first four fields are the input. `body` is the expected tracker width in millimetres,
// `fraction` the share of the picture that sticks out past each marker, and `picture` the expected
// image name.
struct BodyCase {
    std::string generation;
    std::string model;
    int guides;
    float widthMm;
    float body;
    double fraction;
    const char* picture;
};

class BodyWidth : public ::testing::TestWithParam<BodyCase> {};

// The markers span the part of the picture left after taking the overflow off both sides, so the
// picture's width is span / (1 - 2 * fraction). For a mounting of 120 and a body of 160 the
// fraction is (160 - 120) / 160 / 2 = 0.125, and 120 / 0.75 gives 160 again.
TEST_P(BodyWidth, GivesTheBodyWidthOverflowAndPicture) {
    const BodyCase& c = GetParam();
    const DeviceSpecification described = trackerDescribed(c.guides, c.widthMm, c.generation, c.model);
    EXPECT_FLOAT_EQ(described.trackerWidth(), c.body);

    TrackerEdgeAdjustmentView view;  // no window: 1 point per millimetre
    view.resize(1000, 260);
    view.deviceSpecification = described;
    view.setup();
    EXPECT_EQ(view.imageName(), c.picture);
    EXPECT_DOUBLE_EQ(view.leftImageOverflowFraction(), c.fraction);
    EXPECT_DOUBLE_EQ(view.rightImageOverflowFraction(), c.fraction);
    const double span = view.rightX() - view.leftX();
    // One point of tolerance leaves room for a frame rounded to whole points, while the markers
    // keep their fractions.
    EXPECT_NEAR(view.imageFrame().width(), span / (1 - 2 * c.fraction), 1.0);
    EXPECT_NEAR(view.imageFrame().x(), view.leftX() - c.fraction * view.imageFrame().width(), 1.0);
    EXPECT_EQ(view.imageFrame().y(), 100);  // on top of the marker band
}

// The same mounting can give different bodies: "Morv_Beta_Base" with two guides has a body wider
// than its mounting under "Morv" but not under "Nexa". In these rows the picture follows the
// number of guides: none or one gives the small picture, two give the large one. The last row
// guards the division by the body width, where zero has to yield a fraction of 0.
INSTANTIATE_TEST_SUITE_P(
    Models, BodyWidth,
    ::testing::Values(BodyCase{"Morv", "MRV40", 0, 300, 300, 0, "Morv-Small"},
                      BodyCase{"Morv", "Morv_Beta_Base", 1, 300, 300, 0, "Morv-Small"},
                      BodyCase{"Morv", "Morv_Beta_Base", 2, 120, 160, 0.125, "MorvL-v2"},
                      BodyCase{"Morv", "MRV50", 2, 300, 332, (332.0f - 300.0f) / 332.0f * 0.5, "MorvL-v2"},
                      BodyCase{"Nexa", "Morv_Beta_Base", 2, 300, 300, 0, "MorvL-v2"},
                      // A body without width has no overflow.
                      BodyCase{"Nexa", "NX10", 2, 0, 0, 0, "MorvL-v2"}));

// The markers lie half the width to either side of the centre: 1000 / 2 = 500, then 500 - 150 =
// 350 and 500 + 150 = 650.
TEST(AdjustmentView, WithoutAWindowAPointIsAMillimetre) {
    TrackerEdgeAdjustmentView view;
    view.resize(1000, 260);
    view.deviceSpecification = trackerDescribed(0, 300);
    view.setup();
    EXPECT_DOUBLE_EQ(view.pointsPerMillimetre(), 1.0);
    ASSERT_TRUE(view.initialWidth());
    EXPECT_DOUBLE_EQ(*view.initialWidth(), 300);
    EXPECT_DOUBLE_EQ(view.leftX(), 350);
    EXPECT_DOUBLE_EQ(view.rightX(), 650);
    // Picture spans exactly marker to marker for the small model.
    EXPECT_EQ(view.imageFrame().x(), 350);
    EXPECT_EQ(view.imageFrame().width(), 300);
}

// The scale is the display's points over its millimetres: 1280 / 527 is about 2.43 points per
// millimetre, so 300 mm become about 729 points, centred on 640.
TEST(AdjustmentView, OnTheMainDisplayUsesItsMillimetres) {
    QWidget window;
    window.setGeometry(irvos::qt::testing::kMainScreenFrame);
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new TrackerEdgeAdjustmentView;
    view->setFixedHeight(260);
    layout->addWidget(view);
    window.show();
    // The window is shown and its events are handled before setup(), so that the view already has
    // its laid-out width and its screen when the markers are placed.
    irvos::qt::testing::processPendingEvents();
    view->deviceSpecification = trackerDescribed(0, 300);
    view->setup();
    EXPECT_DOUBLE_EQ(view->pointsPerMillimetre(), 1280.0 / 527.0);
    EXPECT_NEAR(view->rightX() - view->leftX(), 300 * 1280.0 / 527.0, 1e-9);
    EXPECT_DOUBLE_EQ((view->rightX() + view->leftX()) / 2, 640);
    irvos::qt::testing::saveScreenshot(window, "display-setup-markers");
}

TEST(AdjustmentView, ADisplayWithoutMillimetresCountsAPointAsAMillimetre) {
    // A display list that reports 0 mm leaves nothing to divide by, so the scale has to fall back
    // to 1.
    setenv("IRVOS_DISPLAYS", "id=1001,name=DP-1,width=1280,height=800,width_mm=0,height_mm=0", 1);
    TrackerEdgeAdjustmentView view;
    view.setGeometry(irvos::qt::testing::kMainScreenFrame);
    view.show();
    irvos::qt::testing::processPendingEvents();
    EXPECT_DOUBLE_EQ(view.pointsPerMillimetre(), 1.0);
    // The environment belongs to the whole process, so the shared display list is put back for the
    // tests that follow. The check above is an EXPECT, which lets this line run even when it
    // fails.
    setenv("IRVOS_DISPLAYS", irvos::qt::testing::kTestDisplayList, 1);
}

// The markers are centred in the width passed in, not in the view's own 1000 points: 800 / 2 =
// 400, and 100 to either side gives 300 and 500.
TEST(AdjustmentView, BeforeSetupMarkersAre200PointsApart) {
    TrackerEdgeAdjustmentView view;
    view.resize(1000, 260);
    view.setInitialXValues(800);
    EXPECT_DOUBLE_EQ(view.leftX(), 300);
    EXPECT_DOUBLE_EQ(view.rightX(), 500);
}

// A default specification has no width, so the span is 0 and both markers meet at 1000 / 2 = 500,
// with an empty picture between them.
TEST(AdjustmentView, AnAllZeroMountingPutsBothMarkersAtTheCentre) {
    TrackerEdgeAdjustmentView view;
    view.resize(1000, 260);
    DeviceSpecification described;
    view.deviceSpecification = described;
    view.setup();
    EXPECT_EQ(view.imageName(), "Morv-Small");
    EXPECT_DOUBLE_EQ(view.leftX(), 500);
    EXPECT_DOUBLE_EQ(view.rightX(), 500);
    EXPECT_EQ(view.imageFrame().width(), 0);
    EXPECT_EQ(view.imageFrame().height(), 0);
}

// The left marker stops at 0 and the right one at 998, two points short of the view's width of
// 1000.
TEST(AdjustmentView, SettersClampAtTheEdges) {
    TrackerEdgeAdjustmentView view;
    view.resize(1000, 260);
    view.setLeftX(-5);
    EXPECT_EQ(view.leftX(), 0);
    view.setRightX(1200);
    EXPECT_EQ(view.rightX(), 998);
    // A marker's frame is centred on its x, rounded up.
    view.deviceSpecification = trackerDescribed(0, 300);
    view.setup();
    view.setLeftX(100.5);
    // A frame 100 wide centred on 100.5 would start at 50.5, which is rounded up to 51. The marker
    // fills the lowest 100 of the view's 260 points, from row 160 down.
    EXPECT_EQ(view.leftKnob()->geometry(), QRect(51, 160, 100, 100));
}

// Each test starts from a fresh view with the markers 300 apart, and drags through real mouse
// events.
class Dragging : public ::testing::Test {
protected:
    Dragging() {
        view_.resize(1000, 260);
        view_.deviceSpecification = trackerDescribed(0, 300);
        view_.setup();  // markers at 350 and 650
    }
    // y in the marker band.
    void dragFrom(double from, double to) { drag(view_, from, to, 200); }

    TrackerEdgeAdjustmentView view_;
};

// The drags build on one another. With the right marker at 998, the left one dragged to 990 stops
// at 998 - 100 = 898. The right one then cannot go below 898 + 100 = 998, so it stays where it is.
TEST_F(Dragging, MarkersStopAtTheEdgesAndKeepTheirDistance) {
    dragFrom(350, -400);
    EXPECT_EQ(view_.leftX(), 0);
    dragFrom(650, 2000);
    EXPECT_EQ(view_.rightX(), 998);
    dragFrom(0, 990);
    EXPECT_EQ(view_.leftX(), 898);
    dragFrom(998, 0);
    EXPECT_EQ(view_.rightX(), 998);  // 100 past the left one: it cannot move left
    EXPECT_EQ(view_.dragStatus(), DragStatus::none);
    // The picture follows the markers.
    EXPECT_EQ(view_.imageFrame().x(), 898);
    EXPECT_EQ(view_.imageFrame().width(), 100);
}

TEST_F(Dragging, TheRightEdgeWinsOverTheDistance) {
    // The setter does not keep the distance: it puts the left marker past the right one, which
    // stays at 650.
    view_.setLeftX(950);
    dragFrom(650, 700);  // the drag limits the right marker to 950 + 100, the edge to 998
    EXPECT_EQ(view_.rightX(), 998);
}

TEST_F(Dragging, TheLeftEdgeWinsOverTheDistance) {
    // With the right marker at 40, the distance would allow the left one at most 40 - 100 = -60.
    // The edge is applied after that and gives 0.
    view_.moveRightKnob(40);
    dragFrom(350, 360);
    EXPECT_EQ(view_.leftX(), 0);
}

TEST_F(Dragging, APressFiftyPointsAwayGrabsNothing) {
    // 400 is exactly 50 from the left marker at 350, which is already out of reach. With nothing
    // grabbed, the move that follows must leave both markers alone.
    sendMouse(view_, QEvent::MouseButtonPress, 400, 200, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(view_.dragStatus(), DragStatus::none);
    sendMouse(view_, QEvent::MouseMove, 500, 200, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(view_.leftX(), 350);
    EXPECT_EQ(view_.rightX(), 650);
    sendMouse(view_, QEvent::MouseButtonRelease, 500, 200, Qt::LeftButton, Qt::NoButton);
}

// The press at 420 is 20 away from both markers, so neither is nearer and the order of the choice
// decides. Releasing the button ends the drag.
TEST_F(Dragging, TheLeftMarkerWinsWhenBothAreInReach) {
    view_.setLeftX(400);
    view_.moveRightKnob(440);
    sendMouse(view_, QEvent::MouseButtonPress, 420, 200, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(view_.dragStatus(), DragStatus::leftMarker);
    sendMouse(view_, QEvent::MouseButtonRelease, 420, 200, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(view_.dragStatus(), DragStatus::none);
}

TEST(AdjustmentView, DrawsTheBackgroundAndDashedMarkers) {
    TrackerEdgeAdjustmentView view;
    view.resize(1000, 260);
    view.deviceSpecification = trackerDescribed(2, 300, "Morv", "MRV50");
    view.setup();
    const QImage image = view.grab().toImage();
    EXPECT_EQ(image.pixelColor(5, 5), Palette::backgroundColor());
    // The marker's line: 4 points on, 4 off, down the band at the marker's x.
    const int x = static_cast<int>(view.leftX());
    // The band has 100 rows and half of each dash period of 8 is drawn, so about 50 rows should
    // match. The bounds of 30 and 70 tell dashes from a solid or absent line without depending on
    // where the pattern starts or on blended dash ends.
    int on = 0;
    for (int y = 160; y < 260; ++y) {
        on += image.pixelColor(x, y) == Palette::whitishColor() ? 1 : 0;
    }
    EXPECT_GT(on, 30);
    EXPECT_LT(on, 70);
    // A triangle left of the line, at mid-height.
    EXPECT_EQ(image.pixelColor(x - 15, 210), Palette::whitishColor());
    irvos::qt::testing::saveScreenshot(view, "display-setup-adjustment-view");
}

}  // namespace
}  // namespace irvos::config::testing
