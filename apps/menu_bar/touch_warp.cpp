/*
 * Jumps the pointer to the gaze position once a single finger has rested on a touchpad long
 * enough. Gaze points, the display rectangle and touch records arrive through separate calls and
 * meet in TouchGesture under its mutex; a touch record is what runs the checks and queues the jump
 * on the main queue. TouchWarp wires the inputs: enabling or a focus change subscribes to a
 * tracker and starts the touch source, and a "connected" report looks up the display. While no
 * display is set, a touch that passes the checks ends after "Touch down!" without a jump.
 */
#include "apps/menu_bar/touch_warp.h"

#include <syslog.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <cmath>
#include <charconv>
#include <iostream>
#include <utility>

#include "common/device_cache.h"
#include "common/display_manager.h"
#include "common/eye_tracker_selector.h"
#include "common/persistence_manager.h"
#include "common/system_log.h"
#include "kit/veyra_api.h"
#include "kit/veyra_device.h"

using irvos::multitouch::Touch;

namespace {

// A touch is decided on its first frame more than this long after the finger came down.
constexpr double kHoldSeconds = 0.2;
// Gaze points this old or older are not followed.
constexpr std::int64_t kGazeTooOldMicroseconds = 500001;
// A finger moving faster than this (surface per second, either axis) is not resting.
constexpr float kStillVelocity = 0.2F;
// The pointer is left alone when it is this close (fraction of the display) in both axes.
constexpr double kNearFraction = 0.05;

// Shortest text that reads back as the same number ("500", "612.5").
std::string number_text(double value) {
    // The shortest form of a double needs at most 24 characters, so 32 suffice. to_chars writes no
    // terminating zero, hence the explicit end pointer.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// Fills only the members left empty, so a caller can replace one and keep the defaults for the
// rest.
TouchWarpPlatform with_defaults(TouchWarpPlatform platform) {
    if (!platform.touches) {
        platform.touches = irvos::multitouch::make_evdev_touch_source();
    }
    if (!platform.cursor) {
        platform.cursor = irvos::cursor::make_x11_cursor();
    }
    if (platform.clock == nullptr) {
        platform.clock = &irvos::qt::steadyClock();
    }
    if (!platform.main_queue) {
        platform.main_queue = [](std::function<void()> work) {
            // Work is dropped when no application object exists. Otherwise it runs from the
            // application's event loop, even if the caller is already on that thread.
            if (QCoreApplication* app = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
            }
        };
    }
    if (!platform.print) {
        platform.print = [](const std::string& line) { std::cout << line << std::endl; };
    }
    if (!platform.log) {
        platform.log = [](const std::string& line) { irvos::common::write_system_log(LOG_NOTICE, line); };
    }
    return platform;
}

}  // namespace

TouchGesture::TouchGesture(TouchWarpPlatform platform) : platform_(std::move(platform)) {}

// An invalid point leaves the last valid one in place; that one then ages until touch() refuses
// it.
void TouchGesture::gaze(std::int64_t timestamp, bool valid, float x, float y) {
    if (!valid) {
        return;
    }
    const std::lock_guard lock(mutex_);
    gaze_ = Gaze{x, y, timestamp};
}

void TouchGesture::setDisplay(std::optional<DisplayRect> bounds) {
    const std::lock_guard lock(mutex_);
    display_ = bounds;
}

void TouchGesture::setSystemClock(std::function<std::int64_t()> clock) {
    const std::lock_guard lock(mutex_);
    systemClock_ = std::move(clock);
}

// The first touching record sets start_, later ones set latest_, and the first record past the
// hold time decides. With a start at 10.0, a record at 10.1 waits and one at 10.25 decides. done_
// then blocks further decisions until the tracked finger leaves.
void TouchGesture::touch(const Touch& touch) {
    std::unique_lock lock(mutex_);
    // Tested before the state, so a second finger lifting does not reset the touch; only the
    // tracked finger's own end does.
    if (finger_ != -1 && touch.finger != finger_) {
        done_ = true;  // a second finger: this touch is not a resting finger
        return;
    }
    if (touch.state != irvos::multitouch::kTouching) {
        finger_ = -1;
        done_ = false;
        start_.reset();
        latest_.reset();
        return;
    }
    if (done_) {
        return;
    }
    const double now = platform_.clock->now();
    if (!start_) {
        finger_ = touch.finger;
        start_ = now;
    } else {
        latest_ = now;
    }
    // latest_ is empty on the first record, so a decision needs at least two. A finger that sends
    // no further record is not decided by time alone.
    if (!latest_ || *latest_ - *start_ <= kHoldSeconds) {
        return;
    }
    if (!systemClock_) {
        done_ = true;  // no client runtime: gaze ages cannot be told
        return;
    }
    const Gaze gaze = gaze_;
    // With the clock at 10000000, a point stamped 9500000 is 500000 old and followed, while one
    // stamped 9499999 is refused.
    if (systemClock_() - gaze.timestamp >= kGazeTooOldMicroseconds) {
        done_ = true;
        // done_ is set before the lock is released, so a record on another thread cannot decide
        // the same touch again; print then runs without the mutex.
        lock.unlock();
        platform_.print("Bailed due to old gaze data");
        return;
    }
    if (std::fabs(touch.velocity_x) > kStillVelocity || std::fabs(touch.velocity_y) > kStillVelocity) {
        done_ = true;
        lock.unlock();
        platform_.print("Bailed due to velocity");
        return;
    }
    done_ = true;
    const std::optional<DisplayRect> display = display_;
    lock.unlock();
    platform_.print("Touch down!");
    if (!display) {
        return;
    }
    // On a display at x 1920 with width 1920, a gaze x of 0.25 gives 1920 + 480 = 2400.
    const irvos::cursor::Point target{display->x + display->width * gaze.x, display->y + display->height * gaze.y};
    // Both in the desktop's top-left system, so the check holds on every display.
    const std::optional<irvos::cursor::Point> mouse = platform_.cursor->position();
    // On a 1920 by 1080 display the margins are 96 and 54, so a pointer 90 off sideways but 60 off
    // vertically still jumps. An unknown pointer position does not stop the jump.
    if (mouse && std::fabs(mouse->x - target.x) <= kNearFraction * display->width &&
        std::fabs(mouse->y - target.y) <= kNearFraction * display->height) {
        platform_.print("Bailed due to proximity");
        return;
    }
    platform_.log("Jumping to (" + number_text(target.x) + ", " + number_text(target.y) + ")");
    // The cursor and target are captured by value, so the queued work does not depend on the
    // gesture still existing.
    platform_.main_queue([cursor = platform_.cursor, target] { cursor->warp(target); });
}

std::shared_ptr<TouchWarp> TouchWarp::create(std::shared_ptr<EyeTrackerSelector> eyeTrackerSelector,
                                             std::shared_ptr<PersistenceManager> persistenceManager,
                                             std::shared_ptr<DisplayManager> displayManager,
                                             TouchWarpPlatform platform) {
    // The constructor is private, which rules out make_shared; the object must be owned by a
    // shared_ptr because subscribing uses shared_from_this().
    return std::shared_ptr<TouchWarp>(new TouchWarp(std::move(eyeTrackerSelector), std::move(persistenceManager),
                                                    std::move(displayManager), with_defaults(std::move(platform))));
}

TouchWarp::TouchWarp(std::shared_ptr<EyeTrackerSelector> eyeTrackerSelector,
                     std::shared_ptr<PersistenceManager> persistenceManager,
                     std::shared_ptr<DisplayManager> displayManager, TouchWarpPlatform platform)
    : eyeTrackerSelector_(std::move(eyeTrackerSelector)),
      persistenceManager_(std::move(persistenceManager)),
      displayManager_(std::move(displayManager)),
      gesture_(std::move(platform)) {}

TouchWarp::~TouchWarp() {
    // The tracker's delegate lists hold this object while subscribed, so a destruction while
    // following one only comes after those registrations are gone; the touches still stop here.
    gesture_.platform().touches->stop();
}

bool TouchWarp::isEnabled() const {
    const std::lock_guard lock(mutex_);
    return isEnabled_;
}

// Takes trackerMutex_ alone, so a tracker callback can call this while another method holds
// mutex_.
std::shared_ptr<VeyraDevice> TouchWarp::eyeTracker() const {
    const std::lock_guard lock(trackerMutex_);
    return eyeTracker_;
}

// mutex_ is released around the registration because focusedEyeTrackerChanged() takes it too: a
// selector reporting the focus from inside the call would otherwise deadlock. The flag is read
// again afterwards, as disable() may have run in between.
void TouchWarp::enable() {
    {
        const std::lock_guard lock(mutex_);
        if (isEnabled_) {
            return;
        }
        isEnabled_ = true;
    }
    if (eyeTrackerSelector_) {
        eyeTrackerSelector_->registerEyeTrackerSelectorDelegate(shared_from_this());
    }
    const std::lock_guard lock(mutex_);
    // A focus change that came in since the registration has subscribed already.
    if (isEnabled_ && !subscribed_) {
        subscribe(eyeTracker());
    }
}

void TouchWarp::disable() {
    {
        const std::lock_guard lock(mutex_);
        if (!isEnabled_) {
            return;
        }
        isEnabled_ = false;
    }
    if (eyeTrackerSelector_) {
        eyeTrackerSelector_->unregisterEyeTrackerSelectorDelegate(shared_from_this());
    }
    const std::lock_guard lock(mutex_);
    // An enable that came in meanwhile keeps its subscription.
    if (!isEnabled_) {
        unsubscribe();
    }
}

void TouchWarp::subscribe(const std::shared_ptr<VeyraDevice>& tracker) {
    if (!tracker) {
        return;
    }
    subscribed_ = tracker;
    const std::shared_ptr<VeyraApi> api = DeviceCache::api();
    // Without an API the function is left empty, which touch() reads as "no clock". Otherwise the
    // lambda keeps the API object alive.
    gesture_.setSystemClock(api ? std::function<std::int64_t()>([api] { return api->getSystemClock(); })
                                : std::function<std::int64_t()>());
    tracker->registerConnectionStateDelegate(shared_from_this());
    printIfError(tracker->registerGazePointDelegate(shared_from_this()));
    // Started last, once the clock is set and the delegates are registered. The callback holds a
    // plain `this`, which is why the destructor stops the source too.
    gesture_.platform().touches->start([this](const Touch& touch) { gesture_.touch(touch); });
}

void TouchWarp::unsubscribe() {
    // The local pointer keeps the tracker alive until both delegates are unregistered.
    const std::shared_ptr<VeyraDevice> tracker = std::move(subscribed_);
    subscribed_.reset();
    if (!tracker) {
        return;
    }
    gesture_.platform().touches->stop();
    tracker->unregisterConnectionStateDelegate(shared_from_this());
    tracker->unregisterGazePointDelegate(shared_from_this());
}

void TouchWarp::focusedEyeTrackerChanged(const std::shared_ptr<VeyraDevice>& eyeTracker) {
    const std::lock_guard lock(mutex_);
    if (!isEnabled_) {
        return;  // told after disable unregistered
    }
    unsubscribe();
    {
        const std::lock_guard trackerLock(trackerMutex_);
        // Stored before subscribing, since connectionStateChanged() reads it and may be called as
        // soon as the delegate is registered.
        eyeTracker_ = eyeTracker;
    }
    subscribe(eyeTracker);
}

// A disconnect keeps the display as it was; a connect looks it up again.
void TouchWarp::connectionStateChanged(bool isConnected) {
    if (!isConnected) {
        return;
    }
    std::shared_ptr<VeyraDevice> tracker = eyeTracker();
    if (!tracker || !persistenceManager_ || !displayManager_) {
        return;
    }
    const std::shared_ptr<const BasicDisplayArea> chosen =
        persistenceManager_->getSelectedDisplayFor(tracker->info().serialNumber);
    // Stays empty when no display is chosen or the chosen one is not listed; passing that on turns
    // jumps off.
    std::optional<DisplayRect> bounds;
    if (chosen) {
        for (const DisplayInfo& display : displayManager_->listDisplays()) {
            if (display.id == chosen->id()) {
                bounds = display.bounds;
                break;
            }
        }
    }
    gesture_.setDisplay(bounds);
}

void TouchWarp::gazePointUpdated(int64_t timestamp, bool valid, float x, float y) {
    gesture_.gaze(timestamp, valid, x, y);
}

void TouchWarp::printIfError(irvos_error_t error) const {
    if (error != IRVOS_ERROR_NO_ERROR) {
        gesture_.platform().print(irvos_error_message(error));
    }
}
