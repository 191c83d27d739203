#include "common/internal/program_start.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/dispatch/internal/no_destructor.h"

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

// The child started last for each program, until it has been reaped.
struct LiveChild {
    pid_t pid = -1;
    bool reaper = false;  // a reaper thread waits for it; otherwise it is reaped here, on demand
};

struct Children {
    std::mutex mutex;
    std::map<std::string, LiveChild> live;  // guarded by mutex; key: the program's path
};

// Never destroyed: reaper threads may still end while the process exits.
Children& children() {
    static irvos::dispatch::internal::NoDestructor<Children> instance;
    return instance.get();
}

// Whether the child recorded for `program` still runs; forgets it once it has ended.
// Called with children().mutex held.
std::optional<pid_t> live_child(const std::string& program) {
    std::map<std::string, LiveChild>& live = children().live;
    const auto found = live.find(program);
    if (found == live.end()) {
        return std::nullopt;
    }
    if (!found->second.reaper) {
        int status = 0;
        pid_t ended = 0;
        while ((ended = waitpid(found->second.pid, &status, WNOHANG)) < 0 && errno == EINTR) {
        }
        if (ended != 0) {
            live.erase(found);
            return std::nullopt;
        }
    }
    return found->second.pid;
}

void forget_child(const std::string& program, pid_t pid) {
    const std::lock_guard lock(children().mutex);
    std::map<std::string, LiveChild>& live = children().live;
    const auto found = live.find(program);
    if (found != live.end() && found->second.pid == pid) {
        live.erase(found);
    }
}

// Starts the program; its process id in `pid`. Nothing (an empty text) or the reason.
std::string spawn(const std::string& path, const std::vector<std::string>& arguments, pid_t* pid) {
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
    const int failed = posix_spawn(pid, path.c_str(), &files.actions, &attributes.attributes, argv.data(), environ);
    return failed == 0 ? std::string() : std::generic_category().message(failed);
}

// Collects the child's exit status on a small thread of its own, then calls `ended`. False
// when no thread can be started: the caller reaps it some other way, or its exit leaves a
// zombie until this process ends.
bool reap_later(pid_t pid, std::function<void()> ended) {
    try {
        std::thread([pid, ended = std::move(ended)] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (ended) {
                ended();
            }
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

std::string start_program(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    pid_t pid = -1;
    if (std::string reason = spawn(program.string(), arguments, &pid); !reason.empty()) {
        return reason;
    }
    reap_later(pid, {});
    return {};
}

std::string start_single_instance(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    const std::string path = program.string();
    // Held across the start, so that requests from several threads at once start one child.
    const std::lock_guard lock(children().mutex);
    if (const std::optional<pid_t> running = live_child(path)) {
        return "it is already running (process " + std::to_string(*running) + ")";
    }
    pid_t pid = -1;
    if (std::string reason = spawn(path, arguments, &pid); !reason.empty()) {
        return reason;
    }
    children().live[path] = LiveChild{pid, reap_later(pid, [path, pid] { forget_child(path, pid); })};
    return {};
}

}  // namespace irvos::common::internal
