// The library's log lines. A failure is logged once, where it is detected, only when the caller
// gave a log function, as "FILE(LINE): error "NAME" (CODE) in function "FUNCTION"". Of the
// transport's own lines only those of error level are passed on, unchanged.
#pragma once

#include "modules/tracker/modules/transport/transport.h"
#include "vys/modules/fw_upgrade/irvos_fwupgrade.h"

namespace irvos::fwupgrade {

// `file` is a path (__FILE__); its base name goes into the line. A line of 256 characters or
// more is not delivered.
void log_failure(const irvos_fwupgrade_custom_log_t* log, const char* file, int line, irvos_fwupgrade_error_t error,
                 const char* function);

// The log function handed to the transport; its user data is the context's log record.
void transport_log(void* log_record, transport_log_level_t level, const char* text);

}  // namespace irvos::fwupgrade

#define FWUPGRADE_LOG_FAILURE(log, error) ::irvos::fwupgrade::log_failure((log), __FILE__, __LINE__, (error), __func__)
