// The log channel: lines of the research layer (source 1), of the client runtime (source 0) and
// of the firmware upgrade library (source 2), handed to the program's single log receiver on the
// execution thread.
#pragma once

#include <cstdint>

#include "research/irvos_research.h"
#include "src/api/irvos_api.h"
#include "vys/modules/fw_upgrade/irvos_fwupgrade.h"

// Formats into 1,024 bytes (longer text is cut at 1,023 characters) and queues it from source 1.
void log_message(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Queues a copy of `text` with the current system time stamp; dropped when it cannot be queued.
void internal_log_message(int32_t source, int32_t level, const char* text);

// The client runtime's log sink (`custom_log`) and the firmware upgrade library's log function
// (`fwupgrade_log`).
void veyra_log_callback(void* context, irvos_log_level_t level, const char* text);
void fwupgrade_log_callback(void* context, const char* text);
extern const irvos_custom_log_t custom_log;
extern const irvos_fwupgrade_custom_log_t fwupgrade_log;

// Stores `receiver` when none is stored or when it is null: 0; otherwise 11 and the old one stays.
// Storing null returns once no call of the old receiver runs on another thread (a call on the
// caller's own thread, or on the thread running the library's stop, is not waited for; see
// wait_for_call in logging.cpp for a caller the library itself waits for).
IrvosResearchStatus set_logger(IrvosResearchLogCallback receiver);
// Forgets the receiver, as storing null does.
void clear_logger();
