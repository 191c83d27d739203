#include <gtest/gtest.h>

#include <QScreen>
#include <QStackedWidget>
#include <QWindow>
#include <string>
#include <vector>

#include "apps/config/tests/config_fixture.h"
#include "apps/config/view_fader.h"
#include "apps/qt_support/testing/event_wait.h"
#include "apps/qt_support/testing/fake_screens.h"

namespace irvos::config::testing {
namespace {

using irvos::qt::ScreenInfo;
using irvos::qt::testing::kMainScreenFrame;
using irvos::qt::testing::kSecondScreenFrame;
using irvos::qt::testing::processEventsUntil;

// An unlisted id marks the test as failed but does not stop it; the caller goes on with a default
// DisplayInfo.
DisplayInfo listedDisplay(std::int64_t id) {
    for (const DisplayInfo& display : DisplayManager().listDisplays()) {
        if (display.id == id) {
            return display;
        }
    }
    ADD_FAILURE() << "display " << id << " is not listed";
    return {};
}

class WindowTest : public ConfigTest {
protected:
    // Full screen on the screen `frame` describes, as far as the window can tell.
    bool fullScreenOn(const QRect& frame) {
        // The flag, the geometry and the screen need not change at the same moment, so they must
        // agree in one check. The window handle may still be null, so it is tested before it is
        // used.
        return processEventsUntil([this, &frame] {
            return window_->inFullScreen() && window_->geometry() == frame && window_->windowHandle() != nullptr &&
                   window_->windowHandle()->screen()->geometry() == frame;
        });
    }
};

TEST_F(WindowTest, TheTabsKeepTheirOrderAndEveryViewStartsTransparent) {
    startTracker();
    launch(withUrl("-"));
    const WindowController::Tabs& tabs = controller_->tabs();
    // The numbers are positions in the tab view, so adding or moving a tab changes this list.
    EXPECT_EQ(std::vector<int>({tabs.displaySetup, tabs.calibration, tabs.testEyeTracking, tabs.newProfile,
                                tabs.positionGuide, tabs.calibrationFailed}),
              std::vector<int>({0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(controller_->tabView().count(), 6);
    EXPECT_EQ(controller_->tabView().selected(), tabs.displaySetup);
    // The count of 6 was checked above, so these indexes exist.
    for (int tab = 0; tab < 6; ++tab) {
        EXPECT_EQ(viewAlpha(*controller_->tabView().view(tab)), 0.0) << tab;
    }
}

TEST_F(WindowTest, StepsWithoutAViewStartAtOnceWithALogLine) {
    startTracker();
    // Profile and display are stored before the launch, so the run goes straight to the position
    // guide instead of starting with display setup.
    makeActive({"Anna", 0});
    storeDisplay(kMainDisplay);
    launch(withUrl("-C"), {"display setup", "position guide"});
    // The shown tab (display setup) has no view to fade out, the next none to fade in.
    irvos::qt::testing::processPendingEvents();
    // The fake clock has not moved: with no view to fade, the step starts from pending events
    // alone.
    EXPECT_EQ(started(), std::vector<std::string>{"position guide"});
    EXPECT_EQ(log_.starting_with("Missing view"),
              (std::vector<std::string>{"Missing view during transitionOut call", "Missing view during transitionIn call"}));
    EXPECT_EQ(controller_->tabView().selected(), controller_->tabs().displaySetup);  // not selected
    steps_->positionGuide->finish();
    // The change to the next step takes 1 s of fake time: at 0.75 s nothing new has started, and
    // the further 0.25 s starts the calibration.
    advance(0.75);
    EXPECT_EQ(started().size(), 1u);
    advance(0.25);
    EXPECT_EQ(started().back(), "calibration 3");
    EXPECT_EQ(controller_->tabView().selected(), controller_->tabs().calibration);
}

TEST_F(WindowTest, AScreenIsFoundByItsDisplayNumberElseTheListedBoundsAreUsed) {
    const QRect listed(100, 100, 640, 480);
    struct Case {
        const char* name;
        std::optional<std::vector<ScreenInfo>> screens;
        std::int64_t display;
        QRect expected;
    };
    const std::vector<ScreenInfo> two{{7, kMainScreenFrame, nullptr}, {8, kSecondScreenFrame, nullptr}};
    // Paired below with display 0: a screen without a number must not be taken for number 0, so
    // the listed bounds are expected.
    const std::vector<ScreenInfo> unnumbered{{std::nullopt, kMainScreenFrame, nullptr}};
    for (const Case& c : {Case{"matching", two, 8, kSecondScreenFrame}, Case{"first of two", two, 7, kMainScreenFrame},
                          Case{"no match", two, 9, listed}, Case{"no number", unnumbered, 0, listed},
                          Case{"no screen list", std::nullopt, 7, listed}}) {
        SCOPED_TRACE(c.name);
        irvos::qt::testing::FakeScreens screens(c.screens);
        FakeSteps steps(clock_, frames_);
        ConfigWindow window;
        // Only created, not awakened, because the lookup needs no running step. It is declared
        // after the window, steps and screens it refers to, so it is destroyed before them.
        const auto controller =
            WindowController::create({}, {window, steps, clock_, frames_, screens, folder_.database()});
        EXPECT_EQ(controller->screenFrame(c.display, listed), c.expected);
    }
}

TEST_F(WindowTest, ADisplayNoScreenReportsGetsItsListedBounds) {
    startTracker();
    launch(withUrl("-"));
    // The launch's own move to full screen must be over first, or it could arrive later and
    // disturb the checks below.
    ASSERT_TRUE(fullScreenOn(kMainScreenFrame));
    // Out of full screen without the controller hearing of it (it would go back at once).
    window_->setFullScreenObserver({});
    window_->showNormal();
    ASSERT_TRUE(processEventsUntil([this] { return !window_->inFullScreen(); }));
    DisplayInfo unknown;
    unknown.id = 4242;
    unknown.bounds = {100, 120, 640, 480};
    // Placed in the call; full screen follows from the main queue.
    controller_->moveToDisplay(unknown);
    // No events are processed between the call and these checks, so they see the placement before
    // the queued full screen takes effect.
    EXPECT_EQ(window_->geometry(), QRect(100, 120, 640, 480));
    EXPECT_FALSE(window_->inFullScreen());
}

TEST_F(WindowTest, TheWindowFollowsTheSelectedDisplayInFullScreen) {
    startTracker();
    storeDisplay(kMainDisplay);
    launch(withUrl("-"));
    // Loading the display-setup step put the window on the stored display.
    ASSERT_TRUE(fullScreenOn(kMainScreenFrame));

    // Choosing a display in the step is enough; the controller moves the window without a further
    // call from the test.
    steps_->displaySetup->select(listedDisplay(kSecondDisplay));
    EXPECT_TRUE(window_->inFullScreen());  // left through the main queue, never in the call
    EXPECT_TRUE(fullScreenOn(kSecondScreenFrame));
    EXPECT_EQ(window_->windowHandle()->screen()->name(), irvos::qt::testing::kSecondScreenName);

    // The user leaves full screen: the window goes back into it on the selected display.
    window_->showNormal();
    // The exit has to be seen first; otherwise the next check could pass on the full screen that
    // was there before. The controller's observer is still set here, and it brings the window
    // back.
    EXPECT_TRUE(processEventsUntil([this] { return !window_->inFullScreen(); }));
    EXPECT_TRUE(fullScreenOn(kSecondScreenFrame));
}

}  // namespace
}  // namespace irvos::config::testing
