/*
 * Adapts a shared VeyraDevice to the CalibrationDevice interface. Delegate registration goes to
 * the device object itself, while the calibration calls go to the client functions with the
 * context that the device hands out. Each error code comes back unchanged, so the caller decides
 * what a failure means. trackerOf is the way in, since the adapter class is local to this file.
 */
#include "apps/config/calibration_device.h"

#include "src/api/irvos_config.h"

namespace irvos::config {
namespace {

class VeyraCalibrationDevice : public CalibrationDevice {
public:
    // Shares ownership, so the device lasts at least as long as this adapter, whoever else lets go
    // of it.
    explicit VeyraCalibrationDevice(std::shared_ptr<VeyraDevice> device) : device_(std::move(device)) {}

    irvos_error_t registerGazePointDelegate(const std::shared_ptr<GazePointDelegate>& delegate) override {
        return device_->registerGazePointDelegate(delegate);
    }
    void unregisterGazePointDelegate(const std::shared_ptr<GazePointDelegate>& delegate) override {
        device_->unregisterGazePointDelegate(delegate);
    }
    irvos_error_t registerEyePositionNormalizedDelegate(
        const std::shared_ptr<EyePositionNormalizedDelegate>& delegate) override {
        return device_->registerEyePositionNormalizedDelegate(delegate);
    }
    void unregisterEyePositionNormalizedDelegate(
        const std::shared_ptr<EyePositionNormalizedDelegate>& delegate) override {
        device_->unregisterEyePositionNormalizedDelegate(delegate);
    }
    irvos_error_t calibrationStart() override {
        // The context is asked for on each call and not kept here, so there is no copy that could
        // go stale.
        return irvos_calibration_start(device_->context(), IRVOS_ENABLED_EYE_BOTH);
    }
    irvos_error_t calibrationClear() override { return irvos_calibration_clear(device_->context()); }
    irvos_error_t calibrationCollectData2d(float x, float y) override {
        return irvos_calibration_collect_data_2d(device_->context(), x, y);
    }
    irvos_error_t calibrationDiscardData2d(float x, float y) override {
        return irvos_calibration_discard_data_2d(device_->context(), x, y);
    }
    irvos_error_t calibrationComputeAndApply() override {
        return irvos_calibration_compute_and_apply(device_->context());
    }
    irvos_error_t calibrationStop() override { return irvos_calibration_stop(device_->context()); }

private:
    std::shared_ptr<VeyraDevice> device_;
};

}  // namespace

std::shared_ptr<CalibrationDevice> trackerOf(std::shared_ptr<VeyraDevice> device) {
    return std::make_shared<VeyraCalibrationDevice>(std::move(device));
}

}  // namespace irvos::config
