// The USB device daemon's settings table (docs/settings.md).
#pragma once

#include "platform/settings/settings.h"

namespace irvos::usbd {

// The maker's USB vendor id, matched as the device property idVendor: hexadecimal with "0x"
// or decimal. The simulated USB tracker uses the same default.
inline constexpr settings::Setting kVendorId{"usb_vendor_id", "IRVOS_USB_VENDOR_ID", "0x3A1F",
                                             "USB vendor id of the trackers the daemon serves."};

inline constexpr const settings::Setting* kSettings[] = {&kVendorId};

}  // namespace irvos::usbd
