// Test helpers for the client runtime's failure lines: a captured log's lines without their line
// numbers, and the line that a failure is expected to give.
#pragma once

#include <string>
#include <vector>

#include "modules/discovery/tests/log_lines.h"
#include "src/core/tests/capture.h"

namespace irvos::testing {

inline std::vector<std::string> lines(const CapturedLog& log) {
    std::vector<std::string> out;
    for (const auto& [level, text] : log.lines) out.push_back(without_line_number(text));
    return out;
}

// "<source>(N): error "<name>" (<code>) in function "<function>"".
inline std::string failure(const char* source, const char* name, const char* code, const char* function) {
    return std::string(source) + "(N): error \"" + name + "\" (" + code + ") in function \"" + function + "\"";
}

}  // namespace irvos::testing
