#include "common/system_log.h"

#include <syslog.h>

#include <atomic>

namespace irvos::common {
namespace {

std::atomic<SystemLogSink> g_sink{nullptr};

}  // namespace

void write_system_log(int priority, const std::string& line) {
    if (const SystemLogSink sink = g_sink.load()) {
        sink(priority, line);
        return;
    }
    // The line is data, never a format.
    syslog(priority, "%s", line.c_str());
}

void set_system_log_sink(SystemLogSink sink) { g_sink.store(sink); }

}  // namespace irvos::common
