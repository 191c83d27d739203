// The system log (syslog) as the object wrapper writes it: one line per message, also copied
// to the standard error stream when that is a terminal ("<program name>: <line>"). Tests may
// take the lines instead.
#pragma once

#include <string>

namespace irvos::kit::internal {

// `priority` is a syslog priority (LOG_ERR, LOG_NOTICE).
void write_system_log(int priority, const std::string& line);

// Tests: every line goes to `sink` instead of the system log and the terminal; null restores
// the system log.
using SystemLogSink = void (*)(int priority, const std::string& line);
void set_system_log_sink(SystemLogSink sink);

// The shortest decimal text that reads back as the same float, with at least one digit after
// the point: 527 gives "527.0", 0.1f gives "0.1".
std::string float_text(float value);

}  // namespace irvos::kit::internal
