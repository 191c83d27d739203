// libirvos_research.so in programs, against the tracker emulator program: a program that loads it
// beside libVeyraClientKit.so (either one first), and programs that call exit() from inside each
// kind of callback. The programs are research_process_probe runs, each in a folder of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "usb/daemon/tests/child_process.h"

namespace {

using irvos::usbd::testing::ChildProcess;

constexpr const char* kSerial = "MRV40-000000510";

class ResearchProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "irvos-research-process-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        const std::filesystem::path run_dir = folder_ / "run";
        std::filesystem::create_directory(run_dir);
        previous_folder_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_);  // the probes' working folder: no tracker list
        setenv("IRVOS_RUN_DIR", run_dir.c_str(), 1);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (folder_ / "no-bus").string()).c_str(), 1);
        emulator_ = std::make_unique<ChildProcess>(TRACKER_EMULATOR_PROGRAM,
                                                   std::vector<std::string>{"--serial", kSerial, "--run-dir", run_dir.string()});
        ASSERT_TRUE(emulator_->started());
        ASSERT_EQ(emulator_->read_line().rfind("tracker-emulator ready:", 0), 0u);
    }
    void TearDown() override {
        if (emulator_ != nullptr) {
            EXPECT_EQ(emulator_->stop(SIGTERM), 0);
        }
        std::filesystem::current_path(previous_folder_);
        unsetenv("IRVOS_RUN_DIR");
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    static std::string url() { return std::string("irvos-itp://IRVOS-").append(kSerial); }

    std::filesystem::path folder_;
    std::filesystem::path previous_folder_;
    std::unique_ptr<ChildProcess> emulator_;
};

// Each library's calls reach its own build of the client runtime, whichever was loaded first.
TEST_F(ResearchProcessTest, BothClientRuntimesInOneProgramAnswerForThemselvesAndStream) {
    for (const char* order : {"kit-first", "research-first"}) {
        SCOPED_TRACE(order);
        ChildProcess probe(RESEARCH_PROCESS_PROBE, {"two", order, VEYRA_CLIENT_KIT_LIBRARY, RESEARCH_LIBRARY, url()});
        ASSERT_TRUE(probe.started());
        const std::string output = probe.read_all(std::chrono::seconds(60));
        EXPECT_EQ(output,
                  "kit client 2.1.0.2539\n"
                  "research client 2.2.0.2842\n"
                  "research layer uses client 2.2.0.2842\n"
                  "kit gaze streams\n"
                  "research gaze streams\n");
        EXPECT_EQ(probe.wait_for_exit(std::chrono::seconds(15)), 0) << output;
    }
}

// The library stops itself while the program exits; it must not wait for the thread that exits.
TEST_F(ResearchProcessTest, AProgramThatCallsExitFromACallbackEnds) {
    for (const char* callback : {"log", "gaze", "time_sync", "stream_error", "notification"}) {
        SCOPED_TRACE(callback);
        ChildProcess probe(RESEARCH_PROCESS_PROBE, {"exit", callback, RESEARCH_LIBRARY, url()});
        ASSERT_TRUE(probe.started());
        // A program that hangs in its exit is killed after the deadline.
        const std::string output = probe.read_all(std::chrono::seconds(45));
        EXPECT_EQ(probe.wait_for_exit(std::chrono::seconds(15)), 0) << output;
    }
}

}  // namespace
