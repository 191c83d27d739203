// Decides, from one tracker's gaze points, whether the user looks at that tracker's display:
// a vote of recent valid points on the display (+1) or off it (-1), kept between -6 and 6,
// gives focus above 3 and takes it away below -3; while focused, half a second without a valid
// point takes focus away at the next once-a-second check.
//
// Every detector's state belongs to the serial queue "com.irvos.focus" (shared with the
// tracker selector), so a detector may be used from any thread: gaze points are handed over
// without waiting, the other operations run there in turn (or in place when called from that
// queue). The callback runs on that queue after every change of focus made by gaze or by the
// time-out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kit/veyra.h"
#include "platform/dispatch/timer.h"

class EyeTrackerFocusDetector : public GazePointDelegate,
                                public std::enable_shared_from_this<EyeTrackerFocusDetector> {
public:
    using FocusChangedCallback = std::function<void()>;
    // Microseconds on the clock of the gaze points' time stamps; nothing when it cannot be read.
    using SystemClock = std::function<std::optional<int64_t>()>;

    // A detector for the tracker at `url`, idle. Its device comes from DeviceCache::getDevice,
    // whose VeyraError it throws. Without `clock` the time-out reads the shared API object's
    // system clock (DeviceCache::api); while there is none, the time-out decides nothing.
    static std::shared_ptr<EyeTrackerFocusDetector> create(const std::string& url,
                                                           FocusChangedCallback focusChangedCallback,
                                                           SystemClock clock = {});
    ~EyeTrackerFocusDetector() override;
    EyeTrackerFocusDetector(const EyeTrackerFocusDetector&) = delete;
    EyeTrackerFocusDetector& operator=(const EyeTrackerFocusDetector&) = delete;

    // Whether the user looks at this tracker's display. Setting it calls no callback.
    bool hasFocus() const;
    void setHasFocus(bool hasFocus);
    const std::string& url() const noexcept { return url_; }
    const std::shared_ptr<VeyraDevice>& eyeTracker() const noexcept { return eyeTracker_; }

    // Starts counting gaze points from a vote of 0 (focus and the last gaze time are kept):
    // registers for the device's gaze points (the first delegate starts its gaze stream) and
    // starts the 1.0 s time-out check. Nothing when already scanning.
    void startScanning();
    // Unregisters from the device's gaze points (the last delegate ends the stream), stops the
    // check and clears focus without calling the callback. Nothing when not scanning.
    void stopScanning();
    // The time-out check; the timer calls it every second while scanning.
    void timeout();

    // A gaze point of the device (normalized to the display). Counted only while scanning, so
    // points still on their way when scanning stops change nothing.
    void gazePointUpdated(int64_t timestamp, bool valid, float x, float y) override;

private:
    // Only create() makes detectors, always held by std::shared_ptr.
    class Passkey {
        explicit Passkey() = default;
        friend class EyeTrackerFocusDetector;
    };

public:
    EyeTrackerFocusDetector(Passkey, std::string url, std::shared_ptr<VeyraDevice> eyeTracker,
                            FocusChangedCallback focusChangedCallback, SystemClock clock);

private:
    // The focus queue's side of the operations above.
    void handleGazePoint(int64_t timestamp, bool valid, float x, float y);
    void checkTimeout();
    void startTimer();
    void changeFocus(bool hasFocus);

    const std::string url_;
    const std::shared_ptr<VeyraDevice> eyeTracker_;
    const FocusChangedCallback focusChangedCallback_;
    const SystemClock clock_;

    // Touched only on the focus queue.
    bool hasFocus_ = false;
    int64_t lastGaze_ = 0;  // time stamp of the last valid gaze point
    std::optional<irvos::dispatch::RepeatingTimer> timer_;  // holds the detector while it runs
    bool isScanning_ = false;
    int64_t countGazePointsOnDisplay_ = 0;
};
