// Names the tracker that the user looks at, on a computer with several trackers, each under
// its own display: one focus detector per listed tracker, the others paused while one has the
// user's focus, and delegates told whenever the focused tracker changes.
//
// The selector's state belongs to the serial queue "com.irvos.focus", which it shares with its
// detectors, so one focus decision runs at a time. Its operations may be called from any
// thread (in place from that queue, from a delegate for instance); delegates are called there.
// A selector and its detectors hold each other and live until the process ends.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/eye_tracker_focus_detector.h"
#include "common/eye_tracker_selector_delegate.h"
#include "kit/veyra.h"

class EyeTrackerSelector : public std::enable_shared_from_this<EyeTrackerSelector> {
public:
    // A selector that has refreshed once.
    static std::shared_ptr<EyeTrackerSelector> create();
    EyeTrackerSelector(const EyeTrackerSelector&) = delete;
    EyeTrackerSelector& operator=(const EyeTrackerSelector&) = delete;

    // Lists the trackers with the shared API object (DeviceCache::api) and starts a detector
    // for every URL (compared byte for byte) not watched yet. Watched trackers are never
    // dropped: their devices reconnect when they return. A tracker whose device cannot be
    // opened is skipped silently and tried again next time. A failed listing, or no shared
    // API object, writes "Error getting eye trackers: " and the error, and changes nothing.
    void refresh();

    // The focus decision, which every detector calls after a change of its focus: the first
    // detector with focus becomes the focused one, the others stop; without one, every
    // detector scans again. Then every delegate is told, in registration order.
    void eyeTrackerFocusChangedCallback();

    // Appends `delegate` (held until unregistered; twice registered, twice told).
    void registerEyeTrackerSelectorDelegate(std::shared_ptr<EyeTrackerSelectorDelegate> delegate);
    // Removes the first registration that isEqual to `delegate`; nothing when there is none.
    void unregisterEyeTrackerSelectorDelegate(const std::shared_ptr<EyeTrackerSelectorDelegate>& delegate);

    // The focused tracker, or nothing.
    std::shared_ptr<VeyraDevice> getFocusedEyeTracker() const;

private:
    // Only create() makes selectors, always held by std::shared_ptr.
    class Passkey {
        explicit Passkey() = default;
        friend class EyeTrackerSelector;
    };

public:
    explicit EyeTrackerSelector(Passkey) {}

private:
    bool watches(const std::string& url) const;

    // Touched only on the focus queue.
    std::vector<std::shared_ptr<EyeTrackerSelectorDelegate>> eyeTrackerSelectorDelegates_;
    std::vector<std::shared_ptr<EyeTrackerFocusDetector>> eyeTrackers_;  // in the order added
    std::shared_ptr<EyeTrackerFocusDetector> focusedEyeTracker_;
};
