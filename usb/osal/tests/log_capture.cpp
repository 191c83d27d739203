/*
 * Installs a log sink that stores each line with its stream under a mutex, so a test can copy out
 * one stream's lines while other threads still log, and removes that sink, which captures this
 * object, before the list is destroyed.
 */
#include "usb/osal/tests/log_capture.h"

#include <algorithm>

namespace irvos::osal::testing {

LogCapture::LogCapture() {
    set_log_sink([this](LogStream stream, std::string_view text) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(stream, std::string(text));
    });
}

LogCapture::~LogCapture() { set_log_sink(nullptr); }

std::vector<std::string> LogCapture::lines(LogStream stream) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    for (const auto& [s, text] : lines_) {
        if (s == stream) {
            result.push_back(text);
        }
    }
    return result;
}

bool LogCapture::contains(LogStream stream, const std::string& text) const {
    // lines() takes the lock itself and the mutex is not recursive, so it must not be held here.
    const auto all = lines(stream);
    return std::find(all.begin(), all.end(), text) != all.end();
}

void LogCapture::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

}  // namespace irvos::osal::testing
