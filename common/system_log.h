// The framework's messages: single lines in the system log (syslog), without level or time
// stamp in the text. Each line is also copied to the standard error stream when that is a
// terminal, so that a program started by hand shows what it logs even where no system-log
// daemon runs. Tests may take the lines instead.
#pragma once

#include <string>

namespace irvos::common {

// Where a line goes besides the system log.
enum class StandardError {
    kWhenTerminal,  // copied when standard error is a terminal
    kAlways,        // always copied: a line that tells why a program ends or cannot do its job
};

// `priority` is a syslog priority (LOG_ERR, LOG_NOTICE). The copy on standard error reads
// "<program name>: <line>".
void write_system_log(int priority, const std::string& line, StandardError copy = StandardError::kWhenTerminal);

// Writes "<program name>: <text>" to standard error, unless the last line this log copied
// there was the same text: a message that is both logged and shown on standard error (an
// alert where no screen can show one) then reads once. Any thread.
void show_on_standard_error(const std::string& text);

// Every line goes to `sink` instead of the system log and standard error (from any thread);
// null restores the system log.
using SystemLogSink = void (*)(int priority, const std::string& line);
void set_system_log_sink(SystemLogSink sink);

}  // namespace irvos::common
