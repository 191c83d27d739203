// The example program end to end: with the tracker emulator program behind an address in
// "eyetrackers.txt", with no tracker at all, and with a simulated USB tracker served by the
// irvosusbd program and found by the local search. Each run gets its own working folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "testing/tracker_emulator/tracker_emulator.h"
#include "testing/usb_tracker_sim/usb_tracker_sim.h"
#include "usb/daemon/tests/child_process.h"

namespace {

using irvos::usbd::testing::ChildProcess;
using Clock = std::chrono::steady_clock;

// Its own address: the emulator's ports are fixed.
constexpr const char* kTcpAddress = "127.139.0.1";

class ResearchExampleTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "irvos-example-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        example_run_dir_ = folder_ / "run";
        std::filesystem::create_directory(example_run_dir_);
        previous_folder_ = std::filesystem::current_path();
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (folder_ / "no-bus").string()).c_str(), 1);
    }
    void TearDown() override {
        example_.reset();
        std::filesystem::current_path(previous_folder_);
        unsetenv("IRVOS_RUN_DIR");
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Starts the example in the working folder with `run_dir` as its run folder.
    void start_example(const std::filesystem::path& run_dir) {
        setenv("IRVOS_RUN_DIR", run_dir.c_str(), 1);
        std::filesystem::current_path(folder_);
        started_at_ = Clock::now();
        example_ = std::make_unique<ChildProcess>(IRVOS_RESEARCH_EXAMPLE_PATH);
        std::filesystem::current_path(previous_folder_);
        ASSERT_TRUE(example_->started());
    }

    // Reads `count` lines, checking each against `allowed` and the time they came. A line is
    // printed after the 2,000 ms search and one 500 ms sleep per line before it, so it cannot
    // come earlier than that after the start; the gap between two arrivals says less, since this
    // reader may take one line late and the next on time.
    void expect_lines(size_t count, const std::set<std::string>& allowed) {
        Clock::time_point last = started_at_;
        for (size_t i = 0; i < count; ++i) {
            const std::string line = example_->read_line(std::chrono::seconds(30));
            const Clock::time_point now = Clock::now();
            const auto since_start_ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - started_at_).count();
            const auto after_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
            ASSERT_FALSE(line.empty()) << "line " << i;
            EXPECT_EQ(allowed.count(line), 1u) << "line " << i << ": " << line;
            EXPECT_GE(since_start_ms, 2000 + 500 * static_cast<int64_t>(i)) << "line " << i;
            if (i > 0) {
                EXPECT_LE(after_ms, 3000) << "line " << i;
            }
            last = now;
        }
        EXPECT_EQ(example_->stop(SIGTERM), 128 + SIGTERM);
    }

    std::filesystem::path folder_;
    std::filesystem::path example_run_dir_;
    std::filesystem::path previous_folder_;
    Clock::time_point started_at_;
    std::unique_ptr<ChildProcess> example_;
};

TEST_F(ResearchExampleTest, PrintsTheLeftGazePointOfATrackerInTheTrackerListEvery500Ms) {
    const std::filesystem::path emulator_run_dir = folder_ / "emulator-run";
    std::filesystem::create_directory(emulator_run_dir);
    const std::filesystem::path script = folder_ / "gaze.txt";
    std::ofstream(script) << "# left x y validity, right x y validity\n"
                             "0.25 0.75 0 0.5 0.5 0\n"
                             "0.125 0.5 1 0.5 0.5 0\n"
                             "0.1 0.2 4 0.5 0.5 0\n";
    ChildProcess emulator(TRACKER_EMULATOR_PROGRAM,
                          {"--serial", "MRV40-000000391", "--run-dir", emulator_run_dir.string(), "--tcp-address",
                           kTcpAddress, "--gaze-script", script.string()});
    ASSERT_TRUE(emulator.started());
    ASSERT_EQ(emulator.read_line().rfind("tracker-emulator ready:", 0), 0u);
    std::ofstream(folder_ / "eyetrackers.txt") << "iet-tcp://" << kTcpAddress << "\n";

    start_example(example_run_dir_);
    expect_lines(4, {"0.250000,0.750000", "0.125000,0.500000", "nan,nan"});
    EXPECT_EQ(emulator.stop(SIGTERM), 0);
}

TEST_F(ResearchExampleTest, WithoutATrackerItSaysSoAndEndsWithStatus1) {
    start_example(example_run_dir_);
    EXPECT_EQ(example_->read_all(), "No eye trackers found.\n");
    EXPECT_EQ(example_->wait_for_exit(), 1);
    EXPECT_GE(Clock::now() - started_at_, std::chrono::milliseconds(2000));
}

TEST_F(ResearchExampleTest, PrintsNaNForAnInvalidLeftEyeOfAUsbTrackerFoundOnThisComputer) {
    const std::filesystem::path sim_dir = example_run_dir_ / "irvos-usb-sim";
    std::filesystem::create_directory(sim_dir);
    irvos::testing::TrackerEmulatorConfig config;
    config.unix_socket = false;  // reachable only through the daemon
    config.serial = "MRV40-000000392";
    config.gaze_script = {{{0.3f, 0.4f, 4}, {0.5f, 0.5f, 0}}};
    irvos::testing::TrackerEmulator emulator(config);
    std::string error;
    ASSERT_TRUE(emulator.start(&error)) << error;
    irvos::testing::UsbTrackerSimConfig sim_config;
    sim_config.folder = sim_dir;
    sim_config.serial = config.serial;
    irvos::testing::UsbTrackerSim sim(sim_config, emulator.usb_peer());
    sim.set_clock(emulator.clock_source());
    ASSERT_TRUE(sim.plug());

    setenv("IRVOS_RUN_DIR", example_run_dir_.c_str(), 1);
    setenv("IRVOS_USB_BACKEND", "simulated", 1);
    setenv("IRVOS_USB_SIM_DIR", sim_dir.c_str(), 1);
    unsetenv("IRVOS_USB_VENDOR_ID");
    setenv("IRVOS_POWER_BUS_ADDRESS", "", 1);  // never the machine's system bus
    ChildProcess daemon(IRVOSUSBD_PATH);
    ASSERT_TRUE(daemon.started());
    const std::filesystem::path socket = example_run_dir_ / "IRVOS-MRV40-000000392";
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(socket) && Clock::now() < deadline) {
        usleep(10000);
    }
    ASSERT_TRUE(std::filesystem::exists(socket));

    start_example(example_run_dir_);
    expect_lines(3, {"nan,nan"});
    EXPECT_EQ(daemon.stop(SIGTERM), 0);
    unsetenv("IRVOS_USB_BACKEND");
    unsetenv("IRVOS_USB_SIM_DIR");
    unsetenv("IRVOS_POWER_BUS_ADDRESS");
}

}  // namespace
