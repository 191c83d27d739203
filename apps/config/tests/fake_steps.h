// Steps for the window controller's tests: each records that it ran (in one shared list, in
// order) and ends when the test says so. The new-profile step is the real one.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "apps/config/step_factory.h"
#include "apps/qt_support/clock.h"
#include "apps/qt_support/frame_clock.h"

namespace irvos::config {
class Calibration2ViewController;
class CalibrationFailedViewController;
class DisplaySetupController;
class TestEyeTrackingController;
class NewProfileController;
class PositionGuideViewController;
}

namespace irvos::config::testing {

// A page standing for a step's view: the step's name on the dark background.
class FakeView;

class FakeDisplaySetup : public DisplaySetupStep {
public:
    FakeDisplaySetup(std::shared_ptr<VeyraDevice> device, const DisplayManager& displays,
                     std::shared_ptr<PersistenceManager> persistence, WindowProtocol& window,
                     std::vector<std::string>& started, bool withView);
    ~FakeDisplaySetup() override;

    // Loading preselects as the step does: the stored display when it is connected, else the
    // main one; and moves the window there.
    QWidget* view() override;
    void run(std::function<void()> completionHandler) override;
    std::optional<std::int64_t> activeDisplayId() const override { return activeDisplayId_; }
    std::optional<DisplayInfo> selectedDisplay() const override { return selected_; }

    // The user selects another display: the window moves to it.
    void select(const DisplayInfo& display);
    // The user accepts: the display is stored for the tracker (527 x 296 mm) and chosen.
    void accept();

private:
    std::shared_ptr<VeyraDevice> device_;
    std::shared_ptr<PersistenceManager> persistence_;
    WindowProtocol& window_;
    std::vector<DisplayInfo> displays_;
    std::vector<std::string>& started_;
    std::unique_ptr<FakeView> view_;
    bool loaded_ = false;
    std::optional<std::int64_t> activeDisplayId_;
    std::optional<DisplayInfo> selected_;
    std::function<void()> completion_;
};

class FakePositionGuide : public PositionGuideStep {
public:
    FakePositionGuide(std::vector<std::string>& started, bool withView);
    ~FakePositionGuide() override;
    QWidget* view() override;
    void run(std::function<void()> completionHandler) override;
    void finish();

private:
    std::vector<std::string>& started_;
    std::unique_ptr<FakeView> view_;
    std::function<void()> completion_;
};

class FakeCalibration : public CalibrationStep {
public:
    FakeCalibration(std::vector<std::string>& started, bool withView);
    ~FakeCalibration() override;
    QWidget* view() override;
    // Records "calibration <waves>".
    void runWithCountWaves(int waves, std::function<void(bool)> completionHandler) override;
    void finish(bool success);

private:
    std::vector<std::string>& started_;
    std::unique_ptr<FakeView> view_;
    std::function<void(bool)> completion_;
};

class FakeCalibrationFailed : public CalibrationFailedStep {
public:
    FakeCalibrationFailed(std::vector<std::string>& started, bool withView);
    ~FakeCalibrationFailed() override;
    QWidget* view() override;
    void runWithCompletionHandler(std::function<void(bool)> completionHandler) override;
    void finish(bool tryAgain);

private:
    std::vector<std::string>& started_;
    std::unique_ptr<FakeView> view_;
    std::function<void(bool)> completion_;
};

class FakeTest : public TestStep {
public:
    FakeTest(std::vector<std::string>& started, bool withView);
    ~FakeTest() override;
    QWidget* view() override;
    void run(std::function<void(int)> recalibrate) override;
    // The user asks to calibrate again.
    void recalibrate(int waves);

private:
    std::vector<std::string>& started_;
    std::unique_ptr<FakeView> view_;
    std::function<void(int)> recalibrate_;
};

// Makes the fakes (and the real new-profile step) and keeps pointers to the ones it made.
// The new-profile step records "new profile" when it runs. Steps named in `withoutView` have
// no view. With `realCalibration` the position guide, calibration and calibration-failed steps
// are the real ones on the device, recording their runs like the fakes; with
// `realDisplaySetup` the display-setup step is, with `realTest` the test step.
class FakeSteps : public StepFactory {
public:
    FakeSteps(irvos::qt::Clock& clock, irvos::qt::FrameClock& frameClock, std::set<std::string> withoutView = {},
              bool realCalibration = false, bool realDisplaySetup = false, bool realTest = false);

    std::unique_ptr<DisplaySetupStep> makeDisplaySetup(std::shared_ptr<VeyraDevice> device,
                                                       const DisplayManager& displays,
                                                       std::shared_ptr<PersistenceManager> persistence,
                                                       WindowProtocol& window) override;
    std::unique_ptr<CalibrationStep> makeCalibration(std::shared_ptr<VeyraDevice> device) override;
    std::unique_ptr<TestStep> makeTest(std::shared_ptr<VeyraDevice> device) override;
    std::unique_ptr<NewProfileStep> makeNewProfile(std::shared_ptr<PersistenceManager> persistence) override;
    std::unique_ptr<PositionGuideStep> makePositionGuide(std::shared_ptr<VeyraDevice> device) override;
    std::unique_ptr<CalibrationFailedStep> makeCalibrationFailed() override;

    std::vector<std::string> started;  // "display setup", "calibration 3", "new profile", ...
    FakeDisplaySetup* displaySetup = nullptr;
    FakePositionGuide* positionGuide = nullptr;
    FakeCalibration* calibration = nullptr;
    FakeCalibrationFailed* calibrationFailed = nullptr;
    FakeTest* test = nullptr;
    NewProfileController* newProfile = nullptr;
    PositionGuideViewController* realPositionGuide = nullptr;
    Calibration2ViewController* realCalibration = nullptr;
    CalibrationFailedViewController* realCalibrationFailed = nullptr;
    DisplaySetupController* realDisplaySetup = nullptr;
    TestEyeTrackingController* realTest = nullptr;

private:
    bool hasView(const std::string& step) const { return withoutView_.count(step) == 0; }

    irvos::qt::Clock& clock_;
    irvos::qt::FrameClock& frameClock_;
    std::set<std::string> withoutView_;
    bool realCalibration_;
    bool realDisplaySetup_;
    bool realTest_;
};

}  // namespace irvos::config::testing
