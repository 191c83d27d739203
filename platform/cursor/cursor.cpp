/*
 * Routes the layer's log lines to a replaceable sink or the system log, and implements the
 * recording fake, whose position and warp list change together under one mutex.
 */
#include "platform/cursor/cursor.h"

#include <syslog.h>

#include <atomic>

namespace irvos::cursor {
namespace {
std::atomic<LogSink> log_sink{nullptr};
}  // namespace

void set_log_sink(LogSink sink) { log_sink.store(sink); }

namespace internal {
void log_line(const std::string& line) {
    // Loaded once into a local, so a concurrent reset to null cannot slip between the test and the
    // call.
    if (const LogSink sink = log_sink.load()) {
        sink(line);
        return;
    }
    syslog(LOG_WARNING, "%s", line.c_str());
}
}  // namespace internal

std::optional<Point> RecordingCursor::position() {
    const std::lock_guard lock(mutex_);
    return position_;
}

bool RecordingCursor::warp(Point target) {
    const std::lock_guard lock(mutex_);
    warps_.push_back(target);
    position_ = target;
    return true;
}

void RecordingCursor::set_position(std::optional<Point> position) {
    const std::lock_guard lock(mutex_);
    position_ = position;
}

std::vector<Point> RecordingCursor::warps() const {
    const std::lock_guard lock(mutex_);
    return warps_;
}

}  // namespace irvos::cursor
