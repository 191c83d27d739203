// What the calibration and position-guide steps ask of the tracker, behind one small
// interface so that a test can stand in for the tracker and record the calls. The program
// uses trackerOf(VeyraDevice), which forwards each call to the object wrapper and the client
// interface's calibration functions. Results are irvos_error_t codes.
#pragma once

#include <memory>

#include "kit/veyra.h"

namespace irvos::config {

class CalibrationDevice {
public:
    virtual ~CalibrationDevice() = default;

    virtual irvos_error_t registerGazePointDelegate(const std::shared_ptr<GazePointDelegate>& delegate) = 0;
    virtual void unregisterGazePointDelegate(const std::shared_ptr<GazePointDelegate>& delegate) = 0;
    virtual irvos_error_t registerEyePositionNormalizedDelegate(
        const std::shared_ptr<EyePositionNormalizedDelegate>& delegate) = 0;
    virtual void unregisterEyePositionNormalizedDelegate(
        const std::shared_ptr<EyePositionNormalizedDelegate>& delegate) = 0;

    // Both eyes.
    virtual irvos_error_t calibrationStart() = 0;
    virtual irvos_error_t calibrationClear() = 0;
    virtual irvos_error_t calibrationCollectData2d(float x, float y) = 0;
    virtual irvos_error_t calibrationDiscardData2d(float x, float y) = 0;
    virtual irvos_error_t calibrationComputeAndApply() = 0;
    virtual irvos_error_t calibrationStop() = 0;
};

// The tracker behind `device`.
std::shared_ptr<CalibrationDevice> trackerOf(std::shared_ptr<VeyraDevice> device);

}  // namespace irvos::config
