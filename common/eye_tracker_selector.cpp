/*
 * Keeps a gaze detector for each tracker it could open and reduces their focus flags to one
 * focused tracker. A refresh adds and starts detectors; a detector whose flag changes calls back,
 * and that decision picks the focused one, pauses or resumes the others and tells the delegates.
 * The lists and the focused detector are touched only on the focus queue, while listing and
 * opening devices run on the thread that called refresh.
 */
#include "common/eye_tracker_selector.h"

#include <syslog.h>

#include <algorithm>
#include <set>
#include <utility>

#include "common/device_cache.h"
#include "common/internal/focus_queue.h"
#include "common/system_log.h"

using irvos::common::internal::on_focus_queue;

std::shared_ptr<EyeTrackerSelector> EyeTrackerSelector::create() {
    auto selector = std::make_shared<EyeTrackerSelector>(Passkey{});
    // Must follow construction: refresh calls shared_from_this, which needs an owning shared_ptr
    // already in place.
    selector->refresh();
    return selector;
}

void EyeTrackerSelector::refresh() {
    std::set<std::string> urls;
    try {
        const std::shared_ptr<VeyraApi> api = DeviceCache::api();
        if (!api) {
            throw VeyraError(VeyraError::notAvailable);
        }
        urls = api->listDevices();
    } catch (const VeyraError& error) {
        irvos::common::write_system_log(LOG_ERR, std::string("Error getting eye trackers: ") + error.what());
        return;
    }
    for (const std::string& url : urls) {
        if (on_focus_queue([this, &url] { return watches(url); })) {
            continue;
        }
        // Opening the device waits for the tracker; that happens here, not on the focus queue,
        // so gaze keeps being counted meanwhile.
        std::shared_ptr<EyeTrackerFocusDetector> detector;
        try {
            detector = EyeTrackerFocusDetector::create(
                url, [self = shared_from_this()] { self->eyeTrackerFocusChangedCallback(); });
        } catch (const VeyraError&) {
            continue;
        }
        // Check, insertion and start share one turn on the queue, so two refreshes cannot both add
        // a detector for the same URL. The one that loses was never started and is simply dropped.
        on_focus_queue([this, &url, &detector] {
            if (watches(url)) {  // a refresh on another thread was quicker
                return;
            }
            eyeTrackers_.push_back(detector);
            detector->startScanning();
        });
    }
}

bool EyeTrackerSelector::watches(const std::string& url) const {
    return std::any_of(eyeTrackers_.begin(), eyeTrackers_.end(),
                       [&url](const auto& detector) { return detector->url() == url; });
}

void EyeTrackerSelector::eyeTrackerFocusChangedCallback() {
    on_focus_queue([this] {
        // A tracker added by a refresh scans even while another has focus, so two detectors can
        // have focus at once; the one added earlier then wins.
        const auto focused = std::find_if(eyeTrackers_.begin(), eyeTrackers_.end(),
                                          [](const auto& detector) { return detector->hasFocus(); });
        focusedEyeTracker_ = focused != eyeTrackers_.end() ? *focused : nullptr;
        std::shared_ptr<VeyraDevice> device;
        if (focusedEyeTracker_) {
            irvos::common::write_system_log(LOG_NOTICE, "Got focus for " + focusedEyeTracker_->url());
            for (const auto& detector : eyeTrackers_) {
                if (!detector->hasFocus()) {
                    detector->stopScanning();
                }
            }
            device = focusedEyeTracker_->eyeTracker();
        } else {
            // The detector that just lost focus is still scanning, so starting it again does
            // nothing and its vote stays. At -4 it needs eight points on the display to regain
            // focus, while a resumed detector, starting from 0, needs four.
            for (const auto& detector : eyeTrackers_) {
                detector->startScanning();
            }
        }
        // The list as it is now: a delegate may register or unregister while being told.
        const auto delegates = eyeTrackerSelectorDelegates_;
        for (const auto& delegate : delegates) {
            delegate->focusedEyeTrackerChanged(device);
        }
    });
}

void EyeTrackerSelector::registerEyeTrackerSelectorDelegate(std::shared_ptr<EyeTrackerSelectorDelegate> delegate) {
    if (!delegate) {
        return;
    }
    // Capturing the parameter by reference relies on on_focus_queue returning only after the work
    // has run.
    on_focus_queue([this, &delegate] { eyeTrackerSelectorDelegates_.push_back(std::move(delegate)); });
}

void EyeTrackerSelector::unregisterEyeTrackerSelectorDelegate(
    const std::shared_ptr<EyeTrackerSelectorDelegate>& delegate) {
    if (!delegate) {
        return;
    }
    on_focus_queue([this, &delegate] {
        // The registered delegate's own isEqual decides, so an override there can match a
        // different object.
        const auto found = std::find_if(eyeTrackerSelectorDelegates_.begin(), eyeTrackerSelectorDelegates_.end(),
                                        [&delegate](const auto& listed) { return listed->isEqual(*delegate); });
        if (found != eyeTrackerSelectorDelegates_.end()) {
            eyeTrackerSelectorDelegates_.erase(found);
        }
    });
}

std::shared_ptr<VeyraDevice> EyeTrackerSelector::getFocusedEyeTracker() const {
    return on_focus_queue([this]() -> std::shared_ptr<VeyraDevice> {
        return focusedEyeTracker_ ? focusedEyeTracker_->eyeTracker() : nullptr;
    });
}
