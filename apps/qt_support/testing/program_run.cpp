/*
 * Starts a program with posix_spawn, its output on pipes or a pseudo-terminal, and collects both
 * streams as text. waitForExit() alternates short reads with a non-blocking waitpid(), so a
 * program that writes more than a pipe holds is not stuck, and then drains what is left. pid_ is
 * positive only while a child is still to be reaped, and a stream's descriptor becomes -1 once its
 * end is read. When the setup fails, pid_ stays -1 and waitForExit() answers -1.
 */
#include "apps/qt_support/testing/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace irvos::qt::testing {
namespace {

// The test's environment with `changes` applied.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
    // Keyed by name, so a change replaces the inherited entry: with A=1 inherited, the change A=2
    // leaves only A=2. Of two changes to one name the later wins.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        variables[text.substr(0, text.find('='))] = text;
    }
    for (const std::string& change : changes) {
        variables[change.substr(0, change.find('='))] = change;
    }
    std::vector<std::string> result;
    for (auto& [name, text] : variables) {
        result.push_back(std::move(text));
    }
    return result;
}

// A pseudo-terminal: the master end for the test, the slave end for the program. The slave
// writes lines as they are (no "\r\n").
bool openTerminal(int* master, int* slave) {
    *master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // On failure an end that is already open stays in *master, and the constructor closes it.
    if (*master < 0 || grantpt(*master) != 0 || unlockpt(*master) != 0) {
        return false;
    }
    char name[128];
    if (ptsname_r(*master, name, sizeof name) != 0) {
        return false;
    }
    *slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (*slave < 0) {
        return false;
    }
    termios mode{};
    if (tcgetattr(*slave, &mode) == 0) {
        mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        tcsetattr(*slave, TCSANOW, &mode);
    }
    return true;
}

}  // namespace

ProgramRun::ProgramRun(const std::string& program, ProgramSetup setup) {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0) {
        return;
    }
    const bool errOk = setup.standardErrorOnTerminal ? openTerminal(&err[0], &err[1]) : pipe2(err, O_CLOEXEC) == 0;
    if (!errOk) {
        for (const int fd : {out[0], out[1], err[0], err[1]}) {
            if (fd >= 0) close(fd);
        }
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates lose the close-on-exec flag that the originals carry, so the program gets its
    // two streams but not the test's read ends.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<std::string> words{program};
    words.insert(words.end(), setup.arguments.begin(), setup.arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must stay unchanged until the spawn; envp
    // depends on variables in the same way.
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> variables = environmentWith(setup.environment);
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    // posix_spawn does not search PATH, so program has to be a path to the file.
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // With a write end still open in this process, the reads would not see the stream end after
    // the program exits.
    close(out[1]);
    close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
}

ProgramRun::~ProgramRun() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {outFd_, errFd_}) {
        if (fd >= 0) close(fd);
    }
}

bool ProgramRun::readSome(std::chrono::milliseconds wait) {
    // poll() skips a negative descriptor and reports no events for it, so a stream that ended can
    // keep its slot.
    pollfd entries[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (outFd_ < 0 && errFd_ < 0) {
        return false;
    }
    const int ready = poll(entries, 2, static_cast<int>(wait.count()));
    if (ready <= 0) {
        return true;  // nothing yet (or a signal): try again
    }
    for (auto [entry, text] : {std::pair{&entries[0], &out_}, std::pair{&entries[1], &err_}}) {
        if (entry->fd < 0 || entry->revents == 0) {
            continue;
        }
        char chunk[4096];
        // A hang-up without data also leads here, since revents is then nonzero; the read finds
        // the end and closes the stream.
        const ssize_t n = read(entry->fd, chunk, sizeof chunk);
        if (n > 0) {
            text->append(chunk, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            // The end of a pipe, or EIO once a terminal's last writer closed it.
            close(entry->fd);
            (entry == &entries[0] ? outFd_ : errFd_) = -1;
        }
    }
    return outFd_ >= 0 || errFd_ >= 0;
}

int ProgramRun::waitForExit(std::chrono::milliseconds patience) {
    if (pid_ <= 0) {
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    int status = 0;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        readSome(std::chrono::milliseconds(50));
        ended = waitpid(pid_, &status, WNOHANG) == pid_;
    }
    if (!ended) {
        kill(pid_, SIGKILL);
        // Reaps the killed child, so this wait has no time limit. Output read before the kill
        // stays available.
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1;
    }
    pid_ = -1;
    // What it left in its streams; a stream that a detached child of its keeps open is not
    // waited for.
    for (;;) {
        // The timeout of 0 takes only what is there already.
        pollfd probe[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
        if ((outFd_ < 0 && errFd_ < 0) || poll(probe, 2, 0) <= 0) {
            break;
        }
        readSome(std::chrono::milliseconds(0));
    }
    // An exit with status 3 gives 3; an end by SIGKILL (9) gives 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int ProgramRun::stop(int signal, std::chrono::milliseconds patience) {
    // A child that has ended keeps its process id until waitForExit() reaps it, so the signal
    // cannot reach another process. A program that ignores the signal is killed once the patience
    // runs out.
    if (pid_ > 0) {
        kill(pid_, signal);
    }
    return waitForExit(patience);
}

}  // namespace irvos::qt::testing
