// The steps of the configuration application as the window controller runs them: each is a
// controller with a view (one tab of the window) and a run operation that takes the handler
// through which it reports its end. Handlers are called on the GUI thread.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

#include "common/display_info.h"
#include "common/profile.h"

namespace irvos::config {

class StepController {
public:
    virtual ~StepController() = default;
    // The step's view, made (loaded) on the first call; null when it could not be made. The
    // view is owned by the controller, also once it is shown in a tab.
    virtual QWidget* view() = 0;
};

// Where the tracker is mounted. Loading its view preselects a display and moves the window
// to it.
class DisplaySetupStep : public StepController {
public:
    // The handler runs once the user accepted a display.
    virtual void run(std::function<void()> completionHandler) = 0;
    // The display chosen for this tracker: the stored one after loading, the accepted one
    // after accept; nothing when neither exists.
    virtual std::optional<std::int64_t> activeDisplayId() const = 0;
    // The display selected and shown now; nothing before the preselection or without displays.
    // Once the user accepted, the accepted display: it no longer changes.
    virtual std::optional<DisplayInfo> selectedDisplay() const = 0;
};

// Guides the user into the tracker's range; the handler runs once the user is positioned.
class PositionGuideStep : public StepController {
public:
    virtual void run(std::function<void()> completionHandler) = 0;
};

// Calibrates the tracker in `waves` waves; the handler gets whether it succeeded.
class CalibrationStep : public StepController {
public:
    virtual void runWithCountWaves(int waves, std::function<void(bool success)> completionHandler) = 0;
};

// Tells the user the calibration failed; the handler gets true to try again, false to cancel.
class CalibrationFailedStep : public StepController {
public:
    virtual void runWithCompletionHandler(std::function<void(bool tryAgain)> completionHandler) = 0;
};

// Asks for a profile name and correction, creates the profile and makes it active; the
// handler gets the profile created.
class NewProfileStep : public StepController {
public:
    virtual void run(std::function<void(const Profile& created)> completionHandler) = 0;
};

// Shows the user's gaze. It never completes: it calls `recalibrate` with a wave count when
// the user asks to calibrate again, and its close button ends the application.
class TestStep : public StepController {
public:
    virtual void run(std::function<void(int waves)> recalibrate) = 0;
};

}  // namespace irvos::config
