// The module's log lines. Lines the module writes itself read
// "<file>(<line>): <level> "<message>" in function "<function>"", the message formatted into 512
// bytes first (longer text is cut); lines of the tracker library and of discovery are handed on
// as they come. Nothing is logged while the engine's log function is null.
#pragma once

#include <cstdint>

#include "modules/discovery/discovery.h"
#include "modules/tracker/tracker.h"
#include "vys/modules/platmod_spec/platmod.h"

namespace irvos::platmod {

// "error", "warning", "info", "debug", "trace"; "log" for any other value.
const char* level_name(platmod_log_level_t level);

// Hands a finished line to the engine's log function (nothing when it is null).
void emit_line(const platmod_logging_t& logging, platmod_log_level_t level, const char* text);

void log_line(const platmod_logging_t& logging, platmod_log_level_t level, const char* file, int line,
              const char* function, const char* format, ...) __attribute__((format(printf, 6, 7)));

// Forwarders with the module as context: the library's text unchanged, its level when below 5,
// else 0.
void tracker_log_forwarder(void* module, tracker_log_level_t level, const char* text);
void discovery_log_forwarder(void* module, discovery_log_level_t level, const char* text);

}  // namespace irvos::platmod

// The calling function's name goes into the line; `logging` is a platmod_logging_t.
#define PLATMOD_LOG(logging, level, ...) \
    ::irvos::platmod::log_line((logging), (level), __FILE__, __LINE__, __func__, __VA_ARGS__)
#define PLATMOD_LOG_IN(logging, level, function, ...) \
    ::irvos::platmod::log_line((logging), (level), __FILE__, __LINE__, (function), __VA_ARGS__)
