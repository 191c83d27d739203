/*
 * Runs a program with its standard output on a pipe and collects that output in buffered_.
 * read_line, wait_for_output and read_all all draw on this buffer and refill it through read_more,
 * so text that one leaves behind is there for the next. Each turns its time-out into one fixed
 * deadline, so many small reads cannot stretch the wait. pid_ is positive only while there is a
 * child still to be reaped.
 */
#include "usb/daemon/tests/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "testing/usb_tracker_sim/usb_tracker_sim.h"

extern char** environ;

namespace irvos::usbd::testing {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments) {
    int out[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both pipe ends close on exec, but the copy made by dup2 does not, so the child keeps just
    // its standard output.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        // Pointers are taken only once words is complete, since a later insertion could move the
        // strings. words must also live until posix_spawn returns.
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its write end, or the pipe would never report its end after the child
    // has gone.
    close(out[1]);
    stdout_ = out[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) {
        close(stdout_);
    }
}

bool ChildProcess::read_more(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The remainder is cut to whole milliseconds, so less than 1 ms left already counts as
        // timed out. This also keeps a negative value, which would mean waiting without limit,
        // away from poll.
        if (left.count() <= 0) {
            return false;
        }
        pollfd entry{stdout_, POLLIN, 0};
        const int ready = poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char chunk[4096];
        const ssize_t n = read(stdout_, chunk, sizeof chunk);
        if (n <= 0) {
            return false;
        }
        buffered_.append(chunk, static_cast<size_t>(n));
        return true;
    }
}

std::string ChildProcess::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            // Removes the line and its newline: "a\nbc" returns "a" and leaves "bc", which is
            // returned only once its own newline arrives. An empty line gives the same result as a
            // time-out.
            buffered_.erase(0, end + 1);
            return line;
        }
        if (!read_more(deadline)) {
            return {};
        }
    }
}

bool ChildProcess::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (buffered_.find(text) == std::string::npos) {
        if (!read_more(deadline)) {
            return false;
        }
    }
    return true;
}

std::string ChildProcess::read_all(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Ends at the end of output or at the deadline; in both cases the text gathered so far is
    // returned and the buffer is left empty.
    while (read_more(deadline)) {
    }
    std::string all;
    all.swap(buffered_);
    return all;
}

// Nothing reads the pipe during this wait, so a child with much output should be drained with
// read_all first, or it may block on a full pipe until it is killed.
int ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) {
        return -1;
    }
    int status = 0;
    const bool ended = irvos::testing::UsbTrackerSim::wait_until(
        [&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, static_cast<uint32_t>(timeout.count()));
    if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1;
    }
    // The child is reaped and its number may be used again, so it is forgotten here to keep the
    // destructor from signalling another process.
    pid_ = -1;
    // A child ended by SIGKILL (9) gives 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int ChildProcess::stop(int signal, std::chrono::milliseconds timeout) {
    if (pid_ > 0) {
        kill(pid_, signal);
    }
    return wait_for_exit(timeout);
}

}  // namespace irvos::usbd::testing
