/*
 * Turns a descriptor reply into a serial, then into a bounded name that is compared without regard
 * to case.
 */
#include "usb/daemon/serial_number.h"

#include <strings.h>

#include <algorithm>

namespace irvos::usbd {

std::string serial_from_descriptor(std::span<const uint8_t> reply) {
    std::string serial;
    if (reply.size() < 2) {
        return serial;
    }
    // 8 bytes give (8 - 1) / 2 = 3 units, read at offsets 2, 4 and 6.
    const size_t units = std::min((reply.size() - 1) / 2, kSerialMax);
    for (size_t i = 0; i < units; ++i) {
        const uint8_t low = reply[2 + 2 * i];
        if (low == 0) {
            break;
        }
        serial.push_back(static_cast<char>(low));
    }
    return serial;
}

std::string device_name(const std::string& serial) {
    std::string name = "IRVOS-" + serial;
    // The prefix takes 6 characters, which leaves 57 for the serial.
    if (name.size() > kDeviceNameMax) {
        name.resize(kDeviceNameMax);
    }
    return name;
}

bool same_device_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace irvos::usbd
