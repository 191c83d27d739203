// The program's steps, each the real one on the tracker.
#pragma once

#include <memory>

#include "apps/config/step_factory.h"
#include "apps/qt_support/clock.h"
#include "apps/qt_support/frame_clock.h"

namespace irvos::config {

// Holds nothing but the two clocks, so each call makes an independent step and the calls may come
// in any order.
class ApplicationSteps : public StepFactory {
public:
    // Both clocks are kept by reference and must outlive the factory.
    ApplicationSteps(irvos::qt::Clock& clock, irvos::qt::FrameClock& frameClock);

    // Like the other make functions, returns a new object at each call; nothing is cached.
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
    // Not owned. Being a reference, it also rules out assigning one factory to another.
    irvos::qt::Clock& clock_;
    irvos::qt::FrameClock& frameClock_;
};

}  // namespace irvos::config
