/*
 * Turns a stream of gaze points into a focus flag through a capped vote, with a periodic check
 * that withdraws focus once valid points stop coming. Points enter on the device's side, are
 * queued to the focus queue and counted there; the vote and the time-out both end in changeFocus,
 * which calls back to the owner. The mutable state is touched only on that queue, which is why no
 * lock appears. Scanning must be stopped to release the timer, whose handler holds the detector.
 */
#include "common/eye_tracker_focus_detector.h"

#include <syslog.h>

#include <chrono>
#include <utility>

#include "common/device_cache.h"
#include "common/internal/focus_queue.h"
#include "common/system_log.h"

using irvos::common::internal::focus_queue;
using irvos::common::internal::on_focus_queue;

namespace {

constexpr int64_t kMaxVote = 6;
// The gap between the two thresholds keeps focus from flickering. From a vote of 0 the fourth
// point on the display gives focus; from the cap of 6, ten points off the display are needed to
// reach -4 and lose it.
constexpr int64_t kFocusVote = 3;              // focus above, loss below the negative
constexpr int64_t kGazeTimeoutUs = 500'000;    // without a valid point while focused
// A check may come just before the limit is reached, so a loss can be noticed about 1.5 seconds
// after the last valid point.
constexpr std::chrono::seconds kTimeoutCheckPeriod{1};

// Strict bounds in single precision; a coordinate that is not a number is off the display.
bool onDisplay(float x, float y) {
    // The margin of a tenth lets gaze slightly past an edge still count as on the display.
    constexpr float kLow = -0.1f;
    constexpr float kHigh = 1.1f;
    return x > kLow && x < kHigh && y > kLow && y < kHigh;
}

// Asks the cache again at each reading, so an API object replaced through setApi is picked up.
std::optional<int64_t> sharedApiClock() {
    const std::shared_ptr<VeyraApi> api = DeviceCache::api();
    if (!api) {
        return std::nullopt;
    }
    return api->getSystemClock();
}

}  // namespace

std::shared_ptr<EyeTrackerFocusDetector> EyeTrackerFocusDetector::create(const std::string& url,
                                                                         FocusChangedCallback focusChangedCallback,
                                                                         SystemClock clock) {
    std::shared_ptr<VeyraDevice> device = DeviceCache::getDevice(url);
    return std::make_shared<EyeTrackerFocusDetector>(Passkey{}, url, std::move(device),
                                                     std::move(focusChangedCallback), std::move(clock));
}

EyeTrackerFocusDetector::EyeTrackerFocusDetector(Passkey, std::string url, std::shared_ptr<VeyraDevice> eyeTracker,
                                                 FocusChangedCallback focusChangedCallback, SystemClock clock)
    : url_(std::move(url)),
      eyeTracker_(std::move(eyeTracker)),
      focusChangedCallback_(std::move(focusChangedCallback)),
      clock_(clock ? std::move(clock) : SystemClock(sharedApiClock)) {}

EyeTrackerFocusDetector::~EyeTrackerFocusDetector() = default;

bool EyeTrackerFocusDetector::hasFocus() const {
    return on_focus_queue([this] { return hasFocus_; });
}

void EyeTrackerFocusDetector::setHasFocus(bool hasFocus) {
    on_focus_queue([this, hasFocus] { hasFocus_ = hasFocus; });
}

void EyeTrackerFocusDetector::startScanning() {
    on_focus_queue([this] {
        if (isScanning_) {
            return;
        }
        countGazePointsOnDisplay_ = 0;
        // A failed subscription is not examined: the detector then never gains focus.
        (void)eyeTracker_->registerGazePointDelegate(shared_from_this());
        startTimer();
        isScanning_ = true;
    });
}

void EyeTrackerFocusDetector::stopScanning() {
    on_focus_queue([this] {
        if (!isScanning_) {
            return;
        }
        eyeTracker_->unregisterGazePointDelegate(shared_from_this());
        // The timer's handler holds this detector, so the reset is what breaks that cycle.
        timer_.reset();
        // Set directly and not through changeFocus: the selector stops detectors inside its own
        // focus decision, and a callback would start that decision again.
        hasFocus_ = false;
        isScanning_ = false;
    });
}

void EyeTrackerFocusDetector::timeout() {
    on_focus_queue([this] { checkTimeout(); });
}

void EyeTrackerFocusDetector::gazePointUpdated(int64_t timestamp, bool valid, float x, float y) {
    // Handed over without waiting, so the device's delegate queue never waits for a decision.
    focus_queue().async([self = shared_from_this(), timestamp, valid, x, y] {
        self->handleGazePoint(timestamp, valid, x, y);
    });
}

void EyeTrackerFocusDetector::handleGazePoint(int64_t timestamp, bool valid, float x, float y) {
    // Invalid points leave lastGaze_ alone, so a steady stream of them still lets the time-out
    // take focus away.
    if (!isScanning_ || !valid) {
        return;
    }
    // Points off the display renew the time stamp too: taking focus away for those is left to the
    // vote.
    lastGaze_ = timestamp;
    if (onDisplay(x, y)) {
        if (countGazePointsOnDisplay_ < kMaxVote) {
            ++countGazePointsOnDisplay_;
        }
    } else if (countGazePointsOnDisplay_ > -kMaxVote) {
        --countGazePointsOnDisplay_;
    }
    // Testing hasFocus_ as well makes a crossing report once: votes of 4, 5 and 6 in a row call
    // back a single time.
    if (!hasFocus_ && countGazePointsOnDisplay_ > kFocusVote) {
        changeFocus(true);
    } else if (hasFocus_ && countGazePointsOnDisplay_ < -kFocusVote) {
        irvos::common::write_system_log(LOG_NOTICE, "Lost focus for " + url_);
        changeFocus(false);
    }
}

void EyeTrackerFocusDetector::checkTimeout() {
    if (!hasFocus_) {
        return;
    }
    const std::optional<int64_t> now = clock_();
    // Without a clock reading focus is kept; an age of exactly 500000 microseconds already counts
    // as timed out.
    if (!now || *now - lastGaze_ < kGazeTimeoutUs) {
        return;
    }
    // The vote stays: a valid point on the display gives focus back at once.
    irvos::common::write_system_log(LOG_NOTICE, "Lost focus due to timeout for " + url_);
    changeFocus(false);
}

void EyeTrackerFocusDetector::startTimer() {
    // The check runs on the focus queue itself, so starting it never waits for another thread.
    timer_.emplace(kTimeoutCheckPeriod, focus_queue(), [self = shared_from_this()] { self->checkTimeout(); });
}

// The flag must change before the callback runs, because the selector reads hasFocus() from inside
// it.
void EyeTrackerFocusDetector::changeFocus(bool hasFocus) {
    hasFocus_ = hasFocus;
    if (focusChangedCallback_) {
        focusChangedCallback_();
    }
}
