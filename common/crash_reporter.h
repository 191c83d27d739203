// Starts crash reporting for the process: from then on a crash (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT) leaves one report file with the application's identifier, the signal and
// a backtrace in the crash folder ($IRVOS_CRASH_DIR, default the user's
// ~/.local/state/irvos/crashes). Reports stay on this computer; nothing is sent anywhere.
#pragma once

#include <string>

class CrashReporter {
public:
    CrashReporter() = default;

    // Once per process, at start, with the program's own identifier (32 lower-case hex
    // digits). Reports nothing: when the identifier or the folder cannot be used, crashes
    // simply leave no report. Later calls change nothing.
    static void start(const std::string& appIdentifier);

    // Crashes the process with SIGSEGV, to try the reporting out.
    [[noreturn]] static void crash();
};
