#include "common/system_log.h"

#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "kit/internal/standard_error.h"

namespace irvos::common {
namespace {

std::atomic<SystemLogSink> g_sink{nullptr};

std::mutex g_copied_mutex;
std::optional<std::string> g_last_copied;  // guarded by g_copied_mutex; the log's last copy, not yet shown again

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
        kit::internal::write_standard_error_line(line);
        g_last_copied = line;
    }
}

void show_on_standard_error(const std::string& text) {
    const std::lock_guard lock(g_copied_mutex);
    if (g_last_copied == text) {
        g_last_copied.reset();  // shown once; the same text shown again is written again
        return;
    }
    kit::internal::write_standard_error_line(text);
}

void set_system_log_sink(SystemLogSink sink) { g_sink.store(sink); }

}  // namespace irvos::common
