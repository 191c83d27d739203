/*
 * Builds and tears down the window controller, sets the window's colours, watches the device's
 * connection and fills the tabs with the six steps. Construction only assembles the object;
 * awakeFromNib then installs the full-screen observer and starts setUp, and needs a shared owner
 * to exist already. The observer and the work queued for the main queue hold weak references, so
 * neither keeps the controller alive. A step's view enters its tab fully transparent.
 */
#include "apps/config/window_controller.h"

#include <QPalette>
#include <QStackedWidget>

#include "apps/config/palette.h"
#include "platform/dispatch/queue.h"

namespace irvos::config {

// Hands the device's connection reports (its processing-loop thread) to the controller's
// handler, which touches no state of the controller, so the watch holds nothing.
class WindowController::ConnectionWatch : public ConnectionStateDelegate {
public:
    void connectionStateChanged(bool isConnected) override { WindowController::connectionStateChanged(isConnected); }
};

std::shared_ptr<WindowController> WindowController::create(std::vector<std::string> arguments,
                                                           WindowEnvironment environment) {
    // Shared ownership from the start is what makes weak_from_this usable later; the public
    // constructor asks for a Passkey, which code outside the class cannot make.
    return std::make_shared<WindowController>(Passkey(), std::move(arguments), std::move(environment));
}

WindowController::WindowController(Passkey, std::vector<std::string> arguments, WindowEnvironment environment)
    : arguments_(std::move(arguments)),
      environment_(std::move(environment)),
      tabView_(std::make_unique<TabView>(environment_.window.tabView())),
      fader_(environment_.clock, environment_.frameClock),
      persistenceManager_(PersistenceManager::create(environment_.databasePath)) {}

WindowController::~WindowController() {
    // Cleared first, so that the window no longer holds a callback for a controller being taken
    // down.
    environment_.window.setFullScreenObserver({});
    if (device_ && connectionWatch_) {
        device_->unregisterConnectionStateDelegate(connectionWatch_);
    }
    // The steps (and their views) go before the device they hold.
    calibrationFailedViewController_.reset();
    positionGuide_.reset();
    newProfileController_.reset();
    testEyeTrackingController_.reset();
    calibrationViewController_.reset();
    displaySetupController_.reset();
}

void WindowController::awakeFromNib() {
    // In the constructor weak_from_this would still be empty, so the observer can be installed no
    // earlier than here.
    environment_.window.setFullScreenObserver([weak = weak_from_this()](bool entered) {
        if (const auto self = weak.lock()) {
            entered ? self->windowDidEnterFullScreen() : self->windowDidExitFullScreen();
        }
    });
    setUp();
}

void WindowController::onMainQueue(std::function<void(WindowController&)> action) {
    // Queued even when the caller is already on the GUI thread, so the action runs after the
    // current work, and is dropped if the controller has gone by then. Termination is not checked
    // here, unlike in unlessEnded.
    irvos::dispatch::main_queue().async([weak = weak_from_this(), action = std::move(action)] {
        if (const auto self = weak.lock()) {
            action(*self);
        }
    });
}

void WindowController::watchConnection() {
    // Kept in a member because the destructor needs the same object to unregister it. device_ must
    // be set before this call.
    connectionWatch_ = std::make_shared<ConnectionWatch>();
    device_->registerConnectionStateDelegate(connectionWatch_);
}

void WindowController::lookFirstHalf() {
    ConfigWindow& window = environment_.window;
    QPalette colours = window.palette();
    colours.setColor(QPalette::Window, Palette::backgroundColor());
    window.setPalette(colours);
    window.setAutoFillBackground(true);
    QStackedWidget& tabs = window.tabView();
    QPalette tabColours = tabs.palette();
    tabColours.setColor(QPalette::Window, Palette::backgroundColor());
    tabs.setPalette(tabColours);
    tabs.setAutoFillBackground(true);
}

void WindowController::lookSecondHalf() {
    // The dark appearance: light text on dark controls throughout the window.
    QPalette dark = environment_.window.palette();
    // Starts from the palette in place, so roles not named here keep their colours.
    dark.setColor(QPalette::Window, Palette::backgroundColor());
    dark.setColor(QPalette::WindowText, Palette::whitishColor());
    dark.setColor(QPalette::Base, Palette::buttonBackgroundColor());
    dark.setColor(QPalette::AlternateBase, Palette::backgroundColor());
    dark.setColor(QPalette::Text, Palette::whitishColor());
    dark.setColor(QPalette::Button, Palette::buttonBackgroundColor());
    dark.setColor(QPalette::ButtonText, Palette::whitishColor());
    dark.setColor(QPalette::Highlight, Palette::accentColor());
    dark.setColor(QPalette::HighlightedText, Palette::whitishColor());
    environment_.window.setPalette(dark);
}

void WindowController::createStepControllers(const std::shared_ptr<VeyraDevice>& device) {
    StepFactory& steps = environment_.steps;
    {
        const DisplayManager displays;  // listed by the step, not kept
        // The controller passes itself as the WindowProtocol, through which the step can ask for
        // the window to be moved.
        displaySetupController_ = steps.makeDisplaySetup(device, displays, persistenceManager_, *this);
    }
    // Loading the display-setup view preselects its display and moves the window there.
    tabs_.displaySetup = addTab(*displaySetupController_);
    calibrationViewController_ = steps.makeCalibration(device);
    tabs_.calibration = addTab(*calibrationViewController_);
    testEyeTrackingController_ = steps.makeTest(device);
    tabs_.testEyeTracking = addTab(*testEyeTrackingController_);
    newProfileController_ = steps.makeNewProfile(persistenceManager_);
    tabs_.newProfile = addTab(*newProfileController_);
    positionGuide_ = steps.makePositionGuide(device);
    tabs_.positionGuide = addTab(*positionGuide_);
    calibrationFailedViewController_ = steps.makeCalibrationFailed();
    tabs_.calibrationFailed = addTab(*calibrationFailedViewController_);
}

TabView::Tab WindowController::addTab(StepController& step) {
    QWidget* view = step.view();
    if (view != nullptr) {
        // Starts at 0 so that a step stays unseen until its alpha is raised; a null view skips
        // this but is still handed to the TabView.
        setViewAlpha(*view, 0.0);
    }
    return tabView_->addTab(view);
}

}  // namespace irvos::config
