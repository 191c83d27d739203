// The codec's one log line: "<file>(<line>): error "<name>" (<code>) in function "<function>"",
// at the error level, only when the caller gave a log sink.
#pragma once

#include "modules/vysp/vysp_context.h"

namespace irvos::vysp {

inline constexpr const char* kBuilderFile = "service_protocol";
inline constexpr const char* kParserFile = "service_protocol_parser";

// "VYSP_ERROR_NO_ERROR" and the like; "VYSP_ERROR_UNKNOWN" outside the enum.
const char* error_name(vysp_error_t error);

// A line that would not fit into 255 characters is dropped, not cut.
void log_error(const vysp_custom_log_t& sink, const char* file, int line, vysp_error_t error,
               const char* function);

}  // namespace irvos::vysp
