#include "platform/paths/paths.h"

#include <cstdlib>
#include <system_error>

namespace irvos::paths {
namespace {

std::filesystem::path from_env(const char* variable, const char* fallback) {
    const char* v = std::getenv(variable);
    if (v != nullptr && *v != '\0') {
        return v;
    }
    return fallback;
}

}  // namespace

std::filesystem::path run_dir() { return from_env("IRVOS_RUN_DIR", "/var/run"); }

std::filesystem::path in_run_dir(std::string_view name) { return run_dir() / name; }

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

}  // namespace irvos::paths
