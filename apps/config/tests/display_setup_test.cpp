// The display-setup step on a made-up tracker and display list: preselection, moves between
// displays, the measurement on accept and its failures.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <sqlite3.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "apps/config/display_setup_controller.h"
#include "apps/config/tests/app_fixture.h"
#include "apps/qt_support/testing/event_wait.h"
#include "apps/qt_support/testing/manual_clock.h"
#include "apps/qt_support/testing/manual_frame_clock.h"
#include "apps/qt_support/testing/screenshots.h"
#include "apps/qt_support/testing/test_screens.h"

namespace irvos::config::testing {
namespace {

// Shared by the fake tracker and the stored rows: a row saved under another serial number would
// not be found by stored().
constexpr char kSerial[] = "MRV40-000000777";
// Searched for in standard output to tell whether accepting corrected the display's size.
constexpr char kCorrectionLine[] = "There is a significant difference between measured and actual eye tracker width";

// A tracker that answers as configured and records the display areas written to it.
class FakeSetupDevice : public DisplaySetupDevice {
public:
    FakeSetupDevice() { info_.serialNumber = kSerial; }
    const VeyraDeviceInfo& info() const override { return info_; }
    // Fills in the answer even when the configured result is an error, so only the returned code
    // tells a caller whether to use it.
    irvos_error_t displayAreaWritable(bool* writable) override {
        ++capabilityQueries;
        *writable = writable_;
        return capabilityResult;
    }
    irvos_error_t geometryMounting(irvos_geometry_mounting_t* mounting) override {
        ++mountingReads;
        *mounting = mounting_;
        return mountingResult;
    }
    // A failing write throws before anything is recorded, so written lists only the areas that
    // were taken.
    void setDisplayArea(float width, float height, float offsetX) override {
        if (failWrite) {
            throw VeyraError(VeyraError::connectionFailed);
        }
        written.push_back({width, height, offsetX});
    }

    struct Area {
        float width, height, offsetX;
    };
    VeyraDeviceInfo info_;
    bool writable_ = true;
    // The 200 is the tracker's width in mm. The expected marker distances below are this width
    // times the display's points per mm.
    irvos_geometry_mounting_t mounting_{0, 200.0f, 0, {0, 0, 0}, {0, 0, 0}};
    irvos_error_t capabilityResult = IRVOS_ERROR_NO_ERROR;
    irvos_error_t mountingResult = IRVOS_ERROR_NO_ERROR;
    bool failWrite = false;
    int capabilityQueries = 0;
    int mountingReads = 0;
    std::vector<Area> written;
};

// Keeps the ids in order, so a test sees both where the window went and that a refused move did
// not touch it.
class RecordingWindow : public WindowProtocol {
public:
    void moveToDisplay(const DisplayInfo& display) override { moves.push_back(display.id); }
    std::vector<std::int64_t> moves;
};

class DisplaySetupTest : public AppTest {
protected:
    // Takes down the host, which holds the controller's view in its layout, and then the
    // controller, while the objects passed to it still exist. The display list is an environment
    // variable shared by the whole process, so it is put back for the next test.
    ~DisplaySetupTest() override {
        host_.reset();
        controller_.reset();
        setenv("IRVOS_DISPLAYS", irvos::qt::testing::kTestDisplayList, 1);
    }

    // The displays the step lists (the displays layer's setting).
    static void displays(const std::string& list) { setenv("IRVOS_DISPLAYS", list.c_str(), 1); }

