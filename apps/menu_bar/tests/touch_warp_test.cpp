// The resting-finger decision on a simulated touch source, a manual clock, a fake system clock
// and a recording cursor.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/menu_bar/touch_warp.h"
#include "apps/qt_support/testing/manual_clock.h"
#include "common/device_cache.h"
#include "common/display_manager.h"
#include "common/eye_tracker_selector.h"
#include "common/persistence_manager.h"
#include "common/tests/config_folder.h"
#include "common/tests/emulated_trackers.h"
#include "kit/veyra_device.h"

namespace {

using irvos::cursor::Point;
using irvos::cursor::RecordingCursor;
using irvos::multitouch::kLifted;
using irvos::multitouch::kTouching;
using irvos::multitouch::SimulatedTouchSource;
using irvos::multitouch::Touch;

constexpr std::int64_t kNow = 10'000'000;  // system clock, microseconds

class TouchGestureTest : public ::testing::Test {
protected:
    TouchGestureTest()
        : touches_(std::make_shared<SimulatedTouchSource>()),
          cursor_(std::make_shared<RecordingCursor>()),
          gesture_(TouchWarpPlatform{touches_, cursor_, &clock_,
                                     [](std::function<void()> work) { work(); },
                                     [this](const std::string& line) { printed_.push_back(line); },
                                     [this](const std::string& line) { logged_.push_back(line); }}) {
        gesture_.setSystemClock([] { return kNow; });
        gesture_.setDisplay(DisplayRect{0, 0, 1000, 800});
        gesture_.gaze(kNow - 400'000, true, 0.5F, 0.5F);  // target (500, 400)
        cursor_->set_position(Point{0, 0});
        touches_->start([this](const Touch& touch) { gesture_.touch(touch); });
    }

    // One finger touching for `seconds` (a first frame, then one frame at the end).
    void hold(std::int32_t finger, double seconds, float vx = 0, float vy = 0) {
        touches_->send({finger, kTouching, vx, vy});
        clock_.advance(seconds);
        touches_->send({finger, kTouching, vx, vy});
    }
    void lift(std::int32_t finger) { touches_->send({finger, kLifted, 0, 0}); }

    irvos::qt::testing::ManualClock clock_;
    std::shared_ptr<SimulatedTouchSource> touches_;
    std::shared_ptr<RecordingCursor> cursor_;
    std::vector<std::string> printed_;
    std::vector<std::string> logged_;
    TouchGesture gesture_;
};

TEST_F(TouchGestureTest, AShortTouchDoesNothing) {
    hold(1, 0.1);
    lift(1);
    EXPECT_TRUE(printed_.empty());
    EXPECT_TRUE(cursor_->warps().empty());
}

TEST_F(TouchGestureTest, ARestingFingerWarpsOncePerTouch) {
    hold(1, 0.25);
    EXPECT_EQ(cursor_->warps(), (std::vector<Point>{{500, 400}}));
    EXPECT_EQ(logged_, (std::vector<std::string>{"Jumping to (500, 400)"}));
    EXPECT_EQ(printed_, (std::vector<std::string>{"Touch down!"}));
    // Held on: decided already.
    cursor_->set_position(Point{0, 0});
    clock_.advance(1);
    touches_->send({1, kTouching, 0, 0});
    EXPECT_EQ(cursor_->warps().size(), 1u);
    EXPECT_EQ(logged_.size(), 1u);
    // Lifted and rested again: a new decision.
    lift(1);
    hold(2, 0.25);
    EXPECT_EQ(cursor_->warps().size(), 2u);
}

TEST_F(TouchGestureTest, OldGazeIsRefusedOnce) {
    gesture_.gaze(kNow - 600'000, true, 0.5F, 0.5F);
    hold(1, 0.25);
    clock_.advance(0.1);
    touches_->send({1, kTouching, 0, 0});
    EXPECT_EQ(printed_, (std::vector<std::string>{"Bailed due to old gaze data"}));
    EXPECT_TRUE(cursor_->warps().empty());
}

TEST_F(TouchGestureTest, GazeAgeLimitIsHalfASecond) {
    gesture_.gaze(kNow - 500'000, true, 0.5F, 0.5F);
    hold(1, 0.25);
    EXPECT_EQ(cursor_->warps().size(), 1u);
    lift(1);
    gesture_.gaze(kNow - 500'001, true, 0.5F, 0.5F);
    hold(1, 0.25);
    EXPECT_EQ(cursor_->warps().size(), 1u);
    EXPECT_EQ(printed_.back(), "Bailed due to old gaze data");
}

TEST_F(TouchGestureTest, AMovingFingerIsRefused) {
    struct Case {
        float vx;
        float vy;
        bool warps;
    };
    for (const Case c : {Case{0.21F, 0, false}, Case{0, -0.21F, false}, Case{0.2F, 0, true}, Case{-0.2F, 0.2F, true}}) {
        SCOPED_TRACE(std::to_string(c.vx) + ", " + std::to_string(c.vy));
        printed_.clear();
        const std::size_t before = cursor_->warps().size();
        cursor_->set_position(Point{0, 0});
        hold(1, 0.25, c.vx, c.vy);
        lift(1);
        EXPECT_EQ(cursor_->warps().size(), before + (c.warps ? 1 : 0));
        EXPECT_EQ(printed_, (std::vector<std::string>{c.warps ? "Touch down!" : "Bailed due to velocity"}));
    }
}

TEST_F(TouchGestureTest, TwoFingers) {
    struct Case {
        const char* name;
        std::vector<std::vector<Touch>> frames;  // the clock moves 0.15 s before each frame
        bool warps;
    };
    const Touch down1{1, kTouching, 0, 0};
    const Touch down2{2, kTouching, 0, 0};
    const Touch up1{1, kLifted, 0, 0};
    const Touch up2{2, kLifted, 0, 0};
    const std::vector<Case> cases{
        {"a second finger touching cancels the touch", {{down1}, {down2}, {down1}}, false},
        {"a second finger's lift record cancels it too", {{down1}, {up2}, {down1}}, false},
        {"the first finger lifted, the second one rests on its own", {{down1}, {up1}, {down2}, {down2}, {down2}}, true},
        {"the other finger lifting after the cancel does not reopen the touch",
         {{down1}, {down2}, {up2}, {down1}, {down1}},
         false},
        {"two fingers put down in one frame: nothing while both rest",
         {{down1, down2}, {down1, down2}, {down1, down2}, {down1, down2}},
         false},
        {"of two, the tracked finger lifts: the other one is decided 0.2 s later",
         {{down1, down2}, {down1, down2}, {up1, down2}, {down2}, {down2}},
         true},
        {"of two, the other finger lifts: nothing until the tracked one lifts",
         {{down1, down2}, {down1, up2}, {down1}, {down1}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = cursor_->warps().size();
        cursor_->set_position(Point{0, 0});
        for (const std::vector<Touch>& frame : c.frames) {
            clock_.advance(0.15);
            touches_->send_frame(frame);
        }
        EXPECT_EQ(cursor_->warps().size(), before + (c.warps ? 1 : 0));
        lift(1);
        lift(2);
        lift(2);
    }
}

TEST_F(TouchGestureTest, APointerAlreadyNearTheTargetStays) {
    struct Case {
        DisplayRect display;
        Point cursor;
        bool warps;
    };
    // Target: the middle of the display. The second display lies right of and below the first.
    const std::vector<Case> cases{
        {{0, 0, 1000, 800}, {540, 400}, false},     // 4 % off in x
        {{0, 0, 1000, 800}, {500, 408}, false},     // 1 % off in y
        {{0, 0, 1000, 800}, {540, 408}, false},     // both
        {{0, 0, 1000, 800}, {560, 400}, true},      // 6 % off
        {{1000, 200, 1000, 800}, {1510, 608}, false},  // 1 % off on the second display
        {{1000, 200, 1000, 800}, {1500, 192}, true},   // the same y measured from the bottom would pass
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cursor.x) + ", " + std::to_string(c.cursor.y));
        printed_.clear();
        gesture_.setDisplay(c.display);
        cursor_->set_position(c.cursor);
        const std::size_t before = cursor_->warps().size();
        hold(1, 0.25);
        lift(1);
        EXPECT_EQ(cursor_->warps().size(), before + (c.warps ? 1 : 0));
        if (!c.warps) {
            EXPECT_EQ(printed_, (std::vector<std::string>{"Touch down!", "Bailed due to proximity"}));
        }
    }
    EXPECT_EQ(cursor_->warps().back(), (Point{1500, 600}));
}

TEST_F(TouchGestureTest, NoDisplayNoWarp) {
    gesture_.setDisplay(std::nullopt);
    hold(1, 0.25);
    EXPECT_EQ(printed_, (std::vector<std::string>{"Touch down!"}));
    EXPECT_TRUE(cursor_->warps().empty());
}

TEST_F(TouchGestureTest, InvalidGazeIsIgnored) {
    gesture_.gaze(kNow - 100'000, false, 0.1F, 0.1F);
    hold(1, 0.25);
    EXPECT_EQ(cursor_->warps(), (std::vector<Point>{{500, 400}}));
    // Only invalid points lately: the valid one ages out.
    lift(1);
    gesture_.gaze(kNow - 900'000, true, 0.5F, 0.5F);
    gesture_.gaze(kNow, false, 0.5F, 0.5F);
    hold(1, 0.25);
    EXPECT_EQ(printed_.back(), "Bailed due to old gaze data");
}

TEST_F(TouchGestureTest, WithoutTheClientRuntimeNothingWarps) {
    gesture_.setSystemClock(nullptr);
    hold(1, 0.25);
    EXPECT_TRUE(cursor_->warps().empty());
    EXPECT_TRUE(printed_.empty());
}

}  // namespace

// The component on an emulated tracker: subscriptions follow focus and enabling, the chosen
// display is read on connection, gaze arrives from the tracker.
namespace {

using irvos::common::testing::start_tracker;
using irvos::common::testing::wait_for_requests;

constexpr char kUrl[] = "irvos-itp://IRVOS-MRV40-000000361";

// The component on an emulated tracker with the simulated touch source, the recording cursor and
// a manual clock, over one display of 1000 x 800 at the origin.
class TouchWarpOnTracker : public ::testing::Test {
protected:
    // With `followFocus`, the component follows a real selector, made once the tracker listens in
    // the test's run folder; without, it has none.
    TouchWarpOnTracker(const char* serial, std::vector<irvos::testing::GazeSample> gaze, bool followFocus)
        : tracker_(start_tracker(serial, std::move(gaze))),
          touches_(std::make_shared<SimulatedTouchSource>()),
          cursor_(std::make_shared<RecordingCursor>()) {
        setenv("IRVOS_DISPLAYS", "id=3,x=0,y=0,width=1000,height=800,primary", 1);
        persistence_ = PersistenceManager::create(folder_.database());
        if (followFocus) {
            selector_ = EyeTrackerSelector::create();
        }
        warp_ = TouchWarp::create(selector_, persistence_, std::make_shared<DisplayManager>(),
                                  TouchWarpPlatform{touches_, cursor_, &clock_,
                                                    [](std::function<void()> work) { work(); },
                                                    [this](const std::string& line) { printed_.add(line); },
                                                    [](const std::string&) {}});
        cursor_->set_position(Point{0, 0});
    }
    ~TouchWarpOnTracker() override {
        warp_->disable();
        unsetenv("IRVOS_DISPLAYS");
    }

    // A resting finger, decided and lifted.
    void hold() {
        touches_->send({1, kTouching, 0, 0});
        clock_.advance(0.25);
        touches_->send({1, kTouching, 0, 0});
        touches_->send({1, kLifted, 0, 0});
    }

    irvos::testing::TempRunDir run_dir_;
    irvos::common::testing::TempFolder folder_;
    std::unique_ptr<irvos::testing::TrackerEmulator> tracker_;
    irvos::qt::testing::ManualClock clock_;
    std::shared_ptr<SimulatedTouchSource> touches_;
    std::shared_ptr<RecordingCursor> cursor_;
    irvos::testing::Recording<std::string> printed_;
    std::shared_ptr<PersistenceManager> persistence_;
    std::shared_ptr<EyeTrackerSelector> selector_;
    std::shared_ptr<TouchWarp> warp_;
};

class TouchWarpTest : public TouchWarpOnTracker {
protected:
    TouchWarpTest()
        : TouchWarpOnTracker("MRV40-000000361", irvos::common::testing::gaze_at(0.5F, 0.5F), false) {}
};

TEST_F(TouchWarpTest, SubscriptionsFollowFocusAndEnabling) {
    const std::shared_ptr<VeyraDevice> device = DeviceCache::getDevice(kUrl);
    EXPECT_FALSE(warp_->isEnabled());
    warp_->enable();
    EXPECT_FALSE(touches_->running());  // no tracker yet
    warp_->focusedEyeTrackerChanged(device);
    EXPECT_TRUE(touches_->running());
    ASSERT_TRUE(wait_for_requests(*tracker_, 1220, 1));  // gaze subscribed

    warp_->disable();
    EXPECT_FALSE(touches_->running());
    ASSERT_TRUE(wait_for_requests(*tracker_, 1230, 1));  // and unsubscribed
    EXPECT_EQ(warp_->eyeTracker(), device);

    warp_->enable();  // the remembered tracker again
    EXPECT_TRUE(touches_->running());
    EXPECT_EQ(touches_->starts(), 2);
    ASSERT_TRUE(wait_for_requests(*tracker_, 1220, 2));

    warp_->focusedEyeTrackerChanged(nullptr);  // focus lost: enabled, nothing followed
    EXPECT_TRUE(warp_->isEnabled());
    EXPECT_FALSE(touches_->running());
    ASSERT_TRUE(wait_for_requests(*tracker_, 1230, 2));
}

TEST_F(TouchWarpTest, TheChosenDisplayIsReadOnConnection) {
    const std::shared_ptr<VeyraDevice> device = DeviceCache::getDevice(kUrl);
    ASSERT_NE(persistence_->setSelectedDisplayForTracker(device->info().serialNumber, 7, 1000, 800, 0.0F), 0);
    warp_->enable();
    warp_->focusedEyeTrackerChanged(device);
    irvos::testing::GazePoints probe;  // told after the component, so it has its point then
    auto probe_ptr = std::shared_ptr<irvos::testing::GazePoints>(&probe, [](auto*) {});
    ASSERT_EQ(device->registerGazePointDelegate(probe_ptr), IRVOS_ERROR_NO_ERROR);
    ASSERT_TRUE(probe.samples.wait_for_count(1));

    warp_->connectionStateChanged(true);  // display 7 is not connected
    hold();
    EXPECT_TRUE(cursor_->warps().empty());
    EXPECT_EQ(printed_.values(), (std::vector<std::string>{"Touch down!"}));

    // It returns, but nothing is read before the next connection.
    setenv("IRVOS_DISPLAYS", "id=3,x=0,y=0,width=1000,height=800,primary;id=7,x=1000,y=0,width=1000,height=800", 1);
    hold();
    EXPECT_TRUE(cursor_->warps().empty());
    warp_->connectionStateChanged(false);
    hold();
    EXPECT_TRUE(cursor_->warps().empty());
    warp_->connectionStateChanged(true);
    hold();
    EXPECT_EQ(cursor_->warps(), (std::vector<Point>{{1500, 400}}));

    // Without the client runtime's clock, gaze ages cannot be told: no warp, no crash.
    const std::shared_ptr<VeyraApi> api = DeviceCache::api();
    DeviceCache::setApi(nullptr);
    warp_->disable();
    warp_->enable();
    cursor_->set_position(Point{0, 0});
    hold();
    DeviceCache::setApi(api);
    EXPECT_EQ(cursor_->warps().size(), 1u);
    device->unregisterGazePointDelegate(probe_ptr);
}

TEST_F(TouchWarpTest, ARefusedGazeStreamIsPrintedAndTheRestStaysSubscribed) {
    // Nothing else on the device streams gaze: the component's registration starts it.
    const std::shared_ptr<VeyraDevice> device = DeviceCache::getDevice(kUrl);
    irvos::testing::OperationFault refuse;
    refuse.status = 0x20000504;  // unknown stream
    refuse.times = 1;
    tracker_->set_fault(1220, refuse);
    warp_->enable();
    warp_->focusedEyeTrackerChanged(device);
    EXPECT_EQ(printed_.values(), (std::vector<std::string>{irvos_error_message(IRVOS_ERROR_NOT_SUPPORTED)}));
    EXPECT_TRUE(touches_->running());
}

}  // namespace

// The component driven by a real selector over an emulated tracker: it follows the tracker the
// user looks at, and reads the chosen display at the device's own connection events.
namespace {

using irvos::common::testing::gaze_at;
using irvos::common::testing::no_gaze;
using irvos::common::testing::start_tracker;
using irvos::common::testing::wait_for_requests;

constexpr char kSerial[] = "MRV40-000000362";
constexpr char kFocusUrl[] = "irvos-itp://IRVOS-MRV40-000000362";

// Records the URL of each focused tracker the selector tells ("" for none). Registered after
// the component, so once it has heard a change, the component has too.
class FocusRecorder : public EyeTrackerSelectorDelegate {
public:
    explicit FocusRecorder(std::shared_ptr<irvos::testing::Recording<std::string>> told) : told_(std::move(told)) {}
    void focusedEyeTrackerChanged(const std::shared_ptr<VeyraDevice>& eyeTracker) override {
        told_->add(eyeTracker ? eyeTracker->url() : "");
    }

private:
    std::shared_ptr<irvos::testing::Recording<std::string>> told_;
};

class TouchWarpFocusTest : public TouchWarpOnTracker {
protected:
    TouchWarpFocusTest() : TouchWarpOnTracker(kSerial, no_gaze(), true) {}
    ~TouchWarpFocusTest() override {
        warp_->disable();
        selector_->unregisterEyeTrackerSelectorDelegate(recorder_);
        if (device_) {
            device_->unregisterConnectionStateDelegate(connections_);
            device_->unregisterGazePointDelegate(gaze_);
        }
    }

    // Enables the component, then a recorder behind it; the selector watches the tracker.
    void enable() {
        warp_->enable();
        selector_->registerEyeTrackerSelectorDelegate(recorder_);
        ASSERT_TRUE(wait_for_requests(*tracker_, 1220, 1));  // the selector's detector
        device_ = DeviceCache::getDevice(kFocusUrl);
        device_->registerConnectionStateDelegate(connections_);
        ASSERT_EQ(device_->registerGazePointDelegate(gaze_), IRVOS_ERROR_NO_ERROR);
    }
    // The user looks at (x, y); waits until the selector has told the focused tracker, or none.
    bool look_at(float x, float y, const std::string& focused) {
        tracker_->set_gaze_script(gaze_at(x, y));
        return told_->wait_until([&](const auto& told) { return !told.empty() && told.back() == focused; });
    }
    // The tracker's connection drops and comes back at once; waits for both events and a gaze
    // point after them.
    bool reconnect() {
        const std::size_t events = connections_->states.size();
        tracker_->unplug();
        if (!connections_->states.wait_for_count(events + 2)) {
            return false;
        }
        return fresh_gaze();
    }
    // Three more points at the probe, which runs before or after the component on the device's
    // serial callback queue: the component has had one that was sent after this call.
    bool fresh_gaze() { return gaze_->samples.wait_for_count(gaze_->samples.size() + 3); }
    std::shared_ptr<irvos::testing::Recording<std::string>> told_ =
        std::make_shared<irvos::testing::Recording<std::string>>();
    std::shared_ptr<FocusRecorder> recorder_ = std::make_shared<FocusRecorder>(told_);
    std::shared_ptr<VeyraDevice> device_;
    std::shared_ptr<irvos::testing::ConnectionStates> connections_ = std::make_shared<irvos::testing::ConnectionStates>();
    std::shared_ptr<irvos::testing::GazePoints> gaze_ = std::make_shared<irvos::testing::GazePoints>();
};

TEST_F(TouchWarpFocusTest, FollowsTheTrackerTheUserLooksAt) {
    ASSERT_NE(persistence_->setSelectedDisplayForTracker(kSerial, 3, 1000, 800, 0.0F), 0);
    enable();
    EXPECT_EQ(warp_->eyeTracker(), nullptr);
    EXPECT_FALSE(touches_->running());

    ASSERT_TRUE(look_at(0.5F, 0.5F, kFocusUrl));
    EXPECT_EQ(warp_->eyeTracker(), device_);
    EXPECT_TRUE(touches_->running());
    ASSERT_TRUE(reconnect());  // the display is read at the connection
    hold();
    EXPECT_EQ(cursor_->warps(), (std::vector<Point>{{500, 400}}));

    // Looking away: the component stays enabled and follows nothing.
    ASSERT_TRUE(look_at(5.0F, 0.5F, ""));
    EXPECT_TRUE(warp_->isEnabled());
    EXPECT_EQ(warp_->eyeTracker(), nullptr);
    EXPECT_FALSE(touches_->running());
    // Its connection events are no longer heard, so a display chosen now is not read.
    ASSERT_NE(persistence_->setSelectedDisplayForTracker(kSerial, 9, 1000, 800, 0.0F), 0);
    ASSERT_TRUE(reconnect());

    // Looking back: followed again, with the display read last time.
    ASSERT_TRUE(look_at(0.25F, 0.25F, kFocusUrl));
    EXPECT_TRUE(touches_->running());
    ASSERT_TRUE(fresh_gaze());
    cursor_->set_position(Point{0, 0});
    hold();
    EXPECT_EQ(cursor_->warps(), (std::vector<Point>{{500, 400}, {250, 200}}));
}

TEST_F(TouchWarpFocusTest, DisableThenEnableResumesTheRememberedTracker) {
    ASSERT_NE(persistence_->setSelectedDisplayForTracker(kSerial, 3, 1000, 800, 0.0F), 0);
    enable();
    ASSERT_TRUE(look_at(0.5F, 0.5F, kFocusUrl));
    warp_->disable();
    EXPECT_FALSE(touches_->running());
    EXPECT_EQ(warp_->eyeTracker(), device_);

    // Focus lost while disabled: not heard, the tracker is kept.
    ASSERT_TRUE(look_at(1.25F, 0.5F, ""));
    EXPECT_EQ(warp_->eyeTracker(), device_);

    // Enabled again, it takes up that tracker's gaze, connection events and touches at once,
    // before the selector says anything.
    const std::size_t told = told_->size();
    warp_->enable();
    EXPECT_TRUE(touches_->running());
    EXPECT_EQ(warp_->eyeTracker(), device_);
    ASSERT_TRUE(reconnect());
    hold();
    EXPECT_EQ(told_->size(), told);
    EXPECT_EQ(cursor_->warps(), (std::vector<Point>{{1250, 400}}));  // just right of the display
    EXPECT_EQ(printed_.values(), (std::vector<std::string>{"Touch down!"}));
}

TEST_F(TouchWarpFocusTest, AChosenDisplayThatReturnsCountsFromTheNextConnection) {
    ASSERT_NE(persistence_->setSelectedDisplayForTracker(kSerial, 7, 1000, 800, 0.0F), 0);
    enable();
    ASSERT_TRUE(look_at(0.5F, 0.5F, kFocusUrl));
    ASSERT_TRUE(reconnect());  // display 7 is not connected
    hold();
    EXPECT_TRUE(cursor_->warps().empty());

    setenv("IRVOS_DISPLAYS", "id=3,x=0,y=0,width=1000,height=800,primary;id=7,x=1000,y=0,width=1000,height=800", 1);
    hold();
    EXPECT_TRUE(cursor_->warps().empty());
    ASSERT_TRUE(reconnect());
    hold();
    EXPECT_EQ(cursor_->warps(), (std::vector<Point>{{1500, 400}}));
    EXPECT_EQ(printed_.values(), (std::vector<std::string>(3, "Touch down!")));
}

}  // namespace
