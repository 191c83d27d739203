// A desktop program run by a test as a user would run it: its own process, standard output and
// standard error each read whole (standard error optionally through a pseudo-terminal, as in a
// terminal window), its exit status, and more environment variables than the test's own. A
// program still running when the object goes is killed by its process id.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace irvos::qt::testing {

struct ProgramSetup {
    std::vector<std::string> arguments;   // after the program path
    std::vector<std::string> environment; // "NAME=value", set on top of the test's environment
    bool standardErrorOnTerminal = false; // standard error is a pseudo-terminal, not a pipe
};

class ProgramRun {
public:
    ProgramRun(const std::string& program, ProgramSetup setup);
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    bool started() const { return pid_ > 0; }
    // Reads both streams until the program ends; its exit status (128 + signal when a signal
    // ended it), or -1 when it did not end within `patience` (it is killed then).
    int waitForExit(std::chrono::milliseconds patience = std::chrono::seconds(60));
    // Sends `signal`, then waitForExit.
    int stop(int signal, std::chrono::milliseconds patience = std::chrono::seconds(30));

    // What the program wrote so far (complete once waitForExit returned).
    const std::string& standardOutput() const { return out_; }
    // Line ends as the program wrote them, also from a terminal.
    const std::string& standardError() const { return err_; }

private:
    // Reads what is there, waiting up to `wait`; false once both streams ended.
    bool readSome(std::chrono::milliseconds wait);

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
};

// How often `part` stands in `text` (not overlapping), for "said once" checks of a program's output.
inline std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

}  // namespace irvos::qt::testing
