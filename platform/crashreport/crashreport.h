// Crash reports that stay on this computer: a handler of the fatal signals (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT) writes one report file per crash into a folder and then lets the
// signal end the process as it would have without the handler. Nothing is ever sent anywhere.
//
// A report "<app id>-<seconds since 1970>-<pid>.crash" (mode 0600) holds, one per line:
//   Application: <app id>
//   Process: <pid>
//   Signal: <number> (<name>)
//   Time: <seconds since 1970>
//   Backtrace:
// followed by one line per stack frame of the thread that crashed.
#pragma once

#include <filesystem>
#include <string_view>

namespace irvos::crashreport {

// Installs the handler for the whole process, once: writes go to `folder`, which is made when
// missing (a new folder only its owner can enter). `app_id` names the program (1 to 64
// letters, digits, '-' or '_'; it is part of the file name). False, with nothing installed,
// when the id or the folder cannot be used. After a first successful call, later calls change
// nothing and answer true.
[[nodiscard]] bool install(std::string_view app_id, const std::filesystem::path& folder);

// Ends the process with SIGSEGV, as a crash would: a test of the handler.
[[noreturn]] void crash();

}  // namespace irvos::crashreport
