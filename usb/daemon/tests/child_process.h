// A program run as a child process for cross-process tests: its standard output is read
// through a pipe with time-outs on the monotonic clock, and it is stopped by a signal. A
// child still running when the object goes is killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace irvos::usbd::testing {

class ChildProcess {
public:
    // Starts `program` with `arguments` and the test process's environment.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The next line of standard output (without its newline); empty when none came in time.
    std::string read_line(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Reads standard output until `text` has appeared in it (it stays to be read); false when
    // it did not within the time-out.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Standard output up to its end (the child closed it or ended), within the time-out.
    std::string read_all(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // The exit status once it ends (128 + signal when a signal ended it); -1 when it did not
    // end in time (it is killed then).
    int wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Sends `signal`, then waits for the exit status as above.
    int stop(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    // Appends what arrives before the deadline; false at the end of the output or time-out.
    bool read_more(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int stdout_ = -1;
    std::string buffered_;
};

}  // namespace irvos::usbd::testing
