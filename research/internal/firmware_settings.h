// Settings of the research library's firmware calls (docs/settings.md).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/settings/settings.h"

namespace irvos::research {

// Model codes of older tracker generations that the firmware upgrade library cannot upgrade.
inline constexpr settings::Setting kNotSupportedSerialPrefixes{
    "not_supported_serial_prefixes", "IRVOS_RESEARCH_NOT_SUPPORTED_SERIAL_PREFIXES",
    "MRV10,MRV11,MRV12,MRV13,MRV14,MRV15,MRV16,MRV17,MRV18,MRV19",
    "Comma-separated model codes whose trackers the research library refuses to upgrade or check (401)."};

// The pauses of an upgrade: before it, after it and before reconnecting the tracker; and between
// the tries to reach the tracker again.
inline constexpr settings::Setting kFirmwareUpgradeSettleMs{
    "firmware_upgrade_settle_ms", "IRVOS_RESEARCH_FIRMWARE_UPGRADE_SETTLE_MS", "2000",
    "Milliseconds an upgrade pauses before the image is written, after it and before reconnecting."};
inline constexpr settings::Setting kFirmwareUpgradeRetryMs{
    "firmware_upgrade_retry_ms", "IRVOS_RESEARCH_FIRMWARE_UPGRADE_RETRY_MS", "1000",
    "Milliseconds between the tries to reach an upgraded tracker again."};

// True when the serial number begins with one of the listed model codes.
bool is_not_supported_serial(std::string_view serial_number);
// A pause setting in milliseconds; its default when the value is not a number from 0 to 600,000.
int64_t firmware_wait_ms(const settings::Setting& setting);

}  // namespace irvos::research
