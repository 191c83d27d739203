// What the display-setup step knows about the tracker it sets up: its information, how it is
// mounted (as the tracker reports it; all zero when it was not read) and whether it accepts a
// display area.
#pragma once

#include "kit/veyra_device_info.h"
#include "src/api/irvos_config.h"

namespace irvos::config {

struct DeviceSpecification {
    VeyraDeviceInfo deviceInfo;
    irvos_geometry_mounting_t geometryMounting{};
    bool displayAreaWritable = false;

    // The tracker body's physical width in millimetres: the marked span (`width_mm`) for the
    // small model (fewer than two guides), 160 for the beta base and 332 for other "Morv"
    // trackers; `width_mm` for every other generation.
    float trackerWidth() const;
};

}  // namespace irvos::config
