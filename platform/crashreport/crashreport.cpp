// Installing the crash-report handler: checks the id and the folder, keeps both where the
// handler can read them without allocating, and takes the fatal signals.
#include "platform/crashreport/crashreport.h"

#include <execinfo.h>
#include <signal.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "platform/crashreport/internal/report_writer.h"

namespace irvos::crashreport {
namespace {

// A stack for the handler, so that a crash by stack overflow can still be reported.
constexpr std::size_t kHandlerStackSize = 64 * 1024;
alignas(16) char g_handler_stack[kHandlerStackSize];

std::mutex g_install_mutex;
bool g_installed = false;  // guarded by g_install_mutex

bool valid_app_id(std::string_view id) {
    if (id.empty() || id.size() > internal::kMaxAppIdLength) {
        return false;
    }
    for (const char c : id) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '-' && c != '_') {
            return false;
        }
    }
    return true;
}

// The folder exists afterwards (a new one private to its owner); false when it cannot be had.
bool prepare_folder(const std::filesystem::path& folder) {
    std::error_code error;
    if (!std::filesystem::exists(folder, error)) {
        std::filesystem::create_directories(folder, error);
        if (error) {
            return false;
        }
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    }
    return std::filesystem::is_directory(folder, error);
}

// The calling thread gets the handler's stack unless it already has one of its own.
void use_handler_stack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
        stack_t ours{};
        ours.ss_sp = g_handler_stack;
        ours.ss_size = kHandlerStackSize;
        sigaltstack(&ours, nullptr);
    }
}

}  // namespace

bool install(std::string_view app_id, const std::filesystem::path& folder) {
    const std::lock_guard lock(g_install_mutex);
    if (g_installed) {
        return true;
    }
    if (!valid_app_id(app_id) || folder.empty()) {
        return false;
    }
    // Fixed now: the process may change its working folder later.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    if (error) {
        return false;
    }
    const std::string folder_text = absolute.string();
    internal::ReportTarget& target = internal::report_target();
    if (folder_text.size() >= sizeof target.folder || !prepare_folder(absolute)) {
        return false;
    }
    std::memcpy(target.folder, folder_text.c_str(), folder_text.size() + 1);
    std::memcpy(target.app_id, app_id.data(), app_id.size());
    target.app_id[app_id.size()] = '\0';

    // The first backtrace loads what it needs (and may allocate); later ones, in the handler,
    // do not.
    void* frame = nullptr;
    backtrace(&frame, 1);
    use_handler_stack();

    struct sigaction action {};
    action.sa_sigaction = internal::on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // While a report is written, another fatal signal for this thread waits (or, for a fault,
    // ends the process at once) instead of entering the handler a second time.
    sigemptyset(&action.sa_mask);
    for (const int signal : internal::kFatalSignals) {
        sigaddset(&action.sa_mask, signal);
    }
    for (const int signal : internal::kFatalSignals) {
        sigaction(signal, &action, nullptr);
    }
    g_installed = true;
    return true;
}

void crash() {
    std::raise(SIGSEGV);
    std::abort();  // only when SIGSEGV was ignored
}

}  // namespace irvos::crashreport
