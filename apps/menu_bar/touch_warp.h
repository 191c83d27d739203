// TouchWarp: a finger resting on the touchpad moves the pointer to where the user looks. The
// menu-bar application carries it but never creates or enables it.
//
// TouchGesture decides each touch (at most one warp per touch of one finger); TouchWarp follows
// the focused tracker and feeds the gesture with its gaze points and its chosen display.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "apps/qt_support/clock.h"
#include "common/display_info.h"
#include "common/eye_tracker_selector_delegate.h"
#include "kit/veyra_delegates.h"
#include "src/api/irvos_api.h"
#include "platform/cursor/cursor.h"
#include "platform/multitouch/multitouch.h"

class EyeTrackerSelector;
class PersistenceManager;
class DisplayManager;
class VeyraDevice;

// What the gesture needs of the world; every member is set by TouchWarp's defaults or a test.
struct TouchWarpPlatform {
    std::shared_ptr<irvos::multitouch::TouchSource> touches;
    std::shared_ptr<irvos::cursor::Cursor> cursor;
    const irvos::qt::Clock* clock = nullptr;  // touch times
    // Runs work on the main queue (the pointer is moved there).
    std::function<void(std::function<void()>)> main_queue;
    std::function<void(const std::string&)> print;  // standard output
    std::function<void(const std::string&)> log;    // the system log
};

class TouchGesture {
public:
    explicit TouchGesture(TouchWarpPlatform platform);

    // A touch record (finger, state, velocity x and y), from any thread.
    void touch(const irvos::multitouch::Touch& touch);
    // Valid gaze points only; x and y normalized from the display's top left, time in
    // microseconds of the system clock.
    void gaze(std::int64_t timestamp, bool valid, float x, float y);
    // The followed tracker's display, or nothing.
    void setDisplay(std::optional<DisplayRect> bounds);
    // The system clock (microseconds) that gaze ages are measured on; without it no touch warps.
    void setSystemClock(std::function<std::int64_t()> clock);

    const TouchWarpPlatform& platform() const { return platform_; }

private:
    struct Gaze {
        double x = 0;
        double y = 0;
        std::int64_t timestamp = 0;
    };

    TouchWarpPlatform platform_;
    std::mutex mutex_;
    std::int32_t finger_ = -1;
    bool done_ = false;
    std::optional<double> start_;
    std::optional<double> latest_;
    Gaze gaze_;
    std::optional<DisplayRect> display_;
    std::function<std::int64_t()> systemClock_;
};

class TouchWarp : public EyeTrackerSelectorDelegate,
                  public GazePointDelegate,
                  public ConnectionStateDelegate,
                  public std::enable_shared_from_this<TouchWarp> {
public:
    // Disabled, following no tracker. Without `platform` members: the evdev touchpads, the X
    // pointer, the monotonic clock, Qt's main loop, standard output and the system log.
    static std::shared_ptr<TouchWarp> create(std::shared_ptr<EyeTrackerSelector> eyeTrackerSelector,
                                             std::shared_ptr<PersistenceManager> persistenceManager,
                                             std::shared_ptr<DisplayManager> displayManager,
                                             TouchWarpPlatform platform = {});
    ~TouchWarp() override;

    void enable();
    void disable();
    bool isEnabled() const;
    std::shared_ptr<VeyraDevice> eyeTracker() const;

    void focusedEyeTrackerChanged(const std::shared_ptr<VeyraDevice>& eyeTracker) override;
    void connectionStateChanged(bool isConnected) override;
    void gazePointUpdated(int64_t timestamp, bool valid, float x, float y) override;

    // Prints the error's message on standard output when `error` is not 0.
    void printIfError(irvos_error_t error) const;

private:
    TouchWarp(std::shared_ptr<EyeTrackerSelector> eyeTrackerSelector,
              std::shared_ptr<PersistenceManager> persistenceManager, std::shared_ptr<DisplayManager> displayManager,
              TouchWarpPlatform platform);
    // Both with mutex_ held. Only the tracker in subscribed_ is ever unsubscribed, so an
    // enable and a focus change that cross each other subscribe once.
    void subscribe(const std::shared_ptr<VeyraDevice>& tracker);
    void unsubscribe();

    std::shared_ptr<EyeTrackerSelector> eyeTrackerSelector_;
    std::shared_ptr<PersistenceManager> persistenceManager_;
    std::shared_ptr<DisplayManager> displayManager_;
    // Serialises enabling, disabling and focus changes; the tracker's callbacks never take it.
    mutable std::mutex mutex_;
    bool isEnabled_ = false;
    // Guards only the pointer, never held across a call.
    mutable std::mutex trackerMutex_;
    std::shared_ptr<VeyraDevice> eyeTracker_;
    std::shared_ptr<VeyraDevice> subscribed_;  // the tracker whose delegate this is, if any
    TouchGesture gesture_;
};
