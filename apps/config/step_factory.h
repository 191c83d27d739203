// Makes the six step controllers of the window, with the objects each needs.
#pragma once

#include <memory>

#include "apps/config/steps.h"
#include "apps/config/window_protocol.h"
#include "common/display_manager.h"
#include "common/persistence_manager.h"
#include "kit/veyra.h"

namespace irvos::config {

class StepFactory {
public:
    virtual ~StepFactory() = default;
    // `displays` is listed at creation and not kept; `window` is the window controller.
    virtual std::unique_ptr<DisplaySetupStep> makeDisplaySetup(std::shared_ptr<VeyraDevice> device,
                                                               const DisplayManager& displays,
                                                               std::shared_ptr<PersistenceManager> persistence,
                                                               WindowProtocol& window) = 0;
    virtual std::unique_ptr<CalibrationStep> makeCalibration(std::shared_ptr<VeyraDevice> device) = 0;
    virtual std::unique_ptr<TestStep> makeTest(std::shared_ptr<VeyraDevice> device) = 0;
    virtual std::unique_ptr<NewProfileStep> makeNewProfile(std::shared_ptr<PersistenceManager> persistence) = 0;
    virtual std::unique_ptr<PositionGuideStep> makePositionGuide(std::shared_ptr<VeyraDevice> device) = 0;
    virtual std::unique_ptr<CalibrationFailedStep> makeCalibrationFailed() = 0;
};

}  // namespace irvos::config
