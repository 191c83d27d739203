#include "common/internal/program_start.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace irvos::common::internal {
namespace {

// Owners of the spawn attributes, so that every path out destroys them.
struct SpawnActions {
    SpawnActions() { ok = posix_spawn_file_actions_init(&actions) == 0; }
    ~SpawnActions() {
        if (ok) posix_spawn_file_actions_destroy(&actions);
    }
    posix_spawn_file_actions_t actions{};
    bool ok = false;
};

struct SpawnAttributes {
    SpawnAttributes() { ok = posix_spawnattr_init(&attributes) == 0; }
    ~SpawnAttributes() {
        if (ok) posix_spawnattr_destroy(&attributes);
    }
    posix_spawnattr_t attributes{};
    bool ok = false;
};

}  // namespace

std::string start_program(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    const std::string path = program.string();
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    SpawnActions files;
    SpawnAttributes attributes;
    if (!files.ok || !attributes.ok) {
        return std::generic_category().message(ENOMEM);
    }
    // Sockets and files of this process stay here.
    posix_spawn_file_actions_addclosefrom_np(&files.actions, 3);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes.attributes, &none);
    posix_spawnattr_setsigdefault(&attributes.attributes, &all);
    posix_spawnattr_setflags(&attributes.attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    pid_t pid = -1;
    const int failed = posix_spawn(&pid, path.c_str(), &files.actions, &attributes.attributes, argv.data(), environ);
    if (failed != 0) {
        return std::generic_category().message(failed);
    }
    try {
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the program runs all the same; its exit leaves a zombie until
        // this process ends.
    }
    return {};
}

}  // namespace irvos::common::internal
