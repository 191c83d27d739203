// Writing the wrapper's lines to the system log, and to a terminal.
#include "kit/internal/system_log.h"

#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <charconv>

#include "kit/internal/standard_error.h"

namespace irvos::kit::internal {
namespace {

std::atomic<SystemLogSink> g_sink{nullptr};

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
        write_standard_error_line(line);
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
