// The scan of the engine's platform_modules folder, run once when the device manager is made:
// every file whose name begins with "libplatmod" and whose part from its last dot on begins with
// ".so" is checked (folder and file changeable by their owner only), its detached signature
// ("<name up to and including the last dot>sig") verified against the release key over the very
// descriptor that is then loaded, and the module created. Modules that load are appended to the
// caller's table; every other file is logged and skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vys/modules/platmod_spec/platform_module.h"
#include "vys/src/engine_log/vys_log.h"

namespace irvos::vys {

inline constexpr size_t kSignatureNameSize = 128;
inline constexpr size_t kInitialModuleCapacity = 16;

struct ModuleScan {
    const char* folder;
    uint32_t fw_upgrade_allowed;
    vys_custom_log_t log;  // the scan's and the signature check's lines
    platform_module_device_callback_t device_callback;
    void* device_callback_context;
    platmod_logging_t module_log;  // given to every module and its loader
    platmod_clock_t clock;
};

// Appends every module that loads to `modules`, doubling its capacity when it is full.
void platform_file_enum(const ModuleScan& scan, std::vector<platform_module_t*>& modules);

// `base` and `file` joined with one "/"; nothing (after a line) when an argument is missing or
// the memory cannot be had.
std::optional<std::string> dircat(const char* base, const char* file, const vys_custom_log_t& log);

}  // namespace irvos::vys
