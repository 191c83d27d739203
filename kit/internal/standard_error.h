// "<program name>: <line>" on standard error in one write, so that lines of several threads or
// processes never mix. The wrapper and the programs' own log copy their lines this way.
#pragma once

#include <errno.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace irvos::kit::internal {

inline void write_standard_error_line(std::string_view line) {
    std::string text = program_invocation_short_name;
    text.append(": ").append(line).append("\n");
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // nowhere to write: the system log has the line
        }
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace irvos::kit::internal
