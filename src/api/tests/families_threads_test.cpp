// The families' entry points from several threads while one thread drives the device: stream
// subscriptions of the advanced, wearable and internal families come and go during deliveries,
// and calibration, configuration and queries run beside them. Run under ThreadSanitizer as well
// (docs/client-runtime.md).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "src/api/tests/emulated_device.h"
#include "src/core/device.h"

namespace irvos::testing {
namespace {

class FamilyThreads : public EmulatedDevice {};

// One total for all the streams, at namespace scope because the subscriptions pass null user data.
// It is atomic because callbacks raise it off the main thread.
std::atomic<int> delivered{0};

void count_gaze_data(const irvos_gaze_data_t*, void*) { ++delivered; }
void count_gaze_raw(const irvos_gaze_raw_t*, void*) { ++delivered; }
void count_foveated(const irvos_foveated_rendering_gaze_point_t*, void*) { ++delivered; }
void count_image(const irvos_image_t*, void*) { ++delivered; }
void count_custom(const void*, size_t, void*) { ++delivered; }
void count_wearable(const irvos_wearable_data_t*, void*) { ++delivered; }
void count_syncport(uint32_t, int64_t, int64_t, void*) { ++delivered; }

TEST_F(FamilyThreads, SubscriptionsCalibrationAndQueriesBesideTheDriveLoop) {
    TrackerEmulatorConfig config;
    // At 500 Hz a sample is due every 2 ms, so the 5 ms pause between subscribing and
    // unsubscribing leaves room for about two.
    config.state.output_frequency_hz = 500.0f;
    config.state.image.width = 16;
    config.state.image.height = 16;
    start_emulator(config);
    ASSERT_EQ(create_device(), IRVOS_ERROR_NO_ERROR) << log_.all();

    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    // Failures are counted here and asserted once after the joins, so a bad result does not stop a
    // thread halfway. Three threads call this, hence the atomic counter; its reference captures
    // hold because the threads are joined before the test body ends.
    const auto expect = [&](irvos_error_t result) {
        if (result != IRVOS_ERROR_NO_ERROR) ++unexpected;
    };
    std::thread loop([&] {
        irvos_device_t* device = device_;
        while (!stop.load()) {
            // The result of the wait is left out of the count; the processing call after it has to
            // succeed whether or not anything arrived.
            irvos_wait_for_callbacks(nullptr, 1, &device);
            expect(irvos_device_process_callbacks(device));
        }
    });
    std::thread subscriber([&] {
        for (int i = 0; i < 25; ++i) {
            expect(irvos_gaze_data_subscribe(device_, count_gaze_data, nullptr));
            expect(irvos_gaze_raw_subscribe(device_, count_gaze_raw, nullptr));
            expect(irvos_foveated_rendering_gaze_point_subscribe(device_, count_foveated, nullptr));
            expect(irvos_image_subscribe(device_, count_image, nullptr));
            expect(irvos_custom_stream_subscribe(device_, count_custom, nullptr));
            expect(irvos_wearable_data_subscribe(device_, count_wearable, nullptr));
            expect(irvos_digital_syncport_subscribe(device_, count_syncport, nullptr));
            // Keeps the seven subscriptions open together for a while, so that deliveries overlap
            // with the other threads' work; 25 rounds take at least 125 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            expect(irvos_gaze_data_unsubscribe(device_));
            expect(irvos_gaze_raw_unsubscribe(device_));
            expect(irvos_foveated_rendering_gaze_point_unsubscribe(device_));
            expect(irvos_image_unsubscribe(device_));
            expect(irvos_custom_stream_unsubscribe(device_));
            expect(irvos_wearable_data_unsubscribe(device_));
            expect(irvos_digital_syncport_unsubscribe(device_));
        }
    });
    std::thread configurer([&] {
        for (int i = 0; i < 10; ++i) {
            // The order matters: collecting, computing and stopping are refused with
            // CALIBRATION_NOT_STARTED unless a start came first, and the stop readies the device
            // for the next round.
            expect(irvos_calibration_start(device_, IRVOS_ENABLED_EYE_BOTH));
            expect(irvos_calibration_collect_data_2d(device_, 0.5f, 0.5f));
            expect(irvos_calibration_compute_and_apply(device_));
            expect(irvos_calibration_stop(device_));
            float frequency = 0;
            expect(irvos_get_output_frequency(device_, &frequency));
            char mode[IRVOS_ILLUMINATION_MODE_SIZE];
            expect(irvos_get_illumination_mode(device_, mode));
            irvos_timesync_data_t sample{};
            expect(irvos_timesync(device_, &sample));
            irvos_supported_t supported = 0;
            expect(irvos_internal_capability_supported(device_, IRVOS_INTERNAL_CAPABILITY_EYEBALL, &supported));
            expect(irvos_enumerate_stream_types(device_, [](const irvos_stream_type_t*, void*) {}, nullptr));
        }
    });
    // The two working threads are joined while the loop still drives the device; stopping the loop
    // first would end the overlap that the test is about.
    subscriber.join();
    configurer.join();
    stop = true;
    loop.join();
    EXPECT_GT(delivered.load(), 0);
    EXPECT_EQ(unexpected.load(), 0) << log_.all();
    // With the threads joined this plain read has no competitor. Every subscription was paired
    // with an unsubscribe, so the count has to be back at zero.
    EXPECT_EQ(device_->gaze_users, 0);
    // The emulator's own view: a subscriber left on one of these streams would mean that an
    // unsubscribe took effect on the client side alone.
    for (const uint32_t xds : {1280u, 1281u, 1285u, 1287u, 6000u}) EXPECT_EQ(emulator_->subscribers(xds), 0u) << xds;
}

}  // namespace
}  // namespace irvos::testing
