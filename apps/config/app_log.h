// The configuration application's log lines: single lines in the system log, through the
// framework's log (so tests take them with irvos::common::set_system_log_sink).
#pragma once

#include <string>

namespace irvos::config {

void appLog(const std::string& line);

}  // namespace irvos::config
