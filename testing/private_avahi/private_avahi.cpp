/*
 * Runs an avahi-daemon for a test and publishes names and services on it through child processes.
 * The constructor checks its preconditions, starts a private message bus, points
 * DBUS_SYSTEM_BUS_ADDRESS at it and then spawns the daemon, which inherits that address; the first
 * step to fail leaves its reason in unavailable_. Children write to log files in a temporary
 * folder, and their readiness is found by polling those files for a known line. Publishing is
 * refused while unavailable_ is set. The destructor stops the publishers, the daemon and the bus,
 * in that order, before it removes the folder.
 */
#include "testing/private_avahi/private_avahi.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/fake_logind/private_bus.h"

// Handed to posix_spawn, so that children see the bus address set with setenv.
extern char** environ;

namespace irvos::testing {
namespace {

// Limit for each wait on a child's log line, for the daemon and the publishers alike.
constexpr auto kStartDeadline = std::chrono::seconds(30);
// Time a child gets to end after SIGTERM before it is killed.
constexpr auto kStopDeadline = std::chrono::seconds(10);
constexpr char kStateFolder[] = "/run/avahi-daemon";

const char* const kProgramFolders[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};

// Tries the fixed folders in order and does not consult PATH; an empty result means not found.
std::string find_program(const std::string& name) {
    for (const char* folder : kProgramFolders) {
        const std::string path = std::string(folder) + "/" + name;
        if (access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return {};
}

// The daemon answers on the loopback interface only, over IPv4, and publishes nothing of its own.
std::string config_text() {
    // D-Bus stays enabled because avahi-publish reaches the daemon through it.
    return "[server]\n"
           "host-name=irvos-test-avahi\n"
           "use-ipv4=yes\n"
           "use-ipv6=no\n"
           "allow-interfaces=lo\n"
           "enable-dbus=yes\n"
           "disallow-other-stacks=no\n"
           "[wide-area]\n"
           "enable-wide-area=no\n"
           "[publish]\n"
           "publish-addresses=no\n"
           "publish-hinfo=no\n"
           "publish-workstation=no\n"
           "publish-domain=no\n";
}

// A pid file can outlive its daemon, so the recorded process is probed with signal 0, which
// delivers nothing. EPERM also means that the process exists. Ids of zero or below are refused
// because kill would take them as process groups.
bool running_daemon_recorded() {
    std::ifstream pid_file(std::string(kStateFolder) + "/pid");
    pid_t pid = -1;
    if (!(pid_file >> pid) || pid <= 0) {
        return false;
    }
    return kill(pid, 0) == 0 || errno == EPERM;
}

// A file that is missing or empty gives an empty string, so pollers can call this before anything
// was written.
std::string read_file(const std::filesystem::path& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// Polls with WNOHANG, since waitpid has no timeout of its own. True means the child has been
// reaped and its id must not be used again.
bool wait_for_exit(pid_t pid, std::chrono::steady_clock::duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Accepts -1, the mark of a child that never started or was already reaped. After SIGKILL the wait
// can block without a limit, as that signal cannot be ignored.
void stop_process(pid_t pid) {
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGTERM);
    if (!wait_for_exit(pid, kStopDeadline)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// Starts `words` with standard output and error into `output` (a pipe end or a file).
pid_t spawn(std::vector<std::string> words, int output) {
    // dup2 clears close-on-exec on the copies, so the child keeps its output while the O_CLOEXEC
    // original closes at exec.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO);
    std::vector<char*> argv;
    for (std::string& word : words) {
        // argv points into `words`, which is a copy of the caller's list and outlives the
        // posix_spawn call.
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first word must be a full path, as find_program()
    // returns.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits until the file holds `text`, within the deadline, while the process runs; a process that
// ended is reaped and its id set to -1.
bool wait_for_text(const std::filesystem::path& file, const std::string& text, pid_t* pid) {
    const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        // The text is looked for before the process is checked, so a line already written counts
        // even if the process has just ended. On a timeout the id is left as it was, and the
        // destructor can still stop the process.
        if (read_file(file).find(text) != std::string::npos) {
            return true;
        }
        if (waitpid(*pid, nullptr, WNOHANG) == *pid) {
            *pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

PrivateAvahi::PrivateAvahi() {
    const std::string daemon_program = find_program("avahi-daemon");
    if (geteuid() != 0) {
        unavailable_ = "needs root: avahi-daemon binds UDP port 5353 and keeps its state in /run/avahi-daemon";
        return;
    }
    if (daemon_program.empty() || find_program("avahi-publish").empty()) {
        unavailable_ = "avahi-daemon or avahi-publish is not installed (scripts/install-deps installs them)";
        return;
    }
    // Checked before anything is created or the environment changed.
    if (running_daemon_recorded()) {
        unavailable_ = "an avahi-daemon runs already on this machine (/run/avahi-daemon/pid)";
        return;
    }
    char pattern[] = "/tmp/irvos-avahi-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        unavailable_ = "no temporary folder";
        return;
    }
    folder_ = pattern;
    bus_ = std::make_unique<PrivateBus>();
    if (bus_->address().empty()) {
        unavailable_ = "the private message bus did not start";
        return;
    }
    // The old value is copied into a string before setenv, which may invalidate the pointer getenv
    // returned.
    const char* previous = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    had_bus_address_ = previous != nullptr;
    saved_bus_address_ = previous != nullptr ? previous : "";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->address().c_str(), 1);

    const std::filesystem::path config = folder_ / "avahi-daemon.conf";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon reads it.
    std::ofstream(config) << config_text();
    const std::filesystem::path log = folder_ / "avahi-daemon.log";
    const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log_fd < 0) {
        unavailable_ = "cannot write the daemon's log";
        return;
    }
    daemon_ = spawn({daemon_program, "--file=" + config.string(), "--no-drop-root", "--no-chroot", "--no-rlimits",
                     "--no-proc-title"},
                    log_fd);
    // The child has its own copies; the parent reads the log by path.
    close(log_fd);
    if (daemon_ > 0 && wait_for_text(log, "Server startup complete", &daemon_)) {
        return;
    }
    // Reached when the spawn failed, the daemon ended early or the deadline passed; the log text
    // tells which as far as the daemon wrote anything.
    unavailable_ = "avahi-daemon did not start: " + read_file(log);
}

PrivateAvahi::~PrivateAvahi() {
    // Publishers go first, while the daemon and bus they are connected to still run.
    for (pid_t publisher : publishers_) {
        stop_process(publisher);
    }
    stop_process(daemon_);
    if (bus_ != nullptr) {
        bus_->stop();
    }
    if (had_bus_address_) {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", saved_bus_address_.c_str(), 1);
    } else {
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

// Without a reverse entry, several names can share one address.
bool PrivateAvahi::publish_address(const std::string& host, const std::string& address) {
    return publish({"--address", "--no-reverse", host, address});
}

bool PrivateAvahi::publish_service(const std::string& name, const std::string& type, const std::string& host, int port) {
    return publish({"--service", "--host=" + host, name, type, std::to_string(port)});
}

bool PrivateAvahi::publish(std::vector<std::string> arguments) {
    if (!unavailable_.empty()) {
        return false;
    }
    // Its lines go to a file: a pipe closed after the first line would end it at its next one.
    const std::filesystem::path log = folder_ / ("avahi-publish-" + std::to_string(publishers_.size()) + ".log");
    const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log_fd < 0) {
        return false;
    }
    // The arguments come without a program; its full path goes in front as argv[0].
    arguments.insert(arguments.begin(), find_program("avahi-publish"));
    const pid_t pid = spawn(std::move(arguments), log_fd);
    close(log_fd);
    if (pid <= 0) {
        return false;
    }
    // Stored before the wait, so the destructor stops the process whatever the wait returns.
    // avahi-publish must keep running, as its entries vanish when it ends. The pointer into the
    // vector stays valid because nothing is added during the wait.
    publishers_.push_back(pid);
    return wait_for_text(log, "Established under name", &publishers_.back());
}

}  // namespace irvos::testing
