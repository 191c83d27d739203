// Log lines of the client runtime and the adapters that route the lower layers' lines into the
// caller's log sink. The runtime's own failure lines arrive at error level; the lower layers'
// lines at debug level (their trace lines at trace level).
#pragma once

#include <cstdint>

#include "modules/discovery/discovery.h"
#include "modules/tracker/modules/transport/transport.h"
#include "modules/tracker/tracker.h"
#include "modules/vysp/vysp_context.h"
#include "src/core/api_context.h"
#include "src/core/error_text.h"

// Formats one line and hands it to the sink. Lines up to 254 characters are formatted on the
// stack; longer ones in a buffer of the context's allocator (cut at 255 characters when that
// allocation fails). Nothing happens for a null context.
void internal_logf(const irvos_api_t* api, irvos_log_level_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Hands a finished text to the sink unchanged.
void internal_api_log(const irvos_api_t* api, irvos_log_level_t level, const char* text);

// The failure line "<source>(<line>): error "<name>" (<code as %08x>) in function "<function>"".
void internal_log_failure(const irvos_api_t* api, const char* source, int line, const char* name, uint32_t code,
                          const char* function);
// The same line at another level (the engine-service client logs its failures at debug level).
void internal_log_failure_at(const irvos_api_t* api, irvos_log_level_t level, const char* source, int line,
                             const char* name, uint32_t code, const char* function);

// Logs `error` (an irvos_error_t) as a failure of the calling function in the source `source`.
#define IRVOS_LOG_ERROR(api, source, error)                                                       \
    internal_log_failure((api), (source), __LINE__, string_from_irvos_error(error),             \
                         static_cast<uint32_t>(error), __func__)

// A lower layer's level (0 error .. 4 trace) as the caller sees it: 0..3 -> debug, 4 -> trace,
// anything else -> error.
irvos_log_level_t irvos_log_level_from_layer_level(uint32_t level);

// Log adapters: the user data is the irvos_api_t.
void internal_tracker_log(void* api, tracker_log_level_t level, const char* text);
void internal_transport_log(void* api, transport_log_level_t level, const char* text);
void internal_vysp_log(void* api, vysp_log_level_t level, const char* text);
void discovery_log(void* api, discovery_log_level_t level, const char* text);
