// VeyraDevice on the tracker emulator: creation, the processing loop with its connection
// states and reconnects, and the device's end of life.
#include <gtest/gtest.h>

#include <pthread.h>

#include "kit/tests/kit_fixture.h"

namespace irvos::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A connection that the emulator saw closing after `after`.
bool connection_closed(TrackerEmulator& emulator, uint64_t after) {
    return emulator.log()
        .wait_for([](const LogEntry& entry) { return entry.kind == EntryKind::kDisconnected; }, kKitPatience, after)
        .has_value();
}

TEST_F(KitTest, CreationReadsTheDeviceInformation) {
    TrackerEmulatorConfig config;
    config.serial = "MRV30-000000007";
    config.generation = "MRV3";
    config.firmware_version = "4.5.6";
    open_device(config);
    EXPECT_EQ(device_->url(), emulator_->itp_url());
    EXPECT_NE(device_->context(), nullptr);
    EXPECT_EQ(device_->info().serialNumber, "MRV30-000000007");
    EXPECT_EQ(device_->info().model, "MRV30");
    EXPECT_EQ(device_->info().generation, "MRV3");
    EXPECT_EQ(device_->info().firmwareVersion, "4.5.6");
}

TEST_F(KitTest, ADeviceOnAUrlWhereNoTrackerAnswersIsNotMade) {
    start_emulator();
    api_ = VeyraApi::create();
    const uint64_t before = emulator_->log().last_sequence();
    try {
        VeyraDevice::create(api_, "irvos-itp://IRVOS-MRV40-999999999");
        FAIL() << "a device was made";
    } catch (const VeyraError& error) {
        EXPECT_EQ(error, VeyraError(VeyraError::connectionFailed));
    }
    // Nothing was left behind: the API object goes cleanly (a leaked handle would also be
    // reported by the leak checker at exit), and nothing reached the emulator.
    EXPECT_EQ(api_.use_count(), 1);
    EXPECT_EQ(emulator_->log().last_sequence(), before);
}

TEST_F(KitTest, GazePointDelegatesReceiveSamplesOnTheCallbackQueue) {
    open_device();
    auto gaze = std::make_shared<GazePoints>();
    ASSERT_EQ(device_->registerGazePointDelegate(gaze), IRVOS_ERROR_NO_ERROR);
    ASSERT_TRUE(gaze->samples.wait_for_count(20));
    const auto samples = gaze->samples.values();
    for (size_t i = 1; i < samples.size(); ++i) EXPECT_GT(samples[i].timestamp, samples[i - 1].timestamp);
    EXPECT_TRUE(samples.back().valid);
    // One serial queue, "com.irvos.callbacks": every sample on its thread.
    const auto threads = gaze->samples.threads();
    EXPECT_TRUE(std::all_of(threads.begin(), threads.end(), [&](auto id) { return id == threads.front(); }));
    EXPECT_EQ(gaze->samples.thread_names().front(), "callbacks");
}

TEST_F(KitTest, ALostTrackerIsReportedOnceAndItsReturnOnce) {
    open_device();
    auto gaze = std::make_shared<GazePoints>();
    auto states = std::make_shared<ConnectionStates>();
    device_->registerConnectionStateDelegate(states);
    ASSERT_EQ(device_->registerGazePointDelegate(gaze), IRVOS_ERROR_NO_ERROR);
    ASSERT_TRUE(gaze->samples.wait_for_count(5));

    emulator_->vanish();
    emulator_->unplug();
    ASSERT_TRUE(states->states.wait_for_count(1));
    EXPECT_EQ(states->states.values(), std::vector<bool>{false});
    // The first attempt comes at once and fails; the next one, 5 s later, finds it back.
    ASSERT_TRUE(kit_log().wait_until([](const std::vector<std::string>& lines) {
        return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("in function \"irvos_device_reconnect\"") != std::string::npos;
        });
    }));
    const size_t before_return = gaze->samples.size();
    emulator_->come_back();
    ASSERT_TRUE(states->states.wait_for_count(2));
    ASSERT_TRUE(gaze->samples.wait_for_count(before_return + 10));  // without registering again
    EXPECT_EQ(states->states.values(), (std::vector<bool>{false, true}));
}

TEST_F(KitTest, ConnectionStateDelegatesRunOnTheLoopThread) {
    open_device();
    auto states = std::make_shared<ConnectionStates>();
    device_->registerConnectionStateDelegate(states);
    emulator_->unplug();  // still listening: the reconnect at once succeeds
    ASSERT_TRUE(states->states.wait_for_count(2));
    EXPECT_EQ(states->states.values(), (std::vector<bool>{false, true}));
    EXPECT_EQ(states->states.thread_names(), (std::vector<std::string>{"veyra-device", "veyra-device"}));
}

TEST_F(KitTest, LettingTheLastOwnerGoEndsTheLoopAndClosesTheTracker) {
    open_device();
    auto gaze = std::make_shared<GazePoints>();
    ASSERT_EQ(device_->registerGazePointDelegate(gaze), IRVOS_ERROR_NO_ERROR);
    ASSERT_TRUE(gaze->samples.wait_for_count(5));
    const uint64_t before = emulator_->log().last_sequence();
    const auto released = Clock::now();
    // The loop's pass (at most one 100 ms wait and one processing call) and the queued
    // notifications let go of it soon; the bound is generous for a loaded machine.
    ASSERT_TRUE(release_device());
    EXPECT_LT(Clock::now() - released, 10s);
    EXPECT_TRUE(connection_closed(*emulator_, before));
    // The API object is only held by this test now.
    EXPECT_EQ(api_.use_count(), 1);
}

TEST_F(KitTest, LettingGoWhileTheTrackerIsAwayEndsTheDevice) {
    open_device();
    auto states = std::make_shared<ConnectionStates>();
    device_->registerConnectionStateDelegate(states);
    emulator_->vanish();
    emulator_->unplug();
    ASSERT_TRUE(states->states.wait_for_count(1));
    // Between its reconnect attempts the loop holds no reference: the device ends without
    // waiting for the tracker (or the next attempt), and its loop with it.
    const auto released = Clock::now();
    ASSERT_TRUE(release_device());
    EXPECT_LT(Clock::now() - released, 10s);
    EXPECT_EQ(api_.use_count(), 1);
    EXPECT_EQ(states->states.values(), std::vector<bool>{false});
}

// A delegate that lets go of the last owner from the callback queue: the device then ends on
// that queue's own thread.
class LastOwner : public GazePointDelegate {
public:
    void gazePointUpdated(int64_t, bool, float, float) override {
        std::shared_ptr<VeyraDevice> device;
        {
            std::lock_guard lock(mutex);
            device.swap(held);
        }
        if (device) {
            ended_here.add(true);
        }
    }
    std::mutex mutex;
    std::shared_ptr<VeyraDevice> held;
    Recording<bool> ended_here;
};

TEST_F(KitTest, TheDeviceMayEndOnItsCallbackQueue) {
    open_device();
    auto last = std::make_shared<LastOwner>();
    {
        std::lock_guard lock(last->mutex);
        last->held = device_;
    }
    const std::shared_ptr<Latch> ended = watch_end(*device_);
    ASSERT_EQ(device_->registerGazePointDelegate(last), IRVOS_ERROR_NO_ERROR);
    device_.reset();
    ASSERT_TRUE(last->ended_here.wait_for_count(1));
    EXPECT_TRUE(ended->wait());
}

}  // namespace
}  // namespace irvos::testing
