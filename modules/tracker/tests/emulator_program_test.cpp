// The itp tracker against the tracker-emulator program in a process of its own: connecting over
// the tracker socket and over TCP, streaming driven the way the device core drives it, time
// synchronisation, and the tracker going away.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "modules/tracker/tests/fake_tracker.h"
#include "modules/tracker/tests/tracker_harness.h"

extern char** environ;

namespace irvos::tracker::testing {
namespace {

// The program, started with `arguments`; killed at the end unless it was stopped.
class EmulatorProcess {
public:
    explicit EmulatorProcess(std::vector<std::string> arguments) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // The program's own name leads argv; kept apart from `arguments` because g++ 12
        // misreads moving strings up by one as overrunning them.
        std::string program = TRACKER_EMULATOR_PROGRAM;
        std::vector<char*> argv{program.data()};
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, TRACKER_EMULATOR_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        output_ = out[0];
    }
    ~EmulatorProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) ::close(output_);
    }
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;

    // Whether it said it is ready within the time-out.
    bool ready(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (line.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{output_, POLLIN, 0};
            char c = 0;
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 || ::read(output_, &c, 1) != 1) {
                return false;
            }
            line += c;
        }
        return line.rfind("tracker-emulator ready:", 0) == 0;
    }

    // Asks it to end and waits for it; its exit status.
    int terminate() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
};

// Waits and processes as the device core does until `done` holds; false on a failed call.
bool drive(Harness& harness, const std::function<bool()>& done) {
    bool failed = false;
    const bool ended = eventually([&] {
        tracker_time_out_info_t info{};
        failed = tracker_wait_for_data(harness.tracker, 50'000, &info, nullptr) != TRACKER_ERROR_NO_ERROR ||
                 tracker_process_data(harness.tracker) != TRACKER_ERROR_NO_ERROR;
        return failed || done();
    });
    return ended && !failed;
}

TEST(EmulatorProgram, StreamsAndTimesyncOverTheSocketAndTcpUntilItEnds) {
    irvos::testing::TempRunDir run_dir;
    const std::string address = private_loopback();
    EmulatorProcess emulator({"--serial", "MRV40-7", "--run-dir", run_dir.path().string(), "--tcp-address", address,
                              "--rate", "250"});
    ASSERT_TRUE(emulator.ready());

    Harness local;
    Harness network;
    ASSERT_EQ(local.create("irvos-itp://IRVOS-MRV40-7"), TRACKER_ERROR_NO_ERROR) << local.log.all();
    ASSERT_EQ(network.create("iet-tcp://" + address), TRACKER_ERROR_NO_ERROR) << network.log.all();
    for (Harness* harness : {&local, &network}) {
        ASSERT_EQ(tracker_gaze_start(harness->tracker), TRACKER_ERROR_NO_ERROR);
        EXPECT_TRUE(drive(*harness, [&] { return harness->received.count(&Received::gaze) >= 25; }))
            << harness->log.all();
        tracker_timesync_t record{};
        EXPECT_EQ(tracker_timesync(harness->tracker, &record), TRACKER_ERROR_NO_ERROR) << harness->log.all();
        EXPECT_GT(record.tracker_time_us, 0);
        std::lock_guard lock(harness->received.mutex);
        for (size_t i = 1; i < harness->received.gaze.size(); ++i) {
            EXPECT_GT(harness->received.gaze[i].timestamp_us, harness->received.gaze[i - 1].timestamp_us);
        }
    }

    EXPECT_EQ(emulator.terminate(), 0);
    // The connection is gone: the drive loop ends with a failure, and reconnecting fails.
    tracker_error_t failed = TRACKER_ERROR_NO_ERROR;
    EXPECT_TRUE(eventually([&] {
        tracker_time_out_info_t info{};
        failed = tracker_wait_for_data(local.tracker, 50'000, &info, nullptr);
        if (failed == TRACKER_ERROR_NO_ERROR) failed = tracker_process_data(local.tracker);
        return failed != TRACKER_ERROR_NO_ERROR;
    }));
    EXPECT_EQ(failed, TRACKER_ERROR_CONNECTION_FAILED);
    EXPECT_EQ(tracker_reconnect(local.tracker, nullptr, nullptr), TRACKER_ERROR_CONNECTION_FAILED);
    EXPECT_EQ(tracker_gaze_stop(local.tracker), TRACKER_ERROR_CONNECTION_FAILED);
}

}  // namespace
}  // namespace irvos::tracker::testing
