// The device driven on one thread while others subscribe, unsubscribe, ask and reconnect, and
// destroyed from yet another thread. Run under ThreadSanitizer as well (docs/client-runtime.md).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "src/api/tests/emulated_device.h"

namespace irvos::testing {
namespace {

// Puts one device under load from three threads at once: a loop processes callbacks, a second
// thread cycles subscriptions and queries, and a third reconnects. The threads record nothing but
// a count of unexpected results, which is checked after they have all been joined. The subscribing
// and reconnecting threads end first, so that the still running loop can show that gaze points
// keep arriving after the last reconnect. Only then is the loop stopped and the device destroyed.
class Threads : public EmulatedDevice {};

TEST_F(Threads, DriveLoopSubscriptionsQueriesAndReconnectsTogether) {
    TrackerEmulatorConfig config;
    config.state.output_frequency_hz = 500.0f;
    start_emulator(config);
    ASSERT_EQ(create_device(), IRVOS_ERROR_NO_ERROR) << log_.all();
    ASSERT_EQ(subscribe_gaze_point(device_, &recorded_), IRVOS_ERROR_NO_ERROR);

    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    std::thread loop([&] {
        // A local copy of the handle, because the wait takes the address of an array of devices,
        // here with one entry.
        irvos_device_t* device = device_;
        while (!stop.load()) {
            irvos_wait_for_callbacks(nullptr, 1, &device);
            const irvos_error_t processed = irvos_device_process_callbacks(device);
            // A reconnect on the other thread may cut the connection under the loop.
            if (processed != IRVOS_ERROR_NO_ERROR && processed != IRVOS_ERROR_CONNECTION_FAILED) ++unexpected;
        }
    });
    std::thread subscriber([&] {
        // Each round undoes its three subscriptions before the next one begins; otherwise the next
        // round would be refused as already subscribed.
        for (int i = 0; i < 40; ++i) {
            if (subscribe_gaze_origin(device_, &recorded_) != IRVOS_ERROR_NO_ERROR) ++unexpected;
            if (subscribe_presence(device_, &recorded_) != IRVOS_ERROR_NO_ERROR) ++unexpected;
            if (subscribe_notifications(device_, &recorded_) != IRVOS_ERROR_NO_ERROR) ++unexpected;
            irvos_supported_t supported = 0;
            if (irvos_stream_supported(device_, IRVOS_STREAM_GAZE_ORIGIN, &supported) != IRVOS_ERROR_NO_ERROR) {
                ++unexpected;
            }
            int32_t state = 0;
            irvos_get_state_bool(device_, IRVOS_STATE_STREAMS_ACTIVE, &state);
            if (irvos_gaze_origin_unsubscribe(device_) != IRVOS_ERROR_NO_ERROR) ++unexpected;
            if (irvos_user_presence_unsubscribe(device_) != IRVOS_ERROR_NO_ERROR) ++unexpected;
            if (irvos_notifications_unsubscribe(device_) != IRVOS_ERROR_NO_ERROR) ++unexpected;
        }
    });
    std::thread reconnector([&] {
        for (int i = 0; i < 3; ++i) {
            if (irvos_device_reconnect(device_) != IRVOS_ERROR_NO_ERROR) ++unexpected;
            irvos_device_info_t info{};
            if (irvos_get_device_info(device_, &info) != IRVOS_ERROR_NO_ERROR) ++unexpected;
            irvos_update_timesync(device_);
        }
    });
    subscriber.join();
    reconnector.join();
    // Counted after the last reconnect, so the 50 further points must come through the final
    // connection. At 500 Hz they take about 100 ms; kPatience bounds the wait.
    const size_t before = recorded_.count(&Recorded::gaze_points);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (recorded_.count(&Recorded::gaze_points) < before + 50 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The loop leaves only when it sees this flag, so it must be set before the join.
    stop = true;
    loop.join();
    EXPECT_GE(recorded_.count(&Recorded::gaze_points), before + 50);
    EXPECT_EQ(unexpected.load(), 0) << log_.all();

    // The last owner destroys the device on a thread of its own.
    irvos_device_t* device = device_;
    // Cleared so that the fixture no longer holds a handle that is about to be destroyed.
    device_ = nullptr;
    // Starts as an error, so the expectation passes only if the thread stored a success; the join
    // makes that write visible here.
    irvos_error_t destroyed = IRVOS_ERROR_INTERNAL;
    std::thread([&] { destroyed = irvos_device_destroy(device); }).join();
    EXPECT_EQ(destroyed, IRVOS_ERROR_NO_ERROR);
}

}  // namespace
}  // namespace irvos::testing
