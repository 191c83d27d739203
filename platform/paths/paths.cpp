#include "platform/paths/paths.h"

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace irvos::paths {
namespace {

std::filesystem::path from_env(const char* variable, const char* fallback) {
    const char* v = std::getenv(variable);
    if (v != nullptr && *v != '\0') {
        return v;
    }
    return fallback;
}

// The user's home folder: $HOME, else the user database's entry; empty when neither knows.
std::filesystem::path home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return {};
}

// The installation's program folder: found from the file that holds this code (libIrvosCommon
// in the library folder, or a program that carries the layer), so that a tree installed under
// any prefix finds its own programs.
std::filesystem::path installed_program_dir() {
    Dl_info info{};
    std::filesystem::path holder;
    if (dladdr(reinterpret_cast<void*>(&installed_program_dir), &info) != 0 && info.dli_fname != nullptr) {
        holder = info.dli_fname;
    }
    if (!holder.is_absolute()) {  // the main program may be named as it was started
        std::error_code ec;
        holder = std::filesystem::read_symlink("/proc/self/exe", ec);
    }
    return (holder.parent_path() / IRVOS_LIBDIR_TO_BINDIR).lexically_normal();
}

}  // namespace

std::filesystem::path run_dir() { return from_env("IRVOS_RUN_DIR", "/var/run"); }

std::filesystem::path in_run_dir(std::string_view name) { return run_dir() / name; }

std::filesystem::path service_socket_dir() {
    if (const char* v = std::getenv("IRVOS_SERVICE_SOCKET_DIR"); v != nullptr && *v != '\0') {
        return v;
    }
    return run_dir();
}

std::filesystem::path app_support_dir() { return from_env("IRVOS_APP_SUPPORT_DIR", "/var/lib"); }

std::filesystem::path engine_dir() {
    if (const char* v = std::getenv("IRVOS_ENGINE_DIR"); v != nullptr && *v != '\0') {
        return v;
    }
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::filesystem::current_path(ec);
    }
    return exe.parent_path();
}

std::filesystem::path config_app_program() {
    if (const char* v = std::getenv("IRVOS_CONFIG_APP"); v != nullptr && *v != '\0') {
        return v;
    }
    return installed_program_dir() / "irvos-config";
}

std::filesystem::path preferences_app_program() {
    if (const char* v = std::getenv("IRVOS_PREFERENCES_APP"); v != nullptr && *v != '\0') {
        return v;
    }
    return installed_program_dir() / "irvos-preferences";
}

std::filesystem::path preference_pane_plugin() {
    if (const char* v = std::getenv("IRVOS_PREFERENCE_PANE"); v != nullptr && *v != '\0') {
        return v;
    }
    return (installed_program_dir() / IRVOS_BINDIR_TO_LIBDIR).lexically_normal() / "irvos" /
           "irvos-preferences-pane.so";
}

std::filesystem::path crash_dir() {
    if (const char* v = std::getenv("IRVOS_CRASH_DIR"); v != nullptr && *v != '\0') {
        return v;
    }
    // Only an absolute state folder counts, as the XDG rules say.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/') {
        return std::filesystem::path(state) / "irvos" / "crashes";
    }
    const std::filesystem::path home = home_dir();
    if (home.empty()) {
        return {};
    }
    return home / ".local" / "state" / "irvos" / "crashes";
}

}  // namespace irvos::paths
