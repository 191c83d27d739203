// Firmware upgrade and package compatibility: each call loads the firmware upgrade library from
// the research library's own folder, binds its functions, runs the work on the tracker's task
// thread and unloads the library again.
#pragma once

#include <cstdint>
#include <string>

#include "research/internal/eyetracker.h"
#include "research/irvos_research.h"
#include "vys/modules/fw_upgrade/irvos_fwupgrade.h"

// The file the firmware calls load, in the folder of the module holding the research layer.
inline constexpr const char* kFirmwareLibraryName = "libirvos_firmware_upgrade.so";

using FirmwareContextCreate = irvos_fwupgrade_error_t (*)(irvos_fwupgrade_context_t**, const char*,
                                                          const irvos_fwupgrade_custom_alloc_t*,
                                                          const irvos_fwupgrade_custom_log_t*);
using FirmwareContextDestroy = irvos_fwupgrade_error_t (*)(irvos_fwupgrade_context_t*);
using FirmwareUpgrade = irvos_fwupgrade_error_t (*)(irvos_fwupgrade_context_t*, const void*, size_t,
                                                    const fwupgrade_custom_state_receiver_t*);
using FirmwareTrackerMetadata = irvos_fwupgrade_error_t (*)(irvos_fwupgrade_context_t*, irvos_fwupgrade_metadata_t*);
using FirmwarePackageMetadata = irvos_fwupgrade_error_t (*)(const void*, size_t, irvos_fwupgrade_metadata_t*);

// Version texts of the tracker (current) and the package: 0 the package is newer, 1 older, 2 the
// same, 3 unknown (either text is not "major.minor.revision").
int32_t compare_versions(const char* current, const char* package);

// Fills `record` from the tracker's and the package's metadata: compatible (1) when generation
// and platform type are the same text, with the version comparison; otherwise 0 and comparison 3.
// A metadata failure is answered as it is and leaves the record alone.
irvos_fwupgrade_error_t check_package_compatibility(irvos_fwupgrade_context_t* context, const void* package,
                                                    uint64_t size, IrvosResearchFirmwareCompatibility* record,
                                                    FirmwareTrackerMetadata tracker_metadata,
                                                    FirmwarePackageMetadata package_metadata);

// 401 for a connected tracker whose serial number begins with a listed model code, else 0.
IrvosResearchStatus is_tracker_supported(QalvoEyeTracker* eyetracker);

// The absolute path of the firmware upgrade library beside the module that holds this code;
// empty when that module's own path is not known as an absolute one.
std::string firmware_library_path();

IrvosResearchStatus firmware_upgrade_check_package_compatibility(QalvoEyeTracker* eyetracker, const void* package,
                                                                 uint64_t size,
                                                                 IrvosResearchFirmwareCompatibility* record);
IrvosResearchStatus firmware_upgrade_do_upgrade(QalvoEyeTracker* eyetracker, const void* package, uint64_t size);
