#include "common/system_log.h"

#include <errno.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>

namespace irvos::common {
namespace {

std::atomic<SystemLogSink> g_sink{nullptr};

// One write per line, so that lines of several threads or processes never mix.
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

void write_system_log(int priority, const std::string& line, StandardError copy) {
    if (const SystemLogSink sink = g_sink.load()) {
        sink(priority, line);
        return;
    }
    // The line is data, never a format.
    syslog(priority, "%s", line.c_str());
    if (copy == StandardError::kAlways || isatty(STDERR_FILENO) == 1) {
        copy_to_standard_error(line);
    }
}

void set_system_log_sink(SystemLogSink sink) { g_sink.store(sink); }

}  // namespace irvos::common
