/*
 * Sends each line to the framework's system log at notice level.
 */
#include "apps/config/app_log.h"

#include <syslog.h>

#include "common/system_log.h"

namespace irvos::config {

void appLog(const std::string& line) { irvos::common::write_system_log(LOG_NOTICE, line); }

}  // namespace irvos::config
