// The framework's messages: single lines in the system log (syslog), without level or time
// stamp in the text. Tests may take the lines instead.
#pragma once

#include <string>

namespace irvos::common {

// `priority` is a syslog priority (LOG_ERR, LOG_NOTICE).
void write_system_log(int priority, const std::string& line);

// Every line goes to `sink` instead of the system log (from any thread); null restores the
// system log.
using SystemLogSink = void (*)(int priority, const std::string& line);
void set_system_log_sink(SystemLogSink sink);

}  // namespace irvos::common
