// The device core against the tracker-emulator program: the tracker process dies and comes
// back, and the device reconnects and streams again.
#include <gtest/gtest.h>

#include <thread>

#include "src/api/tests/emulated_device.h"
#include "src/api/tests/emulator_process.h"

namespace irvos::testing {
namespace {

// Here the tracker is a child process that can be killed outright, so the device meets a real loss
// of its peer. `start_program()` must come before `create()`, and both use the same serial number,
// which lets a restarted program be found under the unchanged URL. The inherited `emulator_` stays
// empty, so `create()` stands in for `create_device()`, which would dereference it.
class ProgramDevice : public EmulatedDevice {
protected:
    std::unique_ptr<EmulatorProcess> start_program() {
        auto program = std::make_unique<EmulatorProcess>(
            TRACKER_EMULATOR_PROGRAM,
            std::vector<std::string>{"--serial", "MRV40-000000077", "--run-dir", run_dir_.path().string(), "--rate",
                                     "250"});
        // EXPECT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(program->ready());
        return program;
    }
    irvos_error_t create() {
        const irvos_custom_log_t sink = log_.sink();
        if (api_ == nullptr && irvos_api_create(&api_, nullptr, &sink) != IRVOS_ERROR_NO_ERROR) return IRVOS_ERROR_INTERNAL;
        return irvos_device_create(api_, "irvos-itp://IRVOS-MRV40-000000077", &device_);
    }
};

TEST_F(ProgramDevice, ReconnectsWhenTheTrackerComesBackAndStreamsAgain) {
    auto program = start_program();
    ASSERT_EQ(create(), IRVOS_ERROR_NO_ERROR) << log_.all();
    ASSERT_EQ(subscribe_gaze_point(device_, &recorded_), IRVOS_ERROR_NO_ERROR);
    ASSERT_TRUE(drive_until(device_, [&] { return recorded_.count(&Recorded::gaze_points) >= 25; })) << log_.all();

    program->kill();
    std::vector<irvos_error_t> results;
    // The empty check comes first because the condition is evaluated before any pass has stored a
    // result.
    ASSERT_TRUE(drive_until(device_, [&] { return !results.empty() && results.back() == IRVOS_ERROR_CONNECTION_FAILED; },
                            &results))
        << log_.all();
    EXPECT_NE(irvos_device_reconnect(device_), IRVOS_ERROR_NO_ERROR);

    // The old object is destroyed after the new program has started. It was killed above, so its
    // destructor merely closes the pipe.
    program = start_program();
    // As an application does: try again until the tracker answers.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    irvos_error_t reconnected = IRVOS_ERROR_CONNECTION_FAILED;
    while (reconnected != IRVOS_ERROR_NO_ERROR && std::chrono::steady_clock::now() < deadline) {
        reconnected = irvos_device_reconnect(device_);
        if (reconnected != IRVOS_ERROR_NO_ERROR) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(reconnected, IRVOS_ERROR_NO_ERROR) << log_.all();
    // Counted after the reconnect, so 25 further samples are required. Nothing subscribes again:
    // the reconnect itself must restore the stream.
    const size_t before = recorded_.count(&Recorded::gaze_points);
    EXPECT_TRUE(drive_until(device_, [&] { return recorded_.count(&Recorded::gaze_points) >= before + 25; }))
        << log_.all();
}

}  // namespace
}  // namespace irvos::testing
