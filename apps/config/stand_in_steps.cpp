/*
 * Makes the step objects that a flow runs: full controllers for calibration, new profile, position
 * guide and failed calibration, and plain button pages for display setup and the eye-tracking
 * test. The two pages share StandInPage, which owns the widget and ties each button to an action.
 * A caller shows view() and hands its handler to run(); a button press then calls that handler.
 * ApplicationSteps holds only references to the two clocks it passes on, so both must outlive it.
 */
#include "apps/config/stand_in_steps.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <utility>
#include <vector>

#include "apps/config/calibration2_view_controller.h"
#include "apps/config/calibration_device.h"
#include "apps/config/calibration_failed_view_controller.h"
#include "apps/config/dark_theme_button.h"
#include "apps/config/new_profile_controller.h"
#include "apps/config/palette.h"
#include "apps/config/position_guide_view_controller.h"

namespace irvos::config {
namespace {

// One button of a page: its caption and what a click on it runs.
struct Choice {
    QString title;
    std::function<void()> action;
};

// A page with the step's name and a row of buttons; owned by its step.
class StandInPage {
public:
    // The choices come by value, so that the loop can move each action out into its button's
    // connection.
    StandInPage(const QString& name, std::vector<Choice> choices, irvos::qt::Clock& clock,
                irvos::qt::FrameClock& frameClock)
        : view_(new QWidget) {
        view_->setAutoFillBackground(true);
        QPalette colours = view_->palette();
        colours.setColor(QPalette::Window, Palette::backgroundColor());
        colours.setColor(QPalette::WindowText, Palette::whitishColor());
        view_->setPalette(colours);
        auto* title = new QLabel(name);
        title->setAlignment(Qt::AlignCenter);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        for (Choice& choice : choices) {
            auto* button = new DarkThemeButton(choice.title, nullptr, clock, &frameClock);
            // With view_ as the context object the connection ends when the view is deleted, so an
            // action that captures its step is not called after that.
            QObject::connect(button, &QPushButton::clicked, view_, std::move(choice.action));
            buttons->addWidget(button);
        }
        buttons->addStretch();
        auto* layout = new QVBoxLayout(view_);
        layout->addStretch();
        layout->addWidget(title);
        layout->addSpacing(24);
        layout->addLayout(buttons);
        layout->addStretch();
    }
    // Null by now if a parent widget deleted the view first; deleting null does nothing.
    ~StandInPage() { delete view_.data(); }
    StandInPage(const StandInPage&) = delete;
    StandInPage& operator=(const StandInPage&) = delete;

    QWidget* view() const { return view_; }

private:
    QPointer<QWidget> view_;
};

// Runs the stored handler once per run.
template <typename... Args>
void finish(std::function<void(Args...)>& handler, Args... args) {
    // Empties the stored handler before calling it, so a second press does nothing, and a handler
    // that leads to another run can store a new one without losing it here. The local copy keeps
    // the running function alive meanwhile.
    if (auto ending = std::exchange(handler, nullptr)) {
        ending(args...);
    }
}

// Offers no list to choose from: it takes the display stored for this tracker, or else the primary
// one, and moves the window there. Continue makes that display the active one in memory; nothing
// is written to the database here.
class StandInDisplaySetup : public DisplaySetupStep {
public:
    StandInDisplaySetup(std::shared_ptr<VeyraDevice> device, const DisplayManager& displays,
                        std::shared_ptr<PersistenceManager> persistence, WindowProtocol& window,
                        irvos::qt::Clock& clock, irvos::qt::FrameClock& frameClock)
        : device_(std::move(device)),
          persistence_(std::move(persistence)),
          window_(window),
          displays_(displays.listDisplays()),
          page_("Display setup", {{"Continue", [this] { accept(); }}}, clock, frameClock) {}