    // Makes the step, shows its view `hostWidth` points wide (the selected display's width,
    // unless given) and runs it.
    void start(std::optional<int> hostWidth = std::nullopt) {
        // The display list and stored rows a test needs must be set up before this point, since
        // the step chooses its display and markers from them.
        controller_ = std::make_unique<DisplaySetupController>(device_, DisplayManager(), persistence_, window_, clock_,
                                                               frames_);
        QWidget* view = controller_->view();
        // Loading may have failed already, or there may be no display. Then no host is made and
        // run is not called, so host_ stays null and completions_ stays 0.
        if (terminationRequested()) {
            return;
        }
        host_ = std::make_unique<QWidget>();
        const auto selected = controller_->selectedDisplay();
        // The host is as wide as the selected display, so a marker position in the view is also a
        // position in points on that display.
        host_->resize(hostWidth.value_or(selected ? static_cast<int>(selected->bounds.width) : 1280), 700);
        auto* layout = new QHBoxLayout(host_.get());
        // Default margins would make the view narrower than the host and shift the marker
        // positions.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        host_->show();
        // Lets the show and resize events arrive, so the view has its size before the step runs.
        irvos::qt::testing::processPendingEvents();
        // Counting the calls shows a completion that comes twice as well as one that never comes.
        controller_->run([this] { ++completions_; });
    }

    // The database answers an accept on the GUI thread: waits for that.
    void waitForTheDatabase() {
        // Returns at once when nothing is being stored, so it may also follow an accept that was
        // ignored.
        EXPECT_TRUE(irvos::qt::testing::processEventsUntil([this] { return !controller_->storing(); }));
    }
    // For tests that look only at the outcome. Those that check the state in between, or a refusal
    // that never reaches the database, call the controller's accept directly.
    void accept() {
        controller_->accept();
        waitForTheDatabase();
    }

    TrackerEdgeAdjustmentView& markers() const { return *controller_->adjustmentView(); }
    // Positions are in points. The distance between the markers gives the measured tracker width,
    // and their middle gives its offset from the display's centre.
    void place(double left, double right) {
        markers().setLeftX(left);
        markers().moveRightKnob(right);
    }
    // Null when no row has been stored for the tracker, which the failure tests rely on.
    std::shared_ptr<const BasicDisplayArea> stored() const { return persistence_->getSelectedDisplayFor(kSerial); }

    // Declared before persistence_, which needs its path when it is built and is released before
    // the folder goes.
    irvos::common::testing::TempFolder folder_;
    std::shared_ptr<PersistenceManager> persistence_ = PersistenceManager::create(folder_.database());
    // Shared with the controller, so a test can change the answers before start() and read the
    // written areas afterwards.
    std::shared_ptr<FakeSetupDevice> device_ = std::make_shared<FakeSetupDevice>();
    RecordingWindow window_;
    irvos::qt::testing::ManualClock clock_;
    irvos::qt::testing::ManualFrameClock frames_;
    std::unique_ptr<DisplaySetupController> controller_;
    std::unique_ptr<QWidget> host_;
    int completions_ = 0;
};

// One measurement. Millimetres per point are mmWide / pointsWide, and the marker distance times
// that is the measured tracker width. When it differs from trackerMm by more than 20, the
// display's width and height are divided by measured / trackerMm.
struct AcceptCase {
    const char* name;
    double pointsWide;  // W
    double mmWide;      // Sw
    double mmHigh;      // Sh
    float trackerMm;    // width_mm
    double left, right;
    bool corrected;
    // Whole millimetres with the fraction dropped, not rounded: 297.98 is stored as 297 and 180.6
    // as 180.
    std::int64_t storedWidth, storedHeight;
    // Millimetres from the display's centre, positive to the right. Markers at 370 and 1270 have
    // their middle at 820, 100 points right of 720, which is about 22.9 mm.
    float offset;
};

// Names the case in a failure message instead of dumping the struct's bytes.
void PrintTo(const AcceptCase& c, std::ostream* out) { *out << c.name; }

class Accepting : public DisplaySetupTest, public ::testing::WithParamInterface<AcceptCase> {};

TEST_P(Accepting, StoresAndWritesTheMeasuredArea) {
    const AcceptCase& c = GetParam();
    displays("id=7,name=DP-1,width=" + std::to_string(c.pointsWide) + ",height=900,width_mm=" +
             std::to_string(c.mmWide) + ",height_mm=" + std::to_string(c.mmHigh));
    // Set before start(), because the step reads the mounting while it loads.
    device_->mounting_.width_mm = c.trackerMm;
    start();
    place(c.left, c.right);
    ::testing::internal::CaptureStdout();
    // Output is captured around the accept alone, so a correction line found there cannot come
    // from loading the step.
    accept();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find(kCorrectionLine) != std::string::npos, c.corrected) << out;

