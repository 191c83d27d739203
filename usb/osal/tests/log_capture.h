// Collects libirvos_osal's log lines for a test and restores the default sink afterwards.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "usb/osal/log_sink.h"

namespace irvos::osal::testing {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines(LogStream stream) const;
    std::vector<std::string> system_log() const { return lines(LogStream::kSystemLog); }
    bool contains(LogStream stream, const std::string& text) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<LogStream, std::string>> lines_;
};

}  // namespace irvos::osal::testing
