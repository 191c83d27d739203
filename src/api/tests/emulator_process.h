// The tracker-emulator program in a process of its own, for tests and benchmarks that need the
// tracker on the far side of a real socket: started with its arguments, ready once it printed
// its ready line, killed (as a crash would end it) or stopped.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace irvos::testing {

class EmulatorProcess {
public:
    // `program` is the tracker-emulator executable.
    EmulatorProcess(const std::string& program, std::vector<std::string> arguments) {
        int pipe_ends[2];
        if (::pipe(pipe_ends) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
        arguments.insert(arguments.begin(), program);
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_ends[1]);
        output_ = ::fdopen(pipe_ends[0], "r");
    }
    ~EmulatorProcess() {
        kill();
        if (output_ != nullptr) std::fclose(output_);
    }
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;

    // Blocks until the program printed its first line; whether that is the ready line. (The
    // line comes once the socket listens, or the program ends and the pipe closes.)
    bool ready() {
        if (pid_ <= 0 || output_ == nullptr) return false;
        char line[512];
        return std::fgets(line, sizeof line, output_) != nullptr &&
               std::string(line).rfind("tracker-emulator ready:", 0) == 0;
    }

    // Ends it at once, without its orderly stop.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    FILE* output_ = nullptr;
};

}  // namespace irvos::testing
