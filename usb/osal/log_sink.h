// Where libirvos_osal's messages go. By default error lines go to the system log
// (syslog(3) at error level), informational lines to the system log at info level, and the
// message-queue module writes to the standard error stream or standard output; a sink
// replaces all of them, so tests can read the lines.
#pragma once

#include <functional>
#include <string_view>

#include "usb/osal/export.h"

namespace irvos::osal {

enum class LogStream {
    kSystemLog,      // irvos_log_err, CrossLog
    kSystemLogInfo,  // log_info
    kStderr,     // message-queue module
    kStdout,     // message-queue pointer and wake-up errors
};

// `text` is the whole formatted message as the module wrote it (imq lines keep their "\n").
using LogSink = std::function<void(LogStream stream, std::string_view text)>;

// Replaces the sink; an empty function restores the defaults. Not meant to race with logging.
IRVOS_OSAL_API void set_log_sink(LogSink sink);

}  // namespace irvos::osal
