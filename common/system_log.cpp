#include "common/system_log.h"

#include <errno.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>

namespace irvos::common {
namespace {

std::atomic<SystemLogSink> g_sink{nullptr};

std::mutex g_copied_mutex;
std::optional<std::string> g_last_copied;  // guarded by g_copied_mutex; the log's last copy, not yet shown again

// One write per line, so that lines of several threads or processes never mix.
void write_standard_error(const std::string& line) {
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
        const std::lock_guard lock(g_copied_mutex);
        write_standard_error(line);
        g_last_copied = line;
    }
}

void show_on_standard_error(const std::string& text) {
    const std::lock_guard lock(g_copied_mutex);
    if (g_last_copied == text) {
        g_last_copied.reset();  // shown once; the same text shown again is written again
        return;
    }
    write_standard_error(text);
}

void set_system_log_sink(SystemLogSink sink) { g_sink.store(sink); }

}  // namespace irvos::common
