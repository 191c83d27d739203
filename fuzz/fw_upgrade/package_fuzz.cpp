// Feeds the firmware package reader arbitrary bytes. A package it accepts must have its image
// inside the input and three NUL-terminated texts; the metadata entry point must agree with it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "vys/modules/fw_upgrade/irvos_fwupgrade.h"
#include "vys/modules/fw_upgrade/package_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    package_info info;
    const int32_t read = get_package_info(data, size, &info);
    irvos_fwupgrade_metadata_t metadata;
    const irvos_fwupgrade_error_t error = irvos_fwupgrade_get_package_metadata(data, size, &metadata);
    if ((read == 0) != (error == IRVOS_FWUPGRADE_ERROR_NO_ERROR && size != 0)) {
        std::abort();
    }
    if (read != 0) {
        return 0;
    }
    if (info.image != nullptr && (info.image < data || info.image_size > size ||
                                  static_cast<size_t>(info.image - data) > size - info.image_size)) {
        std::abort();
    }
    for (const char* text : {info.generation, info.platform_type, info.firmware_version}) {
        if (strnlen(text, PACKAGE_TEXT_SIZE) == PACKAGE_TEXT_SIZE) {
            std::abort();
        }
    }
    if (std::strcmp(metadata.firmware_version, info.firmware_version) != 0) {
        std::abort();
    }
    return 0;
}