    EXPECT_EQ(completions_, 1);
    EXPECT_EQ(controller_->activeDisplayId(), 7);
    const auto row = stored();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->id(), 7);
    EXPECT_EQ(row->width(), c.storedWidth);
    EXPECT_EQ(row->height(), c.storedHeight);
    EXPECT_FLOAT_EQ(static_cast<float>(row->offsetX()), c.offset);
    ASSERT_EQ(device_->written.size(), 1u);
    // The cast drops any fraction, so this compares whole millimetres only; the exact floats are
    // checked in TheCorrectedAreaReachesTheTrackerExactly.
    EXPECT_EQ(static_cast<std::int64_t>(device_->written[0].width), c.storedWidth);
    EXPECT_EQ(static_cast<std::int64_t>(device_->written[0].height), c.storedHeight);
    EXPECT_FLOAT_EQ(device_->written[0].offsetX, c.offset);
}

// 1,440 points over 330 mm: k = 0.2291666; markers 900 points apart measure 206.25 mm.
INSTANTIATE_TEST_SUITE_P(
    Table, Accepting,
    ::testing::Values(AcceptCase{"centred", 1440, 330, 200, 200, 270, 1170, false, 330, 200, 0},
                      AcceptCase{"right_of_centre", 1440, 330, 200, 200, 370, 1270, false, 330, 200,
                                 static_cast<float>(100 * (330.0 / 1440.0))},
                      AcceptCase{"exactly_20", 1440, 330, 200, 186.25f, 270, 1170, false, 330, 200, 0},
                      // ratio 206.25 / 186.24: 330 / 1.10744 = 297.98, 200 / 1.10744 = 180.6
                      AcceptCase{"over_20", 1440, 330, 200, 186.24f, 270, 1170, true, 297, 180, 0},
                      // measured 400 for 320: ratio 1.25
                      AcceptCase{"ratio_1_25", 1200, 600, 340, 320, 200, 1000, true, 480, 272, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// 600 mm over 1,200 points is 0.5 mm per point, so markers 800 points apart measure 400 mm.
// Against 320 mm the ratio is 1.25, and 600 / 1.25 = 480 and 340 / 1.25 = 272 come out exactly, so
// the floats can be compared for equality.
TEST_F(DisplaySetupTest, TheCorrectedAreaReachesTheTrackerExactly) {
    displays("id=7,name=DP-1,width=1200,height=900,width_mm=600,height_mm=340");
    device_->mounting_.width_mm = 320;
    start();
    place(200, 1000);
    accept();
    ASSERT_EQ(device_->written.size(), 1u);
    EXPECT_EQ(device_->written[0].width, 480.0f);
    EXPECT_EQ(device_->written[0].height, 272.0f);
}

// With a width of zero in points or in mm there is no usable scale between the two, so no tracker
// width can be measured.
class Refusing : public DisplaySetupTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(Refusing, ADisplayWithoutAWidthIsRefused) {
    displays(GetParam());
    // The host gets a width of its own, since one of the displays is 0 points wide.
    start(1000);
    controller_->accept();
    EXPECT_EQ(alertMessages(), std::vector<std::string>{DisplaySetupController::kUnknownDisplaySize});
    EXPECT_FALSE(controller_->accepted());
    EXPECT_FALSE(controller_->activeDisplayId());
    EXPECT_FALSE(stored());
    EXPECT_TRUE(device_->written.empty());
    EXPECT_EQ(completions_, 0);
    // A refusal is not the end: the alert is shown, nothing is stored or written, and the step
    // stays open.
    EXPECT_FALSE(terminationRequested());
}

INSTANTIATE_TEST_SUITE_P(Displays, Refusing,
                         ::testing::Values("id=7,width=0,height=900,width_mm=330,height_mm=200",
                                           "id=7,width=1440,height=900,width_mm=0,height_mm=200"));

TEST_F(DisplaySetupTest, ASecondAcceptChangesNothing) {
    start();
    QTest::mouseClick(controller_->closeButton(), Qt::LeftButton);
    waitForTheDatabase();
    ASSERT_EQ(completions_, 1);
    // The middle is now 255, which is 385 points left of the centre. Had the second accept
    // counted, the stored offset would be about -158.5 mm instead of 0.
    place(10, 500);
    QTest::keyClick(controller_->view(), Qt::Key_Space);
    waitForTheDatabase();
    EXPECT_EQ(completions_, 1);
    EXPECT_EQ(device_->written.size(), 1u);
    EXPECT_EQ(stored()->offsetX(), 0);
}

class Keys : public DisplaySetupTest, public ::testing::WithParamInterface<std::pair<Qt::Key, Qt::KeyboardModifiers>> {};

TEST_P(Keys, AcceptTheDisplay) {
    start();
    // Other keys come first, to show that they neither accept the display nor change the
    // selection.
    QTest::keyClick(controller_->view(), Qt::Key_Left);
    QTest::keyClick(controller_->view(), Qt::Key_A);
    EXPECT_EQ(completions_, 0);
    EXPECT_EQ(controller_->selectedDisplay()->id, irvos::qt::testing::kMainDisplayId);
    QTest::keyClick(controller_->view(), GetParam().first, GetParam().second);
    waitForTheDatabase();
    EXPECT_EQ(completions_, 1);
}

// Enter on the keypad arrives with the keypad modifier, so the step must not insist on a key
// without modifiers.
INSTANTIATE_TEST_SUITE_P(SpaceReturnEnter, Keys,
                         ::testing::Values(std::pair{Qt::Key_Space, Qt::KeyboardModifiers(Qt::NoModifier)},
                                           std::pair{Qt::Key_Return, Qt::KeyboardModifiers(Qt::NoModifier)},
                                           std::pair{Qt::Key_Enter, Qt::KeyboardModifiers(Qt::KeypadModifier)}));

TEST_F(DisplaySetupTest, OneDisplayHidesBothMoveButtons) {
    displays("id=7,name=DP-1,width=1280,height=800,width_mm=527,height_mm=296");
    start();
    EXPECT_TRUE(controller_->moveLeftButton()->isHidden());
    EXPECT_TRUE(controller_->moveRightButton()->isHidden());
    controller_->moveSelectionLeft();
    controller_->moveSelectionRight();
    // The single entry comes from start(); the two calls above moved nothing, although they went
    // past the hidden buttons.
    EXPECT_EQ(window_.moves, std::vector<std::int64_t>{7});
}

TEST_F(DisplaySetupTest, MovesFollowTheDisplaysFromLeftToRight) {
    // Listed C, A, B; B is the main display.
    displays("id=3,name=C,x=2560,width=1280,height=800,width_mm=500,height_mm=300;"
             "id=1,name=A,x=0,width=1280,height=800,width_mm=500,height_mm=300;"
             "id=2,name=B,x=1280,width=1000,height=800,width_mm=500,height_mm=300,primary");
    // From left to right the order is A, B, C (ids 1, 2, 3), whatever the order of the list. The
    // step starts on B, which has a neighbour on each side.
    start();
    EXPECT_EQ(controller_->selectedDisplay()->id, 2);
    EXPECT_FALSE(controller_->moveLeftButton()->isHidden());
    EXPECT_FALSE(controller_->moveRightButton()->isHidden());

    // A is 1,280 points wide and B only 1,000, so a marker middle of 640 after this move cannot be
    // left over from B, whose centre is 500.
    QTest::mouseClick(controller_->moveLeftButton(), Qt::LeftButton);
    EXPECT_EQ(controller_->selectedDisplay()->id, 1);
    EXPECT_TRUE(controller_->moveLeftButton()->isHidden());
    EXPECT_FALSE(controller_->moveRightButton()->isHidden());
    // The markers are placed for the new display's width.
    EXPECT_DOUBLE_EQ((markers().leftX() + markers().rightX()) / 2, 640);

    controller_->moveSelectionLeft();  // at the end: nothing
    controller_->moveSelectionRight();
    EXPECT_EQ(controller_->selectedDisplay()->id, 2);
    EXPECT_FALSE(controller_->moveLeftButton()->isHidden());
    EXPECT_FALSE(controller_->moveRightButton()->isHidden());
    // One entry for the start and one for each move that happened; the attempt past the left end
    // left none.
    EXPECT_EQ(window_.moves, (std::vector<std::int64_t>{2, 1, 2}));
    EXPECT_FALSE(controller_->activeDisplayId());  // moves choose nothing
}

// Both displays start at x = 0, so y decides: B at 0 comes before A at 800, though A is listed
// first and is the main display. From A there is therefore only a way left.
TEST_F(DisplaySetupTest, EqualOriginsSortTheUpperDisplayFirst) {
    displays("id=1,name=A,x=0,y=800,width=1280,height=800,width_mm=500,height_mm=300,primary;"
             "id=2,name=B,x=0,y=0,width=1280,height=800,width_mm=500,height_mm=300");
    start();
    EXPECT_FALSE(controller_->moveLeftButton()->isHidden());
    EXPECT_TRUE(controller_->moveRightButton()->isHidden());
    controller_->moveSelectionLeft();
    EXPECT_EQ(controller_->selectedDisplay()->id, 2);
}

TEST_F(DisplaySetupTest, NothingStoredSelectsTheMainDisplayWithDefaultMarkers) {
    start();
    EXPECT_EQ(controller_->selectedDisplay()->id, irvos::qt::testing::kMainDisplayId);
    EXPECT_FALSE(controller_->activeDisplayId());
    EXPECT_EQ(window_.moves, std::vector<std::int64_t>{irvos::qt::testing::kMainDisplayId});
    // The 200 mm tracker spans 200 * 1280 / 527, about 485.8 points, centred on 640.
    const double ppm = 1280.0 / 527.0;
    EXPECT_NEAR(markers().rightX() - markers().leftX(), 200 * ppm, 1e-9);
    EXPECT_DOUBLE_EQ((markers().leftX() + markers().rightX()) / 2, 640);
    irvos::qt::testing::saveScreenshot(*host_, "display-setup");
}

TEST_F(DisplaySetupTest, AStoredConnectedDisplayGetsItsMarkersBack) {
    // The size stored here, 376 x 301 mm, is what turns the offset back into points below.
    persistence_->setSelectedDisplayForTracker(kSerial, irvos::qt::testing::kSecondDisplayId, 376, 301, 10.0f);
    start();
    EXPECT_EQ(controller_->selectedDisplay()->id, irvos::qt::testing::kSecondDisplayId);
    EXPECT_EQ(controller_->activeDisplayId(), irvos::qt::testing::kSecondDisplayId);
    EXPECT_TRUE(controller_->moveRightButton()->isHidden());
    // 1,024 points over 376 mm; the 200 mm tracker 10 mm right of the centre.
    const double ppm = 1024.0 / 376.0;
    // In numbers: 1024 / 376 is about 2.723 points per mm, so the left marker stands at 512 -
    // 272.3 + 27.2 = 266.9 and the right one 544.7 further on.
    EXPECT_NEAR(markers().leftX(), 512 - 100 * ppm + 10 * ppm, 1e-6);
    EXPECT_NEAR(markers().rightX(), markers().leftX() + 200 * ppm, 1e-6);
    // Accepting the restored markers stores the same area again.
    accept();
    EXPECT_EQ(stored()->width(), 376);
    EXPECT_NEAR(stored()->offsetX(), 10.0, 1e-4);
}

TEST_F(DisplaySetupTest, AStoredAreaWithoutWidthIsNotRestored) {
    // With a width of 0 there are no points per mm to place the markers by. The stored id still
    // counts as the active display, but the 10 mm offset is ignored and the markers are centred.
    persistence_->setSelectedDisplayForTracker(kSerial, irvos::qt::testing::kMainDisplayId, 0, 296, 10.0f);
    start();
    EXPECT_EQ(controller_->activeDisplayId(), irvos::qt::testing::kMainDisplayId);
    EXPECT_DOUBLE_EQ((markers().leftX() + markers().rightX()) / 2, 640);
}

TEST_F(DisplaySetupTest, AStoredDisplayNotConnectedKeepsItsIdAndSelectsTheMainDisplay) {
    // The row belongs to a display missing from the list, so its 50 mm offset must not be applied
    // to the main display. The active id stays 4242, as nothing has been accepted yet.
    persistence_->setSelectedDisplayForTracker(kSerial, 4242, 376, 301, 50.0f);
    start();
    EXPECT_EQ(controller_->selectedDisplay()->id, irvos::qt::testing::kMainDisplayId);
    EXPECT_EQ(controller_->activeDisplayId(), 4242);
    EXPECT_DOUBLE_EQ((markers().leftX() + markers().rightX()) / 2, 640);  // not restored
}

TEST_F(DisplaySetupTest, ATrackerWithoutDisplayAreaIsOnlyStored) {
    device_->writable_ = false;
    // The offset of 80 has to be gone after accepting: without markers nothing is measured, so the
    // display's own size is stored with offset 0.
    persistence_->setSelectedDisplayForTracker(kSerial, irvos::qt::testing::kMainDisplayId, 527, 296, 80.0f);
    start();
    // The mounting serves only to place and measure the markers, so it is not asked for here.
    EXPECT_EQ(device_->mountingReads, 0);
    EXPECT_TRUE(markers().isHidden());
    EXPECT_FALSE(controller_->deviceSpecification()->displayAreaWritable);
    accept();
    EXPECT_EQ(completions_, 1);
    const auto row = stored();
    EXPECT_EQ(row->width(), 527);
    EXPECT_EQ(row->height(), 296);
    EXPECT_EQ(row->offsetX(), 0);
    EXPECT_TRUE(device_->written.empty());
}

// True makes the capability query fail, false the reading of the mounting; both must end in the
// same way.
class LoadFailure : public DisplaySetupTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LoadFailure, EndsWithTheConnectionLostAlert) {
    (GetParam() ? device_->capabilityResult : device_->mountingResult) = IRVOS_ERROR_CONNECTION_FAILED;
    start();
    EXPECT_EQ(alertMessages(), std::vector<std::string>{connectionLostTitle});
    EXPECT_EQ(log_.lines(), std::vector<std::string>{connectionLostLogMessage});
    EXPECT_TRUE(terminationRequested());
    // The failure comes before a display is selected, so the window has not been moved either.
    EXPECT_TRUE(window_.moves.empty());
    EXPECT_FALSE(controller_->selectedDisplay());
}

INSTANTIATE_TEST_SUITE_P(CapabilityOrMounting, LoadFailure, ::testing::Bool());

// The row is stored first and the tracker written second. When the write fails the row therefore
// remains, but the step does not complete and the application ends with status 1.
TEST_F(DisplaySetupTest, AFailedWriteEndsTheApplicationAfterStoring) {
    device_->failWrite = true;
    start();
    accept();
    EXPECT_EQ(log_.starting_with("Setting display area failed"),
              std::vector<std::string>{"Setting display area failed with error connectionFailed"});
    EXPECT_EQ(log_.starting_with("Unable"), std::vector<std::string>{"Unable to set display area. Click Ok to close"});
    EXPECT_EQ(alertMessages(), std::vector<std::string>{"Unable to set display area. Click Ok to close"});
    EXPECT_TRUE(terminationRequested());
    EXPECT_EQ(exitStatus(), 1);
    EXPECT_TRUE(stored());
    EXPECT_EQ(completions_, 0);
}

TEST_F(DisplaySetupTest, WithoutADisplayTheStepEndsAsAFailure) {
    displays(";");  // a list without a display
    // Asked for before start(), because the alert already appears while the step is being made.
    alerts_->screenshotNext("config-alert-no-display");
    start();
    ASSERT_FALSE(controller_->selectedDisplay());
    EXPECT_EQ(alertMessages(), std::vector<std::string>{DisplaySetupController::kNoDisplay});
    EXPECT_EQ(log_.starting_with("No display"), std::vector<std::string>{DisplaySetupController::kNoDisplay});
    EXPECT_TRUE(terminationRequested());
    EXPECT_EQ(exitStatus(), 1);
    // With no display selected, the accept key must do nothing, even though the view exists.
    QTest::keyClick(controller_->view(), Qt::Key_Return);
    EXPECT_FALSE(controller_->accepted());
    EXPECT_EQ(completions_, 0);
    EXPECT_TRUE(window_.moves.empty());
}

TEST_F(DisplaySetupTest, ARefusedRowEndsAsAFailureAndLeavesTheTrackerAlone) {
    start();
    // The trigger makes SQLite abort each insert into this table, so storing fails while the
    // database itself stays usable. It is added after start(), so loading is not affected.
    folder_.execute("CREATE TRIGGER refuse BEFORE INSERT ON EyeTrackersDisplays BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    alerts_->screenshotNext("config-alert-display-not-stored");
    accept();
    EXPECT_EQ(alertMessages(), std::vector<std::string>{DisplaySetupController::kDisplayNotStored});
    EXPECT_TRUE(terminationRequested());
    EXPECT_EQ(exitStatus(), 1);
    EXPECT_FALSE(stored());
    // The tracker is written only once the row is stored, so a refused row leaves the two in
    // agreement.
    EXPECT_TRUE(device_->written.empty());
    EXPECT_EQ(completions_, 0);
}

TEST_F(DisplaySetupTest, TheWindowStaysResponsiveWhileTheDatabaseIsBusy) {
    start();
    // Another program holds the database's write lock.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(folder_.database().c_str(), &other), SQLITE_OK);
    // An exclusive transaction on a second connection keeps the step's own connection from writing
    // until it is ended.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    // Calls the controller directly: the fixture's accept() would wait for a database that this
    // test is still holding.
    controller_->accept();
    // Back at once, with nothing stored and nothing done yet.
    EXPECT_TRUE(controller_->storing());
    EXPECT_EQ(completions_, 0);
    EXPECT_TRUE(device_->written.empty());
    bool ticked = false;
    // A zero timer fires only when the event loop turns, so its firing shows that the GUI thread
    // is not blocked by the wait for the lock.
    QTimer::singleShot(0, [&ticked] { ticked = true; });
    EXPECT_TRUE(irvos::qt::testing::processEventsUntil([&ticked] { return ticked; }));
    EXPECT_EQ(completions_, 0);

    // The lock has to be released before the wait below; if it were held past the database's busy
    // timeout, the row would be refused.
    ASSERT_EQ(sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    waitForTheDatabase();
    EXPECT_EQ(completions_, 1);
    EXPECT_TRUE(stored());
    // The delayed accept carries on as a quick one does: one row, one write to the tracker and one
    // completion.
    EXPECT_EQ(device_->written.size(), 1u);
    EXPECT_FALSE(terminationRequested());
}

}  // namespace
}  // namespace irvos::config::testing
