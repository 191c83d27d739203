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
        std::vector<Touch> frames;  // the clock moves 0.15 s before each record
        bool warps;
    };
    const std::vector<Case> cases{
        {"a second finger touching cancels the touch",
         {{1, kTouching, 0, 0}, {2, kTouching, 0, 0}, {1, kTouching, 0, 0}},
         false},
        {"a second finger's lift record cancels it too", {{1, kTouching, 0, 0}, {2, kLifted, 0, 0}, {1, kTouching, 0, 0}}, false},
        {"the first finger lifted, the second one rests on its own",
         {{1, kTouching, 0, 0}, {1, kLifted, 0, 0}, {2, kTouching, 0, 0}, {2, kTouching, 0, 0}, {2, kTouching, 0, 0}},
         true},
        {"the other finger lifting after the cancel does not reopen the touch",
         {{1, kTouching, 0, 0}, {2, kTouching, 0, 0}, {2, kLifted, 0, 0}, {1, kTouching, 0, 0}, {1, kTouching, 0, 0}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = cursor_->warps().size();
        cursor_->set_position(Point{0, 0});
        for (const Touch& touch : c.frames) {
            clock_.advance(0.15);
            touches_->send(touch);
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

class TouchWarpTest : public ::testing::Test {
protected:
    TouchWarpTest()
        : tracker_(start_tracker("MRV40-000000361", irvos::common::testing::gaze_at(0.5F, 0.5F))),
          touches_(std::make_shared<SimulatedTouchSource>()),
          cursor_(std::make_shared<RecordingCursor>()) {
        setenv("IRVOS_DISPLAYS", "id=3,x=0,y=0,width=1000,height=800,primary", 1);
        persistence_ = PersistenceManager::create(folder_.database());
        warp_ = TouchWarp::create(nullptr, persistence_, std::make_shared<DisplayManager>(),
                                  TouchWarpPlatform{touches_, cursor_, &clock_,
                                                    [](std::function<void()> work) { work(); },
                                                    [this](const std::string& line) { printed_.add(line); },
                                                    [](const std::string&) {}});
        cursor_->set_position(Point{0, 0});
    }
    ~TouchWarpTest() override {
        warp_->disable();
        unsetenv("IRVOS_DISPLAYS");
    }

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
    std::shared_ptr<TouchWarp> warp_;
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

}  // namespace
