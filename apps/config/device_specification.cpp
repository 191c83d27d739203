/*
 * Picks the tracker body's width from guide count, generation and model, falling back to the
 * reported mounting width.
 */
#include "apps/config/device_specification.h"

namespace irvos::config {

float DeviceSpecification::trackerWidth() const {
    if (geometryMounting.guides < 2) {
        return geometryMounting.width_mm;
    }
    if (deviceInfo.generation == "Morv") {
        return deviceInfo.model == "Morv_Beta_Base" ? 160.0f : 332.0f;
    }
    return geometryMounting.width_mm;
}

}  // namespace irvos::config
