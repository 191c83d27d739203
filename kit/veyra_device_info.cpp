// VeyraDeviceInfo from the client interface's record.
#include "kit/veyra_device_info.h"

#include <cstring>

namespace {

// The field's bytes up to the first zero byte, at most the whole field.
template <size_t N>
std::string text_of(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

}  // namespace

VeyraDeviceInfo::VeyraDeviceInfo(const irvos_device_info_t& deviceInfo)
    : serialNumber(text_of(deviceInfo.serial_number)),
      model(text_of(deviceInfo.model)),
      generation(text_of(deviceInfo.generation)),
      firmwareVersion(text_of(deviceInfo.firmware_version)) {}
