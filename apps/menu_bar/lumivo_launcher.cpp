#include "apps/menu_bar/lumivo_launcher.h"

#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include <cctype>
#include <string>
#include <system_error>

#include "common/internal/program_start.h"
#include "common/system_log.h"
#include "platform/paths/paths.h"
#include "platform/plugins/plugin_files.h"

namespace irvos::menubar {

const settings::Setting kLumivoSetting{
    "lumivo_app", "IRVOS_LUMIVO_APP", "",  // unset: "Irvos/Irvos Lumivo" in the application-support folder
    "the gaze-trace program that the menu-bar application starts and ends; empty: none"};

namespace fs = std::filesystem;

namespace {

std::string exeOf(const std::string& pid) {
    std::error_code error;
    const fs::path exe = fs::read_symlink(fs::path("/proc") / pid / "exe", error);
    return error ? std::string() : exe.string();
}

bool ownedByMe(const std::string& pid) {
    struct stat info {};
    return stat(("/proc/" + pid).c_str(), &info) == 0 && info.st_uid == geteuid();
}

// The kernel shows a program whose file was removed as "<path> (deleted)".
bool isProgram(const std::string& exe, const std::string& program) {
    return exe == program || exe == program + " (deleted)";
}

// Why the program at `path` may not be run, as for plug-in code: the file (links followed) and
// its folder must belong to root or this user, and no one else may be able to change them.
// Empty when it may be run; `file` is then the program with every link resolved.
std::string refusalToRun(const fs::path& path, fs::path* file) {
    std::error_code error;
    *file = fs::canonical(path, error);
    if (error) {
        return error.message();
    }
    const fs::path folderPath = file->parent_path();
    const plugins::Opened folder = plugins::open_folder(folderPath.c_str());
    if (folder.access != plugins::Access::kOpened) {
        return "its folder " + folderPath.string() + " is " +
               (folder.access == plugins::Access::kRefused ? "" : "not usable: ") + folder.reason;
    }
    const plugins::Opened program = plugins::open_file(folder.descriptor.get(), file->filename().c_str());
    return program.access == plugins::Access::kOpened ? std::string() : program.reason;
}

bool isProcessFolder(const std::string& name) {
    if (name.empty()) return false;
    for (const char c : name) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
    }
    return true;
}

}  // namespace

LumivoLauncher& LumivoLauncher::shared() {
    static LumivoLauncher launcher;
    return launcher;
}

fs::path LumivoLauncher::appPath() const {
    if (std::getenv(kLumivoSetting.env) == nullptr) {
        return irvos::paths::app_support_dir() / "Irvos" / "Irvos Lumivo";
    }
    const std::string configured = settings::value(kLumivoSetting);
    if (configured.empty()) {
        return {};
    }
    std::error_code error;
    const fs::path absolute = fs::absolute(configured, error);
    return error ? fs::path(configured) : absolute;
}

bool LumivoLauncher::isInstalled() const {
    const fs::path path = appPath();
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::vector<pid_t> LumivoLauncher::runningInstances() const {
    std::vector<pid_t> found;
    const fs::path path = appPath();
    if (path.empty()) {
        return found;
    }
    // The exe link names the file with every symbolic link resolved.
    std::error_code error;
    const std::string program = fs::weakly_canonical(path, error).string();
    if (error) {
        return found;
    }
    for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (!isProcessFolder(name) || !ownedByMe(name) || !isProgram(exeOf(name), program)) {
            continue;
        }
        found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

void LumivoLauncher::terminateAll() const {
    const fs::path path = appPath();
    std::error_code error;
    const std::string program = fs::weakly_canonical(path, error).string();
    for (const pid_t pid : runningInstances()) {
        // Hold the process by descriptor and look again, so that a number reused by another
        // process since the listing is never signalled.
        const int handle = pidfd_open(pid, 0);
        if (handle < 0) {
            continue;
        }
        const std::string name = std::to_string(pid);
        if (ownedByMe(name) && isProgram(exeOf(name), program)) {
            (void)pidfd_send_signal(handle, SIGTERM, nullptr, 0);
        }
        close(handle);
    }
}

bool LumivoLauncher::launch() const {
    terminateAll();
    const fs::path path = appPath();
    fs::path program;
    std::string reason = path.empty() ? std::string("No such file or directory") : refusalToRun(path, &program);
    if (reason.empty()) {
        reason = irvos::common::internal::start_program(program, {});
    }
    if (reason.empty()) {
        return true;
    }
    irvos::common::write_system_log(LOG_ERR, "Couldn't launch app at path: " + path.string() + ". Reason: " + reason);
    return false;
}

}  // namespace irvos::menubar
