// The wearable family against the tracker emulator: the wearable stream and the lens
// configuration.
#include <gtest/gtest.h>

#include <vector>

#include "src/api/tests/emulated_device.h"
#include "src/core/device.h"

namespace irvos::testing {
namespace {

// Collects wearable samples from the stream callback and lets the tests inspect them, next to
// tests of the lens configuration calls. The callback copies each sample under the mutex, while
// the tests drive the device until enough have arrived and then read them under the same mutex.
// When its device pointer is set, the callback also tries to unsubscribe from within and keeps the
// result. The emulator's state, faults and operation log supply the tracker's side of each case.
struct Wearable {
    std::mutex mutex;
    std::vector<irvos_wearable_data_t> samples;
    irvos_device_t* device = nullptr;
    std::vector<irvos_error_t> reentries;

    size_t count() {
        std::lock_guard lock(mutex);
        return samples.size();
    }
    // The sample is copied because the pointer is used only for the duration of the callback. The
    // mutex is held across the unsubscribe attempt too, so samples and reentries grow together.
    static void keep(const irvos_wearable_data_t* sample, void* self) {
        auto* w = static_cast<Wearable*>(self);
        std::lock_guard lock(w->mutex);
        w->samples.push_back(*sample);
        if (w->device != nullptr) w->reentries.push_back(irvos_wearable_data_unsubscribe(w->device));
    }
};

class WearableFamily : public EmulatedDevice {
protected:
    Wearable wearable_;
};

TEST_F(WearableFamily, SamplesKeepTheTrackersValuesBesideTheirValidities) {
    TrackerEmulatorConfig config;
    config.gaze_script = {{{0.5f, -0.1f, 0}, {0.25f, 0.5f, 0}}};  // the eyes' 2D positions
    // A negative reading for the left eye only; the right eye keeps its default and serves as the
    // valid counterpart.
    config.state.wearable.left_1 = -1.0f;
    start_device(config);
    ASSERT_EQ(irvos_wearable_data_subscribe(device_, Wearable::keep, &wearable_), IRVOS_ERROR_NO_ERROR);
    ASSERT_TRUE(drive_until(device_, [&] { return wearable_.count() >= 5; })) << log_.all();

    std::lock_guard lock(wearable_.mutex);
    const irvos_wearable_data_t& w = wearable_.samples.back();
    EXPECT_EQ(w.left.value_1_validity, IRVOS_VALIDITY_INVALID);
    // The validity marks the value as unusable, but the tracker's number is still passed on rather
    // than replaced by zero.
    EXPECT_EQ(w.left.value_1, -1.0f);
    EXPECT_EQ(w.left.value_2_validity, IRVOS_VALIDITY_VALID);
    EXPECT_NEAR(w.left.value_2, 0.8f, 1e-4);
    // The left position (0.5, -0.1) has a negative y and is marked invalid, while the right one
    // (0.25, 0.5) is valid. The y of -0.1 is still delivered.
    EXPECT_EQ(w.left.position_validity, IRVOS_VALIDITY_INVALID);
    EXPECT_NEAR(w.left.position_xy[1], -0.1f, 1e-4);
    EXPECT_EQ(w.right.position_validity, IRVOS_VALIDITY_VALID);
    EXPECT_EQ(w.right.value_1_validity, IRVOS_VALIDITY_VALID);
    EXPECT_EQ(w.left.point_1_validity, IRVOS_VALIDITY_VALID);
    EXPECT_EQ(w.left.point_1_xyz[2], 40.0f);
    // The system time is the tracker's time plus the device's clock offset, so the difference
    // gives back exactly that offset.
    EXPECT_EQ(w.timestamp_system_us - w.timestamp_tracker_us, device_->clock_offset_us);
}

TEST_F(WearableFamily, AnUnsubscriptionFromInsideTheCallbackIsRefused) {
    start_device();
    // Set before subscribing, so that the very first callback already attempts the unsubscription.
    wearable_.device = device_;
    ASSERT_EQ(irvos_wearable_data_subscribe(device_, Wearable::keep, &wearable_), IRVOS_ERROR_NO_ERROR);
    ASSERT_TRUE(drive_until(device_, [&] { return wearable_.count() >= 2; })) << log_.all();
    {
        std::lock_guard lock(wearable_.mutex);
        for (const irvos_error_t result : wearable_.reentries) EXPECT_EQ(result, IRVOS_ERROR_CALLBACK_IN_PROGRESS);
        wearable_.device = nullptr;
    }
    // The refused attempts left the stream running: the tracker still counts one subscriber until
    // the unsubscription outside the callback brings it to zero.
    EXPECT_EQ(emulator_->subscribers(1285), 1u);
    ASSERT_EQ(irvos_wearable_data_unsubscribe(device_), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(emulator_->subscribers(1285), 0u);
}

TEST_F(WearableFamily, SubscriptionsWithoutTheStreamOrWhileTheTrackerIsAway) {
    TrackerEmulatorConfig config;
    config.state.offered_streams = {1280};
    start_device(config);
    EXPECT_EQ(irvos_wearable_data_subscribe(device_, Wearable::keep, &wearable_), IRVOS_ERROR_NOT_SUPPORTED);
    // The refusal comes from the device's own list of streams; the start operation never reached
    // the tracker.
    EXPECT_EQ(emulator_->log().count(1220), 0u);

    // The stream is listed after a reconnect; subscribing while the tracker is away keeps the
    // subscription and the next connection starts the stream.
    emulator_->update_state([](TrackerState& s) { s.offered_streams = {1280, 1285}; });
    // Changing the emulator's state is not enough: the device takes up the new stream list when it
    // reconnects.
    ASSERT_EQ(irvos_device_reconnect(device_), IRVOS_ERROR_NO_ERROR) << log_.all();
    emulator_->unplug();
    EXPECT_EQ(irvos_wearable_data_subscribe(device_, Wearable::keep, &wearable_), IRVOS_ERROR_NO_ERROR);
    // The second attempt is refused because the first one holds the slot, even though the stream
    // could not be started yet.
    EXPECT_EQ(irvos_wearable_data_subscribe(device_, Wearable::keep, &wearable_), IRVOS_ERROR_ALREADY_SUBSCRIBED);
    ASSERT_EQ(irvos_device_reconnect(device_), IRVOS_ERROR_NO_ERROR) << log_.all();
    EXPECT_TRUE(drive_until(device_, [&] { return wearable_.count() >= 3; })) << log_.all();
}

TEST_F(WearableFamily, TooManySubscribersIsReported) {
    start_device();
    OperationFault crowded;
    crowded.status = 0x20000516;  // too many subscribers
    crowded.times = 1;
    emulator_->set_fault(1220, crowded);
    EXPECT_EQ(irvos_wearable_data_subscribe(device_, Wearable::keep, &wearable_), IRVOS_ERROR_TOO_MANY_SUBSCRIBERS);
    // A subscription the tracker turned down must not stay in the slot, so there is nothing to
    // unsubscribe.
    EXPECT_EQ(irvos_wearable_data_unsubscribe(device_), IRVOS_ERROR_NOT_SUBSCRIBED);
}

TEST_F(WearableFamily, LensConfiguration) {
    start_device();
    irvos_lens_configuration_t lenses{};
    ASSERT_EQ(irvos_get_lens_configuration(device_, &lenses), IRVOS_ERROR_NO_ERROR) << log_.all();
    EXPECT_EQ(lenses.lens_1_xyz[0], -32.0f);
    EXPECT_EQ(lenses.lens_2_xyz[2], 15.0f);
    const irvos_lens_configuration_t wanted{{-30.0f, 1.0f, 14.0f}, {30.0f, 1.0f, 14.0f}};
    ASSERT_EQ(irvos_set_lens_configuration(device_, &wanted), IRVOS_ERROR_NO_ERROR) << log_.all();
    ASSERT_EQ(irvos_get_lens_configuration(device_, &lenses), IRVOS_ERROR_NO_ERROR);
    EXPECT_NEAR(lenses.lens_2_xyz[0], 30.0f, 1e-3);
    // Neither of the two possible answers, so a call that left it untouched would be noticed.
    irvos_supported_t writable = -1;
    ASSERT_EQ(irvos_lens_configuration_writable(device_, &writable), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(writable, 1);
    // Only an answer of 1 means writable; 2 is a successful answer that must be reported as 0.
    emulator_->update_state([](TrackerState& s) { s.lens_writable = 2; });
    ASSERT_EQ(irvos_lens_configuration_writable(device_, &writable), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(writable, 0);
}

TEST_F(WearableFamily, OlderTrackersCannotWriteTheirLenses) {
    TrackerEmulatorConfig config;
    config.protocol_version = 0x10003;  // before the lens operations
    start_device(config);
    irvos_supported_t writable = -1;
    // The question itself succeeds with 0 on such a tracker, whereas reading the lenses below
    // reports not supported.
    ASSERT_EQ(irvos_lens_configuration_writable(device_, &writable), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(writable, 0);
    irvos_lens_configuration_t lenses{};
    EXPECT_EQ(irvos_get_lens_configuration(device_, &lenses), IRVOS_ERROR_NOT_SUPPORTED);
}

}  // namespace
}  // namespace irvos::testing
