/*
 * Builds the steps that the window controller's tests run, either as fakes that a test ends by
 * hand or as the real controllers wrapped to log their runs. FakeSteps is the factory: it picks
 * the kind by its flags, hands the step to the caller and keeps a raw pointer through which the
 * test reaches it. Running a step first appends its name to one list that the steps share by
 * reference; then a fake stores the handler it was given, while a real step goes on to its base
 * class. The test later ends a fake, which calls the stored handler and so gives control back to
 * whoever ran the step.
 */
#include "apps/config/tests/fake_steps.h"

#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QVBoxLayout>
#include <utility>

#include "apps/config/calibration2_view_controller.h"
#include "apps/config/calibration_device.h"
#include "apps/config/calibration_failed_view_controller.h"
#include "apps/config/display_setup_controller.h"
#include "apps/config/new_profile_controller.h"
#include "apps/config/position_guide_view_controller.h"
#include "apps/config/test_eye_tracking.h"
#include "apps/config/palette.h"

namespace irvos::config::testing {

// Owns its widget but allows for Qt deleting it first, as a window that adopts the page deletes it
// with its other children. Not copyable, since two owners would delete the same widget.
class FakeView {
public:
    explicit FakeView(const QString& name) : widget_(new QWidget) {
        // A child widget paints no background of its own unless this is set, so the Window colour
        // below would not show. The label inherits this palette and draws its text in WindowText.
        widget_->setAutoFillBackground(true);
        QPalette colours = widget_->palette();
        colours.setColor(QPalette::Window, Palette::backgroundColor());
        colours.setColor(QPalette::WindowText, Palette::whitishColor());
        widget_->setPalette(colours);
        // The layout makes the label a child of widget_, so deleting the widget deletes both.
        auto* label = new QLabel(name);
        label->setAlignment(Qt::AlignCenter);
        (new QVBoxLayout(widget_))->addWidget(label);
    }
    // If a parent has already deleted the widget, the QPointer is null and deleting null does
    // nothing; a plain pointer would lead to a second delete.
    ~FakeView() { delete widget_.data(); }
    FakeView(const FakeView&) = delete;
    FakeView& operator=(const FakeView&) = delete;
    QWidget* widget() const { return widget_; }

private:
    QPointer<QWidget> widget_;
};

namespace {

// A step without a view holds a null pointer, which widgetOf() passes on as a null QWidget.
std::unique_ptr<FakeView> makeView(const QString& name, bool withView) {
    return withView ? std::make_unique<FakeView>(name) : nullptr;
}

QWidget* widgetOf(const std::unique_ptr<FakeView>& view) { return view ? view->widget() : nullptr; }

// Empties the handler before calling it. A second call then does nothing, and a handler that runs
// the same step again can store its successor without this function wiping it afterwards. The
// local variable keeps the callable alive during the call, and nothing of the step is touched
// after it, so the handler may even destroy the step. A handler that was never set is skipped.
template <typename... Args>
void finishOnce(std::function<void(Args...)>& handler, Args... args) {
    if (auto ending = std::exchange(handler, nullptr)) {
        ending(args...);
    }
}

// The real new-profile step, recording its runs.
class RecordedNewProfile : public NewProfileController {
public:
    RecordedNewProfile(std::shared_ptr<PersistenceManager> persistence, irvos::qt::Clock& clock,
                       irvos::qt::FrameClock& frameClock, std::vector<std::string>& started)
        : NewProfileController(std::move(persistence), clock, &frameClock), started_(started) {}
    void run(std::function<void(const Profile&)> completionHandler) override {
        // Recorded before the base class runs, so the order in the list holds even if the base
        // class were to finish at once and lead to another step.
        started_.push_back("new profile");
        NewProfileController::run(std::move(completionHandler));
    }

private:
    // The factory's own list, not a copy, so the factory must outlive the steps it made.
    std::vector<std::string>& started_;
};

// The real display-setup step, recording its runs.
class RecordedDisplaySetup : public DisplaySetupController {
public:
    RecordedDisplaySetup(std::shared_ptr<VeyraDevice> device, const DisplayManager& displays,
                         std::shared_ptr<PersistenceManager> persistence, WindowProtocol& window,
                         irvos::qt::Clock& clock, irvos::qt::FrameClock& frameClock, std::vector<std::string>& started)
        : DisplaySetupController(displaySetupDeviceOf(std::move(device)), displays, std::move(persistence), window,
                                 clock, frameClock),
          started_(started) {}
    void run(std::function<void()> completionHandler) override {
        // The same text as FakeDisplaySetup records, so an expected list of steps reads the same
        // with either kind.
        started_.push_back("display setup");
        DisplaySetupController::run(std::move(completionHandler));
    }

private:
    std::vector<std::string>& started_;
};

// The real test step, recording its runs.
class RecordedTest : public TestEyeTrackingController {
public:
    RecordedTest(std::shared_ptr<VeyraDevice> device, irvos::qt::Clock& clock, irvos::qt::FrameClock& frameClock,
                 std::vector<std::string>& started)
        : TestEyeTrackingController(trackerOf(std::move(device)), clock, frameClock), started_(started) {}
    void run(std::function<void(int)> recalibrate) override {
        started_.push_back("test");
        TestEyeTrackingController::run(std::move(recalibrate));
    }

private:
    std::vector<std::string>& started_;
};

// The real steps around a calibration, recording their runs.
class RecordedPositionGuide : public PositionGuideViewController {
public:
    RecordedPositionGuide(std::shared_ptr<VeyraDevice> device, irvos::qt::Clock& clock,
                          irvos::qt::FrameClock& frameClock, std::vector<std::string>& started)
        : PositionGuideViewController(trackerOf(std::move(device)), clock, frameClock), started_(started) {}
    void run(std::function<void()> completionHandler) override {
        started_.push_back("position guide");
        PositionGuideViewController::run(std::move(completionHandler));
    }

private:
    std::vector<std::string>& started_;
};

// Logs the wave count with the name: a run with 3 waves appears as "calibration 3", so a test can
// tell it from one with 2.
class RecordedCalibration : public Calibration2ViewController {
public:
    RecordedCalibration(std::shared_ptr<VeyraDevice> device, irvos::qt::Clock& clock,
                        irvos::qt::FrameClock& frameClock, std::vector<std::string>& started)
        : Calibration2ViewController(trackerOf(std::move(device)), clock, frameClock), started_(started) {}
    void runWithCountWaves(int waves, std::function<void(bool)> completionHandler) override {
        started_.push_back("calibration " + std::to_string(waves));
        Calibration2ViewController::runWithCountWaves(waves, std::move(completionHandler));
    }

private:
    std::vector<std::string>& started_;
};

class RecordedCalibrationFailed : public CalibrationFailedViewController {
public:
    RecordedCalibrationFailed(irvos::qt::Clock& clock, irvos::qt::FrameClock& frameClock,
                              std::vector<std::string>& started)
        : CalibrationFailedViewController(clock, &frameClock), started_(started) {}
    void runWithCompletionHandler(std::function<void(bool)> completionHandler) override {
        started_.push_back("calibration failed");
        CalibrationFailedViewController::runWithCompletionHandler(std::move(completionHandler));
    }

private:
    std::vector<std::string>& started_;
};

}  // namespace

// The list of displays is taken once, here; displays connected or removed later are not noticed.
// Choosing one and moving the window wait for the first call of view().
FakeDisplaySetup::FakeDisplaySetup(std::shared_ptr<VeyraDevice> device, const DisplayManager& displays,
                                   std::shared_ptr<PersistenceManager> persistence, WindowProtocol& window,
                                   std::vector<std::string>& started, bool withView)
    : device_(std::move(device)),
      persistence_(std::move(persistence)),
      window_(window),
      displays_(displays.listDisplays()),
      started_(started),
      view_(makeView("Display setup", withView)) {}

// Defined here, where FakeView is complete: the header only declares it, and unique_ptr needs the
// full type to delete it. The other fakes do the same.
FakeDisplaySetup::~FakeDisplaySetup() = default;

// Loads on the first call only, and does so even for a step without a view, which then still
// returns null. Later calls leave the selection alone, so a choice made with select() is kept.
QWidget* FakeDisplaySetup::view() {
    if (!loaded_) {
        // Set before the work, so a call that comes back here while the window moves does not load
        // twice.
        loaded_ = true;
        if (const auto stored = persistence_->getSelectedDisplayFor(device_->info().serialNumber)) {
            // Taken even when that display is not connected. With 999 stored and no such display
            // in the list, activeDisplayId() gives 999 while the selection stays empty here and
            // falls to the main display below.
            activeDisplayId_ = stored->id();
            for (const DisplayInfo& display : displays_) {
                if (display.id == stored->id()) {
                    selected_ = display;
                }
            }
        }
        for (const DisplayInfo& display : displays_) {
            // Checking for an empty selection gives the stored display precedence, and keeps the
            // first main display if several are marked so.
            if (!selected_ && display.primary) {
                selected_ = display;
            }
        }
        // With neither a stored nor a main display in the list, nothing is selected and the window
        // stays where it is.
        if (selected_) {
            window_.moveToDisplay(*selected_);
        }
    }
    return widgetOf(view_);
}

// Only stores the handler; accept() calls it. A second run before that replaces the first handler,
// which is then never called.
void FakeDisplaySetup::run(std::function<void()> completionHandler) {
    started_.push_back("display setup");
    completion_ = std::move(completionHandler);
}

void FakeDisplaySetup::select(const DisplayInfo& display) {
    selected_ = display;
    window_.moveToDisplay(display);
}

// Needs a selection, made by view() or select(). The id and the database are updated before the
// handler is called, so code that goes on from there finds the new display in both.
void FakeDisplaySetup::accept() {
    activeDisplayId_ = selected_->id;
    persistence_->setSelectedDisplayForTracker(device_->info().serialNumber, selected_->id, 527, 296, 0.0f);
    finishOnce(completion_);
}

FakePositionGuide::FakePositionGuide(std::vector<std::string>& started, bool withView)
    : started_(started), view_(makeView("Position guide", withView)) {}
FakePositionGuide::~FakePositionGuide() = default;
QWidget* FakePositionGuide::view() { return widgetOf(view_); }
void FakePositionGuide::run(std::function<void()> completionHandler) {
    started_.push_back("position guide");
    completion_ = std::move(completionHandler);
}
void FakePositionGuide::finish() { finishOnce(completion_); }

FakeCalibration::FakeCalibration(std::vector<std::string>& started, bool withView)
    : started_(started), view_(makeView("Calibration", withView)) {}
FakeCalibration::~FakeCalibration() = default;
QWidget* FakeCalibration::view() { return widgetOf(view_); }
void FakeCalibration::runWithCountWaves(int waves, std::function<void(bool)> completionHandler) {
    started_.push_back("calibration " + std::to_string(waves));
    completion_ = std::move(completionHandler);
}
// The result reaches the handler once. A finish before the run is lost, so a test first waits for
// the step to appear in the list.
void FakeCalibration::finish(bool success) { finishOnce(completion_, success); }

FakeCalibrationFailed::FakeCalibrationFailed(std::vector<std::string>& started, bool withView)
    : started_(started), view_(makeView("Calibration failed", withView)) {}
FakeCalibrationFailed::~FakeCalibrationFailed() = default;
QWidget* FakeCalibrationFailed::view() { return widgetOf(view_); }
void FakeCalibrationFailed::runWithCompletionHandler(std::function<void(bool)> completionHandler) {
    started_.push_back("calibration failed");
    completion_ = std::move(completionHandler);
}
void FakeCalibrationFailed::finish(bool tryAgain) { finishOnce(completion_, tryAgain); }

FakeTest::FakeTest(std::vector<std::string>& started, bool withView)
    : started_(started), view_(makeView("Test eye tracking", withView)) {}
FakeTest::~FakeTest() = default;
QWidget* FakeTest::view() { return widgetOf(view_); }
void FakeTest::run(std::function<void(int)> recalibrate) {
    started_.push_back("test");
    recalibrate_ = std::move(recalibrate);
}
// Keeps the handler, unlike the finish methods, so a test can ask for several calibrations from
// one run. Before the first run it does nothing.
void FakeTest::recalibrate(int waves) {
    if (recalibrate_) {
        recalibrate_(waves);
    }
}

// The flags do not change after this, so for a step that exists in both kinds only one of the two
// public pointers is ever set; the other stays null.
FakeSteps::FakeSteps(irvos::qt::Clock& clock, irvos::qt::FrameClock& frameClock, std::set<std::string> withoutView,
                     bool realCalibration, bool realDisplaySetup, bool realTest)
    : clock_(clock),
      frameClock_(frameClock),
      withoutView_(std::move(withoutView)),
      realCalibration_(realCalibration),
      realDisplaySetup_(realDisplaySetup),
      realTest_(realTest) {}

std::unique_ptr<DisplaySetupStep> FakeSteps::makeDisplaySetup(std::shared_ptr<VeyraDevice> device,
                                                              const DisplayManager& displays,
                                                              std::shared_ptr<PersistenceManager> persistence,
                                                              WindowProtocol& window) {
    if (realDisplaySetup_) {
        auto step = std::make_unique<RecordedDisplaySetup>(std::move(device), displays, std::move(persistence), window,
                                                           clock_, frameClock_, started);
        // Taken before ownership moves to the caller. The pointer is valid only while the caller
        // keeps the step, and making another step of this kind replaces it. The other make methods
        // work alike.
        realDisplaySetup = step.get();
        return step;
    }
    auto step = std::make_unique<FakeDisplaySetup>(std::move(device), displays, std::move(persistence), window, started,
                                                   hasView("display setup"));
    displaySetup = step.get();
    return step;
}

std::unique_ptr<CalibrationStep> FakeSteps::makeCalibration(std::shared_ptr<VeyraDevice> device) {
    if (realCalibration_) {
        auto step = std::make_unique<RecordedCalibration>(std::move(device), clock_, frameClock_, started);
        realCalibration = step.get();
        return step;
    }
    // The name looked up has no wave count: withoutView must hold "calibration", not "calibration
    // 3". Real steps ignore that set.
    auto step = std::make_unique<FakeCalibration>(started, hasView("calibration"));
    calibration = step.get();
    return step;
}

std::unique_ptr<TestStep> FakeSteps::makeTest(std::shared_ptr<VeyraDevice> device) {
    if (realTest_) {
        auto step = std::make_unique<RecordedTest>(std::move(device), clock_, frameClock_, started);
        realTest = step.get();
        return step;
    }
    auto step = std::make_unique<FakeTest>(started, hasView("test"));
    test = step.get();
    return step;
}

// There is no fake for this step, so no flag is asked, and naming it in withoutView has no effect.
std::unique_ptr<NewProfileStep> FakeSteps::makeNewProfile(std::shared_ptr<PersistenceManager> persistence) {
    auto step = std::make_unique<RecordedNewProfile>(std::move(persistence), clock_, frameClock_, started);
    newProfile = step.get();
    return step;
}

std::unique_ptr<PositionGuideStep> FakeSteps::makePositionGuide(std::shared_ptr<VeyraDevice> device) {
    // The same flag as in makeCalibration() and makeCalibrationFailed(), so the three steps are
    // real together or fake together.
    if (realCalibration_) {
        auto step = std::make_unique<RecordedPositionGuide>(std::move(device), clock_, frameClock_, started);
        realPositionGuide = step.get();
        return step;
    }
    auto step = std::make_unique<FakePositionGuide>(started, hasView("position guide"));
    positionGuide = step.get();
    return step;
}

std::unique_ptr<CalibrationFailedStep> FakeSteps::makeCalibrationFailed() {
    if (realCalibration_) {
        auto step = std::make_unique<RecordedCalibrationFailed>(clock_, frameClock_, started);
        realCalibrationFailed = step.get();
        return step;
    }
    auto step = std::make_unique<FakeCalibrationFailed>(started, hasView("calibration failed"));
    calibrationFailed = step.get();
    return step;
}

}  // namespace irvos::config::testing
