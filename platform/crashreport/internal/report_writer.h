// What the signal handler needs, prepared before any crash: the report folder and the
// program's id as plain text in fixed storage, so that writing a report takes no lock and
// allocates nothing.
#pragma once

#include <signal.h>

#include <array>
#include <climits>
#include <cstddef>

namespace irvos::crashreport::internal {

inline constexpr std::size_t kMaxAppIdLength = 64;

// The signals that the handler reports; each is blocked while it runs.
inline constexpr std::array kFatalSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Room left in a path for "/<id>-<seconds>-<pid>.crash".
inline constexpr std::size_t kReportNameRoom = 1 + kMaxAppIdLength + 1 + 20 + 1 + 20 + 6 + 1;

struct ReportTarget {
    char folder[PATH_MAX - kReportNameRoom];
    char app_id[kMaxAppIdLength + 1];
};

// Written once by install() before the handler is in place; read only by the handler.
ReportTarget& report_target();

// The signal handler (SA_SIGINFO form). Uses only async-signal-safe calls; backtrace() is
// safe once it has been called before, which install() does.
void on_fatal_signal(int signal, siginfo_t* info, void* context);

}  // namespace irvos::crashreport::internal
