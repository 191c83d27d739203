// The loader's own lines: the engine's line format with the module interface's level names
// ("error", "warning", "info", "debug", "trace"; "message" for others), handed to a module
// record's log pair with the level.
#pragma once

#include "vys/modules/platmod_spec/platmod.h"

namespace irvos::vys {

void loader_log(const platmod_logging_t& log, platmod_log_level_t level, const char* file, int line_number,
                const char* function, const char* format, ...) __attribute__((format(printf, 6, 7)));

}  // namespace irvos::vys

#define LOADER_LOG(log, level, ...) ::irvos::vys::loader_log((log), (level), __FILE__, __LINE__, __func__, __VA_ARGS__)
