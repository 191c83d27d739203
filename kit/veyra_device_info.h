// A tracker's information as strings, read once when a VeyraDevice is made.
#pragma once

#include <string>

#include "src/api/irvos_device.h"

class VeyraDeviceInfo {
public:
    VeyraDeviceInfo() = default;
    // Each string is its field up to the first zero byte (at most the field's size).
    explicit VeyraDeviceInfo(const irvos_device_info_t& deviceInfo);

    std::string serialNumber;
    std::string model;
    std::string generation;
    std::string firmwareVersion;
};
