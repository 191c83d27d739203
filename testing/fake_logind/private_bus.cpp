/*
 * Runs a dbus-daemon as a child process and learns its address from the first line it prints. The
 * constructor makes a temporary folder, writes the configuration there, spawns the daemon with its
 * output on a pipe and waits for that line. Any failure on the way leaves the address empty
 * instead of throwing an error of its own. stop() ends and reaps the child, and the destructor
 * then removes the folder with the socket, configuration and log.
 */
#include "testing/fake_logind/private_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace irvos::testing {
namespace {

constexpr auto kStartDeadline = std::chrono::seconds(30);
constexpr auto kStopDeadline = std::chrono::seconds(10);

// Anyone connected may own any name and send anything: the bus exists for one test.
std::string config_text(const std::filesystem::path& socket) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path=" + socket.string() + "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

// The first line the bus daemon prints (its address), within the deadline; empty otherwise.
std::string read_address(int fd) {
    // One deadline covers all reads, and the time left is worked out anew each round, so
    // interruptions or output in small bits cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
    std::string text;
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return {};
        }
        pollfd entry{fd, POLLIN, 0};
        const int ready = poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return {};
        }
        char chunk[512];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        // Zero means that the write end is closed, normally because the daemon exited before it
        // gave an address.
        if (n <= 0) {
            return {};
        }
        text.append(chunk, static_cast<size_t>(n));
    }
    return text.substr(0, text.find('\n'));
}

// Looks every 5 ms without blocking. True also means that the child has been reaped, so its pid
// must not be signalled or waited for again.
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

}  // namespace

PrivateBus::PrivateBus() {
    // A writable array, because mkdtemp puts the real name in place of the X's.
    char pattern[] = "/tmp/irvos-bus-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return;
    }
    // Set at once, so the destructor removes the folder even when a later step fails.
    folder_ = pattern;
    const std::filesystem::path config = folder_ / "bus.conf";
    std::ofstream(config) << config_text(folder_ / "bus");

    int out[2] = {-1, -1};
    // Close-on-exec keeps both original ends out of the daemon; the copy made by dup2 as its
    // standard output stays open.
    if (pipe2(out, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // Its warnings (an unprivileged fd limit, for one) go to a file, shown only when it fails.
    const std::filesystem::path log = folder_ / "bus.log";
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // argv points into these strings, so the vector must stay unchanged until the spawn. --nofork
    // makes the spawned process the daemon itself, so that pid_ is the one to signal.
    std::vector<std::string> words = {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile",
                                      "--nosyslog", "--print-address=1"};
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // With this copy open, a daemon that died early would not show as end of file, and
    // read_address would wait out its full deadline.
    close(out[1]);
    if (pid_ > 0) {
        address_ = read_address(out[0]);
    }
    close(out[0]);
    if (address_.empty()) {
        std::ostringstream text;
        text << std::ifstream(log).rdbuf();
        std::cerr << "dbus-daemon gave no address: " << text.str() << std::endl;
    }
}

PrivateBus::~PrivateBus() {
    stop();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

// Resetting pid_ makes a second call do nothing, so a test may stop the bus itself before the
// destructor does.
void PrivateBus::stop() {
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGTERM);
    if (!wait_for_exit(pid_, kStopDeadline)) {
        // SIGKILL cannot be caught or ignored, so the blocking wait that follows comes to an end.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

}  // namespace irvos::testing
