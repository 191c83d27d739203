/*
 * Passes both calls to the platform's crash reporting; the result of installing is dropped, so
 * failure stays silent.
 */
#include "common/crash_reporter.h"

#include "platform/crashreport/crashreport.h"
#include "platform/paths/paths.h"

void CrashReporter::start(const std::string& appIdentifier) {
    (void)irvos::crashreport::install(appIdentifier, irvos::paths::crash_dir());
}

void CrashReporter::crash() { irvos::crashreport::crash(); }
