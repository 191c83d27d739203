// The tracker-emulator program: it says when it is ready, serves two clients at once, and on
// SIGTERM ends cleanly with its socket gone.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "testing/tracker_emulator/tests/emulator_fixture.h"

extern char** environ;

namespace irvos::testing::emulator_test {
namespace {

class Program {
public:
    explicit Program(std::vector<std::string> args) {
        int out[2];
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // The program's own name leads argv; kept apart from `args` because g++ 12 misreads
        // moving strings up by one as overrunning them.
        std::string program = TRACKER_EMULATOR_PROGRAM;
        std::vector<char*> argv{program.data()};
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, TRACKER_EMULATOR_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        stdout_.reset(out[0]);
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The first line of standard output, within the time-out.
    std::string first_line(milliseconds timeout = kPatience) {
        std::string line;
        const int64_t deadline = monotonic_ms() + timeout.count();
        char c = 0;
        while (line.find('\n') == std::string::npos) {
            pollfd p{stdout_.get(), POLLIN, 0};
            const int64_t left = deadline - monotonic_ms();
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0 || ::read(stdout_.get(), &c, 1) != 1) {
                break;
            }
            line += c;
        }
        return line;
    }

    // The exit status after `sig`, or -1 when it did not end in time.
    int stop(int sig, milliseconds timeout = kPatience) {
        ::kill(pid_, sig);
        const int64_t deadline = monotonic_ms() + timeout.count();
        while (monotonic_ms() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, 10);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    Fd stdout_;
};

TEST_F(EmulatorTest, TheProgramServesTwoClientsAndEndsCleanlyOnSigterm) {
    const std::string address = private_loopback();
    Program program({"--serial", "PRG01-1", "--run-dir", run_dir_.string(), "--tcp-address", address, "--rate",
                     "250", "--clock-offset-us", "1000000"});
    const std::string socket = (run_dir_ / "IRVOS-PRG01-1").string();
    EXPECT_EQ(program.first_line(), "tracker-emulator ready: " + socket + " iet-tcp://" + address + "\n");

    RawClient first = RawClient::unix_socket(socket, 1);
    RawClient second = RawClient::ip(address, kEmulatorCommandPort, SOCK_STREAM);
    first.send(request(1, 1420));
    second.send(request(2, 1610));
    auto info = first.next(EQP_TYPE_RESPONSE);
    auto rate = second.next(EQP_TYPE_RESPONSE);
    ASSERT_TRUE(info);
    ASSERT_TRUE(rate);
    EXPECT_EQ(FieldReader(*info).string(), "PRG01-1");
    EXPECT_FLOAT_EQ(FieldReader(*rate).f16(), 250.0f);

    EXPECT_EQ(program.stop(SIGTERM), 0);
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_FALSE(first.read(1));  // its connection closed too
}

TEST_F(EmulatorTest, TheProgramRefusesABadCommandLine) {
    Program program({"--rate", "5000"});
    EXPECT_EQ(program.stop(0), 2);  // signal 0 only checks; the program has already ended
}

}  // namespace
}  // namespace irvos::testing::emulator_test
