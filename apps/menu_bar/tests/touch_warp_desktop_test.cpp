// Touch warp on a real desktop: an emulated tracker reports gaze on the screen,
// the selector gives it focus, and a resting finger on a simulated touchpad
// moves the pointer of an Xvfb (started on a free display number, stopped by
// its process id) to the gaze point on the tracker's chosen display of the fake
// display list.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "apps/menu_bar/touch_warp.h"
#include "apps/qt_support/testing/event_wait.h"
#include "apps/qt_support/testing/manual_clock.h"
#include "common/device_cache.h"
#include "common/display_manager.h"
#include "common/eye_tracker_selector.h"
#include "common/persistence_manager.h"
#include "common/tests/config_folder.h"
#include "common/tests/emulated_trackers.h"
#include "kit/veyra_device.h"
#include "apps/menu_bar/tests/test_desktop.h"

namespace {

using irvos::common::testing::gaze_at;
using irvos::common::testing::LogCapture;
using irvos::common::testing::no_gaze;
using irvos::common::testing::start_tracker;
using irvos::common::testing::wait_for_requests;
using irvos::cursor::Point;
using irvos::multitouch::kLifted;
using irvos::multitouch::kTouching;
using irvos::multitouch::SimulatedTouchSource;
using irvos::qt::testing::processEventsUntil;
using irvos::testing::Recording;

constexpr char kSerial[] = "MRV40-000000363";
constexpr char kUrl[] = "irvos-itp://IRVOS-MRV40-000000363";

class FocusRecorder : public EyeTrackerSelectorDelegate {
public:
    explicit FocusRecorder(std::shared_ptr<Recording<std::string>> told) : told_(std::move(told)) {}
    void focusedEyeTrackerChanged(const std::shared_ptr<VeyraDevice>& eyeTracker) override {
        told_->add(eyeTracker ? eyeTracker->url() : "");
    }

private:
    std::shared_ptr<Recording<std::string>> told_;
};

TEST(TouchWarpOnTheDesktop, ARestingFingerPutsTheXPointerWhereTheUserLooks) {
    irvos::menubar::testing::TestDesktop desktop(1920, 1080);
    if (desktop.display().empty()) {
        GTEST_SKIP() << desktop.whyNot();
    }
    setenv("DISPLAY", desktop.display().c_str(), 1);
    // Two displays side by side on the X screen; the tracker sits under the right one.
    setenv("IRVOS_DISPLAYS", "id=1,x=0,y=0,width=1280,height=1080,primary;id=2,x=1280,y=0,width=640,height=1080", 1);

    // Everything that talks to the X server ends before it does (Xlib ends a process whose
    // connection breaks).
    {
        irvos::testing::TempRunDir run_dir;
        irvos::common::testing::TempFolder folder;
        LogCapture log;
        const std::unique_ptr<irvos::testing::TrackerEmulator> tracker = start_tracker(kSerial, no_gaze());
        const std::shared_ptr<PersistenceManager> persistence = PersistenceManager::create(folder.database());
        ASSERT_NE(persistence->setSelectedDisplayForTracker(kSerial, 2, 300, 500, 0.0F), 0);

        const std::shared_ptr<EyeTrackerSelector> selector = EyeTrackerSelector::create();
        const auto touches = std::make_shared<SimulatedTouchSource>();
        irvos::qt::testing::ManualClock clock;
        Recording<std::string> printed;
        // The X pointer, Qt's main queue and the system log are the component's own.
        const std::shared_ptr<TouchWarp> warp =
            TouchWarp::create(selector, persistence, std::make_shared<DisplayManager>(),
                              TouchWarpPlatform{touches, nullptr, &clock, nullptr,
                                                [&printed](const std::string& line) { printed.add(line); }, nullptr});
        warp->enable();
        const auto told = std::make_shared<Recording<std::string>>();
        const auto recorder = std::make_shared<FocusRecorder>(told);
        selector->registerEyeTrackerSelectorDelegate(recorder);
        ASSERT_TRUE(wait_for_requests(*tracker, 1220, 1));
        const std::shared_ptr<VeyraDevice> device = DeviceCache::getDevice(kUrl);
        const auto connections = std::make_shared<irvos::testing::ConnectionStates>();
        device->registerConnectionStateDelegate(connections);
        const auto gaze = std::make_shared<irvos::testing::GazePoints>();
        ASSERT_EQ(device->registerGazePointDelegate(gaze), IRVOS_ERROR_NO_ERROR);

        // The user looks at the lower left part of the right display.
        tracker->set_gaze_script(gaze_at(0.25F, 0.75F));
        ASSERT_TRUE(told->wait_until([](const auto& values) { return !values.empty() && values.back() == kUrl; }));
        // The tracker is plugged in again: the chosen display is read at its connection.
        tracker->unplug();
        ASSERT_TRUE(
            connections->states.wait_until([](const auto& states) { return states.size() >= 2 && states.back(); }));
        // Three more points at the probe on the device's serial callback queue: the component
        // has had one sent after the connection came back.
        ASSERT_TRUE(gaze->samples.wait_for_count(gaze->samples.size() + 3));

        const std::unique_ptr<irvos::cursor::Cursor> pointer = irvos::cursor::make_x11_cursor();
        ASSERT_TRUE(pointer->warp({10, 10}));
        touches->send({3, kTouching, 0, 0});
        clock.advance(0.25);
        touches->send({3, kTouching, 0, 0});
        const Point target{1280 + 640 * 0.25, 1080 * 0.75};
        EXPECT_TRUE(processEventsUntil([&] { return pointer->position() == target; }))
            << "the pointer is at " << pointer->position().value_or(Point{-1, -1}).x << ", "
            << pointer->position().value_or(Point{-1, -1}).y;
        touches->send({3, kLifted, 0, 0});
        EXPECT_EQ(printed.values(), (std::vector<std::string>{"Touch down!"}));
        EXPECT_EQ(log.starting_with("Jumping to "), (std::vector<std::string>{"Jumping to (1440, 810)"}));

        warp->disable();
        selector->unregisterEyeTrackerSelectorDelegate(recorder);
        device->unregisterConnectionStateDelegate(connections);
        device->unregisterGazePointDelegate(gaze);
    }
    unsetenv("IRVOS_DISPLAYS");
    unsetenv("DISPLAY");
    EXPECT_EQ(desktop.stop(), 0);
}

}  // namespace
