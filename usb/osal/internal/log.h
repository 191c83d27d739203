// Formatting and routing of libirvos_osal's messages (see usb/osal/log_sink.h).
#pragma once

#include <cstdarg>

#include "usb/osal/log_sink.h"

namespace irvos::osal {

// Formats printf-style and hands the text to the sink, or to the stream's default.
void emit(LogStream stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
void emit_v(LogStream stream, const char* format, va_list arguments);

}  // namespace irvos::osal
