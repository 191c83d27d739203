// Writing the wrapper's lines to the system log, and to a terminal.
#include "kit/internal/system_log.h"

#include <errno.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <charconv>

namespace irvos::kit::internal {
namespace {

std::atomic<SystemLogSink> g_sink{nullptr};

// "<program name>: <line>" in one write, so that lines of several threads never mix; the
// programs' own log copies its lines the same way.
void copy_to_standard_error(const std::string& line) {
    const std::string text = std::string(program_invocation_short_name) + ": " + line + "\n";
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

}  // namespace

void write_system_log(int priority, const std::string& line) {
    if (const SystemLogSink sink = g_sink.load()) {
        sink(priority, line);
        return;
    }
    syslog(priority, "%s", line.c_str());
    // A program started by hand shows why a tracker could not be reached, also where no
    // system-log daemon runs.
    if (isatty(STDERR_FILENO) == 1) {
        copy_to_standard_error(line);
    }
}

void set_system_log_sink(SystemLogSink sink) { g_sink.store(sink); }

std::string float_text(float value) {
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    std::string result(text, written.ptr);
    const bool finite = result.find_first_of("0123456789") != std::string::npos;
    if (finite && result.find('.') == std::string::npos) result += ".0";
    return result;
}

}  // namespace irvos::kit::internal
