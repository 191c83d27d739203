// Told by an EyeTrackerSelector whenever the tracker that the user looks at changes.
#pragma once

#include <memory>

class VeyraDevice;

class EyeTrackerSelectorDelegate {
public:
    virtual ~EyeTrackerSelectorDelegate() = default;

    // The newly focused tracker, or nothing when no tracker has the user's focus. Called on
    // the serial queue "com.irvos.focus"; the selector may be asked again from here.
    virtual void focusedEyeTrackerChanged(const std::shared_ptr<VeyraDevice>& eyeTracker) = 0;

    // Which registration an unregistration removes: by default the very same object.
    virtual bool isEqual(const EyeTrackerSelectorDelegate& other) const { return this == &other; }
};
