/*
 * Builds a step's controller on request and hands it to the caller, who owns it, as the plain step
 * interface. Steps that work with the tracker do not get the VeyraDevice itself but what trackerOf
 * or displaySetupDeviceOf makes of it. The factory's one clock and one frame clock go to every
 * step, so all of them run on the same time.
 */
#include "apps/config/application_steps.h"

#include <utility>

#include "apps/config/calibration2_view_controller.h"
#include "apps/config/calibration_device.h"
#include "apps/config/calibration_failed_view_controller.h"
#include "apps/config/display_setup_controller.h"
#include "apps/config/new_profile_controller.h"
#include "apps/config/position_guide_view_controller.h"
#include "apps/config/test_eye_tracking.h"

namespace irvos::config {

ApplicationSteps::ApplicationSteps(irvos::qt::Clock& clock, irvos::qt::FrameClock& frameClock)
    : clock_(clock), frameClock_(frameClock) {}

std::unique_ptr<DisplaySetupStep> ApplicationSteps::makeDisplaySetup(std::shared_ptr<VeyraDevice> device,
                                                                     const DisplayManager& displays,
                                                                     std::shared_ptr<PersistenceManager> persistence,
                                                                     WindowProtocol& window) {
    // The device and the persistence are moved on, so the factory keeps no share of either; the
    // displays and the window are passed by reference.
    return std::make_unique<DisplaySetupController>(displaySetupDeviceOf(std::move(device)), displays,
                                                    std::move(persistence), window, clock_, frameClock_);
}

std::unique_ptr<CalibrationStep> ApplicationSteps::makeCalibration(std::shared_ptr<VeyraDevice> device) {
    return std::make_unique<Calibration2ViewController>(trackerOf(std::move(device)), clock_, frameClock_);
}

std::unique_ptr<TestStep> ApplicationSteps::makeTest(std::shared_ptr<VeyraDevice> device) {
    return std::make_unique<TestEyeTrackingController>(trackerOf(std::move(device)), clock_, frameClock_);
}

std::unique_ptr<NewProfileStep> ApplicationSteps::makeNewProfile(std::shared_ptr<PersistenceManager> persistence) {
    // Needs no tracker. The frame clock is passed as a pointer here and for the failed step, and
    // by reference to the others.
    return std::make_unique<NewProfileController>(std::move(persistence), clock_, &frameClock_);
}

std::unique_ptr<PositionGuideStep> ApplicationSteps::makePositionGuide(std::shared_ptr<VeyraDevice> device) {
    return std::make_unique<PositionGuideViewController>(trackerOf(std::move(device)), clock_, frameClock_);
}

std::unique_ptr<CalibrationFailedStep> ApplicationSteps::makeCalibrationFailed() {
    return std::make_unique<CalibrationFailedViewController>(clock_, &frameClock_);
}

}  // namespace irvos::config