    QWidget* view() override {
        // Preselecting moves the window, so it waits until the view is first asked for, and later
        // calls do not move it again. Before that, selectedDisplay() and activeDisplayId() are
        // empty.
        if (!loaded_) {
            loaded_ = true;
            preselect();
        }
        return page_.view();
    }
    void run(std::function<void()> completionHandler) override { completion_ = std::move(completionHandler); }
    std::optional<std::int64_t> activeDisplayId() const override { return activeDisplayId_; }
    std::optional<DisplayInfo> selectedDisplay() const override { return selected_; }

private:
    void preselect() {
        if (const auto stored = persistence_->getSelectedDisplayFor(device_->info().serialNumber)) {
            // Set even when the stored display is not connected. With 7 stored and displays 1
            // (primary) and 2 present, the active id is 7 while display 1 is selected; Continue
            // then makes the active id 1.
            activeDisplayId_ = stored->id();
            for (const DisplayInfo& display : displays_) {
                if (display.id == stored->id()) {
                    selected_ = display;
                    break;
                }
            }
        }
        if (!selected_) {
            for (const DisplayInfo& display : displays_) {
                if (display.primary) {
                    selected_ = display;
                    break;
                }
            }
        }
        // With no stored match and no primary display nothing is selected, and the window stays
        // where it is.
        if (selected_) {
            window_.moveToDisplay(*selected_);
        }
    }
    void accept() {
        // Without a selection the active id keeps the stored value or stays empty, and the step
        // ends all the same.
        if (selected_) {
            activeDisplayId_ = selected_->id;
        }
        finish(completion_);
    }

    std::shared_ptr<VeyraDevice> device_;
    std::shared_ptr<PersistenceManager> persistence_;
    WindowProtocol& window_;
    std::vector<DisplayInfo> displays_;
    StandInPage page_;
    bool loaded_ = false;
    std::optional<std::int64_t> activeDisplayId_;
    std::optional<DisplayInfo> selected_;
    std::function<void()> completion_;
};

// Its handler stays stored after a press, unlike one passed to finish, so recalibration can be
// asked for repeatedly.
class StandInTest : public TestStep {
public:
    StandInTest(irvos::qt::Clock& clock, irvos::qt::FrameClock& frameClock)
        : page_("Test eye tracking", {{"Recalibrate", [this] {
                                           // A press before run finds no handler and does nothing;
                                           // after it, each press passes 3.
                                           if (recalibrate_) recalibrate_(3);
                                       }}},
                clock, frameClock) {}
    QWidget* view() override { return page_.view(); }
    void run(std::function<void(int)> recalibrate) override { recalibrate_ = std::move(recalibrate); }

private:
    StandInPage page_;
    std::function<void(int)> recalibrate_;
};

}  // namespace

ApplicationSteps::ApplicationSteps(irvos::qt::Clock& clock, irvos::qt::FrameClock& frameClock)
    : clock_(clock), frameClock_(frameClock) {}

std::unique_ptr<DisplaySetupStep> ApplicationSteps::makeDisplaySetup(std::shared_ptr<VeyraDevice> device,
                                                                     const DisplayManager& displays,
                                                                     std::shared_ptr<PersistenceManager> persistence,
                                                                     WindowProtocol& window) {
    return std::make_unique<StandInDisplaySetup>(std::move(device), displays, std::move(persistence), window, clock_,
                                                 frameClock_);
}

std::unique_ptr<CalibrationStep> ApplicationSteps::makeCalibration(std::shared_ptr<VeyraDevice> device) {
    return std::make_unique<Calibration2ViewController>(trackerOf(std::move(device)), clock_, frameClock_);
}

// The device parameter is unnamed because the test page takes nothing from the tracker.
std::unique_ptr<TestStep> ApplicationSteps::makeTest(std::shared_ptr<VeyraDevice>) {
    return std::make_unique<StandInTest>(clock_, frameClock_);
}

std::unique_ptr<NewProfileStep> ApplicationSteps::makeNewProfile(std::shared_ptr<PersistenceManager> persistence) {
    // The frame clock goes as a pointer because NewProfileController treats it as optional, with
    // null as the default; the position guide below takes a reference.
    return std::make_unique<NewProfileController>(std::move(persistence), clock_, &frameClock_);
}

std::unique_ptr<PositionGuideStep> ApplicationSteps::makePositionGuide(std::shared_ptr<VeyraDevice> device) {
    // trackerOf supplies the CalibrationDevice that the controller registers its eye-position
    // delegates on.
    return std::make_unique<PositionGuideViewController>(trackerOf(std::move(device)), clock_, frameClock_);
}

std::unique_ptr<CalibrationFailedStep> ApplicationSteps::makeCalibrationFailed() {
    return std::make_unique<CalibrationFailedViewController>(clock_, &frameClock_);
}

}  // namespace irvos::config
