// The tracker's serial number from its string descriptor, and the device name built from it:
// "IRVOS-" followed by the serial, which names the tracker's socket in the run folder.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace irvos::usbd {

inline constexpr size_t kSerialMax = 63;
inline constexpr size_t kDeviceNameMax = 63;

// The serial in a string descriptor reply of `reply.size()` bytes: the low byte of each UTF-16
// unit after the 2-byte header, for (bytes - 1) / 2 units, at most 63, ending early at a zero
// byte. A reply under 2 bytes gives an empty serial.
std::string serial_from_descriptor(std::span<const uint8_t> reply);

// "IRVOS-" + serial, cut to 63 characters.
std::string device_name(const std::string& serial);

// True when two device names are the same without regard to case.
bool same_device_name(const std::string& a, const std::string& b);

}  // namespace irvos::usbd
