// Steps that this build does not have yet: each shows the step's name and the buttons that end
// it, so that a flow can be followed through. The display-setup stand-in preselects a display
// as the step does (the one stored for the tracker when it is connected, else the main one)
// and accepts it as it is, storing nothing. The calibration stand-in never calibrates: its
// button reports a failed calibration, so nothing is saved.
#pragma once

#include <memory>

#include "apps/config/step_factory.h"
#include "apps/qt_support/clock.h"
#include "apps/qt_support/frame_clock.h"

namespace irvos::config {

// The program's steps: the new-profile step, and stand-ins for the others.
class ApplicationSteps : public StepFactory {
public:
    ApplicationSteps(irvos::qt::Clock& clock, irvos::qt::FrameClock& frameClock);

    std::unique_ptr<DisplaySetupStep> makeDisplaySetup(std::shared_ptr<VeyraDevice> device,
                                                       const DisplayManager& displays,
                                                       std::shared_ptr<PersistenceManager> persistence,
                                                       WindowProtocol& window) override;
    std::unique_ptr<CalibrationStep> makeCalibration(std::shared_ptr<VeyraDevice> device) override;
    std::unique_ptr<TestStep> makeTest(std::shared_ptr<VeyraDevice> device) override;
    std::unique_ptr<NewProfileStep> makeNewProfile(std::shared_ptr<PersistenceManager> persistence) override;
    std::unique_ptr<PositionGuideStep> makePositionGuide(std::shared_ptr<VeyraDevice> device) override;
    std::unique_ptr<CalibrationFailedStep> makeCalibrationFailed() override;

private:
    irvos::qt::Clock& clock_;
    irvos::qt::FrameClock& frameClock_;
};

}  // namespace irvos::config
