// The configuration application's spine: it connects to the tracker named on the command line
// (or the first one listed), makes the six steps with one tab each, runs the flow that the
// command line asks for, saves the calibration into the configuration database, places the
// full-screen window on the display the display-setup step selects, and fades from step to
// step. It ends the application on every failure that leaves nothing to do.
//
// Command line (after the program path): the flow argument (a leading character, dropped, then
// the flow letters of FlowConfig), "--url", the tracker's URL. Without a flow argument the
// test step runs.
//
// Everything runs on the GUI thread except connectionStateChanged, which the device calls on
// its processing-loop thread. Once termination was requested (termination.h) no step starts
// and no completion or continuation runs.
#pragma once

#include <QRect>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "apps/config/config_window.h"
#include "apps/config/flow_config.h"
#include "apps/config/step_factory.h"
#include "apps/config/steps.h"
#include "apps/config/tab_view.h"
#include "apps/config/termination.h"
#include "apps/config/view_fader.h"
#include "apps/config/window_protocol.h"
#include "apps/qt_support/clock.h"
#include "apps/qt_support/frame_clock.h"
#include "apps/qt_support/screens.h"
#include "common/persistence_manager.h"
#include "kit/veyra.h"

namespace irvos::config {

// What the window controller works with; each object outlives it.
struct WindowEnvironment {
    ConfigWindow& window;
    StepFactory& steps;
    irvos::qt::Clock& clock;            // fades
    irvos::qt::FrameClock& frameClock;  // fades
    const irvos::qt::Screens& screens;  // window placement
    std::string databasePath;           // PersistenceManager::databasePath() in the program
};

class WindowController : public WindowProtocol, public std::enable_shared_from_this<WindowController> {
public:
    using Continuation = std::function<void()>;

    // `arguments`: the command line after the program path. Opens the configuration database;
    // nothing else happens before awakeFromNib.
    static std::shared_ptr<WindowController> create(std::vector<std::string> arguments, WindowEnvironment environment);
    ~WindowController() override;
    WindowController(const WindowController&) = delete;
    WindowController& operator=(const WindowController&) = delete;

    // Runs setUp; called once the window exists.
    void awakeFromNib();

    // The flow (flow_controller.cpp).
    void setUp();
    void startFlow();
    // Makes "Guest" the active profile (the first stored one of that name, else a new one
    // without correction) and answers it; nothing when it could not be made.
    std::shared_ptr<const Profile> selectGuestProfile();
    void runCalibrationFlow(int waves, Continuation continuation);
    void calibrationFinished(bool success, int waves, Continuation continuation);
    void finishFlow();
    void recalibrate(int waves);
    void recalibrationFinished(bool success, int waves);
    // Reads the tracker's calibration and stores it for `profile`, the tracker's serial number
    // and the selected display, then continues. A calibration the database refuses is reported
    // to the user and the flow goes on.
    void saveCurrentCalibrationToProfile(const Profile& profile, Continuation continuation);
    // The device's report (its processing-loop thread): a lost connection ends the application
    // after the connection-lost alert, which it queues for the GUI thread without waiting.
    static void connectionStateChanged(bool isConnected);

    // The window (window_placement.cpp).
    void moveToDisplay(const DisplayInfo& display) override;
    void moveWindow(std::int64_t displayId, const QRect& fallback);
    QRect screenFrame(std::int64_t displayId, const QRect& fallback) const;
    void moveToSelectedDisplay();
    void windowDidEnterFullScreen();
    void windowDidExitFullScreen();

    // Step changes (step_transition.cpp): fade the shown step out and `tab` in, then `start`.
    void transition(TabView::Tab tab, Continuation start);
    void transitionIn(TabView::Tab tab, Continuation start);

    // For tests.
    const std::shared_ptr<PersistenceManager>& persistenceManager() const { return persistenceManager_; }
    const std::shared_ptr<VeyraDevice>& device() const { return device_; }
    const std::optional<FlowConfig>& config() const { return config_; }
    const TabView& tabView() const { return *tabView_; }
    struct Tabs {
        TabView::Tab displaySetup = -1;
        TabView::Tab calibration = -1;
        TabView::Tab testEyeTracking = -1;
        TabView::Tab newProfile = -1;
        TabView::Tab positionGuide = -1;
        TabView::Tab calibrationFailed = -1;
    };
    const Tabs& tabs() const { return tabs_; }

private:
    class Passkey {
        explicit Passkey() = default;
        friend class WindowController;
    };

public:
    WindowController(Passkey, std::vector<std::string> arguments, WindowEnvironment environment);

private:
    class ConnectionWatch;

    // The window's look (window_controller.cpp): the dark background before the tracker is
    // connected, the dark palette once it is.
    void lookFirstHalf();
    void lookSecondHalf();
    // Registers for the device's connection reports.
    void watchConnection();
    void createStepControllers(const std::shared_ptr<VeyraDevice>& device);
    TabView::Tab addTab(StepController& step);

    // Flow helpers (flow_controller.cpp).
    void showDisplaySetup(Continuation completion);
    void showCalibration(int waves, std::function<void(bool)> completion);
    void showCalibrationFailed(std::function<void(bool)> completion);
    void showNewProfile(Continuation continuation);
    void showTest();
    // The profile this run's calibration is saved for, then the save.
    void saveCalibration(Continuation continuation);
    // True unless the display-setup step holds a stored display that is connected.
    bool needsDisplaySetup() const;
    // Failure exits that end the application.
    void exitWithAlert(const std::string& text);

    // `action`, run only while this controller lives and termination was not requested.
    template <typename... Args>
    std::function<void(Args...)> unlessEnded(std::type_identity_t<std::function<void(Args...)>> action) {
        return [weak = weak_from_this(), action = std::move(action)](Args... args) {
            const std::shared_ptr<WindowController> self = weak.lock();
            if (self && !terminationRequested()) {
                action(args...);
            }
        };
    }
    // Queues `action` on the main queue, to run while this controller lives.
    void onMainQueue(std::function<void(WindowController&)> action);

    const std::vector<std::string> arguments_;
    WindowEnvironment environment_;
    std::unique_ptr<TabView> tabView_;
    ViewFader fader_;
    std::shared_ptr<PersistenceManager> persistenceManager_;
    std::shared_ptr<VeyraDevice> device_;
    std::shared_ptr<ConnectionWatch> connectionWatch_;
    std::optional<FlowConfig> config_;
    std::shared_ptr<const Profile> guestProfile_;  // the guest flow's profile, once selected

    Tabs tabs_;
    std::unique_ptr<DisplaySetupStep> displaySetupController_;
    std::unique_ptr<CalibrationStep> calibrationViewController_;
    std::unique_ptr<TestStep> testEyeTrackingController_;
    std::unique_ptr<NewProfileStep> newProfileController_;
    std::unique_ptr<PositionGuideStep> positionGuide_;
    std::unique_ptr<CalibrationFailedStep> calibrationFailedViewController_;
};

}  // namespace irvos::config
