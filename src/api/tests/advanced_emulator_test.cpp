// The advanced family against the tracker emulator: gaze data, the digital sync port, explicit
// time synchronisation and the illumination modes with the low-blink trackers' two modes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/api/tests/emulated_device.h"
#include "src/core/device.h"

namespace irvos::testing {
namespace {

// Collects what the callbacks deliver. The mutex guards all three vectors: the callbacks append
// under it and the tests hold it while they read.
struct Advanced {
    std::mutex mutex;
    std::vector<irvos_gaze_data_t> gaze_data;
    std::vector<uint32_t> syncport_values;
    std::vector<int64_t> syncport_offsets;  // system minus tracker time stamp

    // Serves as the condition of drive_until. It takes the mutex itself, which is not recursive,
    // so it must not be called from a block that already holds the lock.
    size_t gaze_count() {
        std::lock_guard lock(mutex);
        return gaze_data.size();
    }
    size_t syncport_count() {
        std::lock_guard lock(mutex);
        return syncport_values.size();
    }
};

// Copies the whole record, so the samples can be read after the callback has returned, whatever
// becomes of the pointer.
void keep_gaze_data(const irvos_gaze_data_t* data, void* self) {
    auto* a = static_cast<Advanced*>(self);
    std::lock_guard lock(a->mutex);
    a->gaze_data.push_back(*data);
}

// Keeps only the difference of the two time stamps: tracker time 1000 and system time 6000 are
// stored as 5000. That is the value to compare with the device's clock offset.
void keep_syncport(uint32_t value, int64_t tracker_us, int64_t system_us, void* self) {
    auto* a = static_cast<Advanced*>(self);
    std::lock_guard lock(a->mutex);
    a->syncport_values.push_back(value);
    a->syncport_offsets.push_back(system_us - tracker_us);
}

// Receives enumerated names. Each is copied into a string, so the list does not depend on the
// pointer after the callback ends.
struct Names {
    std::vector<std::string> names;
    static void keep(const char* name, void* self) { static_cast<Names*>(self)->names.emplace_back(name); }
};

// Refuses a single request; with times at 1 the following request of that operation is answered
// normally again.
OperationFault refuse_once() {
    OperationFault fault;
    fault.status = 0x20000501;  // unsupported operation
    fault.times = 1;
    return fault;
}

class AdvancedFamily : public EmulatedDevice {
protected:
    Advanced advanced_;
};

TEST_F(AdvancedFamily, GazeDataPerEyeFromTheGazeStream) {
    TrackerEmulatorConfig config;
    // The right eye's validity code 2 makes it invalid.
    config.gaze_script = {{{0.25f, 0.75f, 0}, {0.6f, 0.4f, 2}}};
    start_device(config);
    ASSERT_EQ(irvos_gaze_data_subscribe(device_, keep_gaze_data, &advanced_), IRVOS_ERROR_NO_ERROR);
    // The second subscription is refused without taking another use of the gaze stream, which is
    // why gaze_users is still 1 below.
    EXPECT_EQ(irvos_gaze_data_subscribe(device_, keep_gaze_data, &advanced_), IRVOS_ERROR_ALREADY_SUBSCRIBED);
    EXPECT_EQ(device_->gaze_users, 1);
    ASSERT_TRUE(drive_until(device_, [&] { return advanced_.gaze_count() >= 20; })) << log_.all();

    {
        std::lock_guard lock(advanced_.mutex);
        for (const irvos_gaze_data_t& sample : advanced_.gaze_data) {
            EXPECT_EQ(sample.left.gaze_origin_validity, IRVOS_VALIDITY_VALID);
            EXPECT_EQ(sample.left.gaze_point_validity, IRVOS_VALIDITY_VALID);
            EXPECT_EQ(sample.left.eye_scalar_validity, IRVOS_VALIDITY_VALID);
            // The emulator's rows have no eyeball columns.
            EXPECT_EQ(sample.left.eyeball_validity, IRVOS_VALIDITY_INVALID);
            // The scripted left x comes back unchanged apart from rounding. The eye scalar of 3.5
            // is not in the script; it is the emulator's own value.
            EXPECT_NEAR(sample.left.gaze_point_on_display_normalized_xy[0], 0.25f, 1e-4);
            EXPECT_NEAR(sample.left.eye_scalar, 3.5f, 1e-4);
            EXPECT_EQ(sample.right.gaze_origin_validity, IRVOS_VALIDITY_INVALID);
            EXPECT_EQ(sample.right.gaze_point_validity, IRVOS_VALIDITY_INVALID);
            EXPECT_EQ(sample.right.eyeball_validity, IRVOS_VALIDITY_INVALID);
            EXPECT_EQ(sample.right.eye_scalar_validity, IRVOS_VALIDITY_INVALID);
            // Holds for every sample, whatever the offset was when it was converted. The exact
            // offset is compared for the newest sample only, because the device's current value
            // need not be the one that earlier samples were converted with.
            EXPECT_GT(sample.timestamp_system_us, sample.timestamp_tracker_us);
        }
        EXPECT_EQ(advanced_.gaze_data.back().timestamp_system_us - advanced_.gaze_data.back().timestamp_tracker_us,
                  device_->clock_offset_us);
    }
    ASSERT_EQ(irvos_gaze_data_unsubscribe(device_), IRVOS_ERROR_NO_ERROR);
    // By the time the only subscriber has gone, exactly one 1230 request has been logged; the
    // second unsubscription below is refused because the slot is empty.
    EXPECT_EQ(emulator_->log().count(1230), 1u);
    EXPECT_EQ(irvos_gaze_data_unsubscribe(device_), IRVOS_ERROR_NOT_SUBSCRIBED);
}

TEST_F(AdvancedFamily, SyncPortFromTheTrackersOwnStream) {
    TrackerEmulatorConfig config;
    // Sets the emulator's clock five seconds off. Time stamps handed on without conversion would
    // differ by 0 and not by the device's offset, and the comparison below would fail.
    config.clock_offset_us = -5'000'000;
    start_device(config);
    ASSERT_EQ(irvos_digital_syncport_subscribe(device_, keep_syncport, &advanced_), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(emulator_->subscribers(1287), 1u);
    // Six values are more than the checks need: they read the first two and the newest offset, so
    // both indexes are sure to exist.
    ASSERT_TRUE(drive_until(device_, [&] { return advanced_.syncport_count() >= 6; })) << log_.all();
    {
        std::lock_guard lock(advanced_.mutex);
        // The emulator alternates 0 and 1; time stamps move onto the system clock.
        EXPECT_NE(advanced_.syncport_values[0], advanced_.syncport_values[1]);
        EXPECT_EQ(advanced_.syncport_offsets.back(), device_->clock_offset_us);
    }
    ASSERT_EQ(irvos_digital_syncport_unsubscribe(device_), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(emulator_->subscribers(1287), 0u);
}

TEST_F(AdvancedFamily, NoSyncPortOnATrackerWithoutOne) {
    TrackerEmulatorConfig config;
    // The offered list lacks 1287, the stream counted in the test above, so the subscription must
    // be refused.
    config.state.offered_streams = {1280, 1284};
    start_device(config);
    EXPECT_EQ(irvos_digital_syncport_subscribe(device_, keep_syncport, &advanced_), IRVOS_ERROR_NOT_SUPPORTED);
    // Shows that the refused subscription left no callback in its slot; the count below shows that
    // no 1220 request was sent either.
    EXPECT_EQ(irvos_digital_syncport_unsubscribe(device_), IRVOS_ERROR_NOT_SUBSCRIBED);
    EXPECT_EQ(emulator_->log().count(1220), 0u);
}

TEST_F(AdvancedFamily, ExplicitTimeSynchronisationFeedsTheClock) {
    start_device();
    irvos_timesync_data_t sample{};
    ASSERT_EQ(irvos_timesync(device_, &sample), IRVOS_ERROR_NO_ERROR) << log_.all();
    // Less or equal, since a fast answer can give both stamps the same microsecond.
    EXPECT_LE(sample.system_request_timestamp_us, sample.system_response_timestamp_us);
    EXPECT_GT(sample.device_timestamp_us, 0);
    EXPECT_EQ(irvos_timesync(device_, nullptr), IRVOS_ERROR_INVALID_PARAMETER);
    emulator_->set_timesync_fault(TimesyncFault::kSilent, 3);
    // Filled with recognisable values beforehand. The device time is 3 before the failing call and
    // must be 3 after it, so a failure does not write to the caller's record.
    irvos_timesync_data_t untouched{1, 2, 3};
    EXPECT_EQ(irvos_timesync(device_, &untouched), IRVOS_ERROR_OPERATION_FAILED);
    EXPECT_EQ(untouched.device_timestamp_us, 3);
}

TEST_F(AdvancedFamily, IlluminationModesOfAnOrdinaryTracker) {
    start_device();
    Names modes;
    ASSERT_EQ(irvos_enumerate_illumination_modes(device_, Names::keep, &modes), IRVOS_ERROR_NO_ERROR);
    // Compared with the emulator's own list, so names, number and order must all agree without
    // being repeated here.
    EXPECT_EQ(modes.names, emulator_->state().illumination_modes);
    ASSERT_EQ(irvos_set_illumination_mode(device_, "dark"), IRVOS_ERROR_NO_ERROR) << log_.all();
    char mode[IRVOS_ILLUMINATION_MODE_SIZE] = {};
    ASSERT_EQ(irvos_get_illumination_mode(device_, mode), IRVOS_ERROR_NO_ERROR);
    EXPECT_STREQ(mode, "dark");

    // No low blink here: refused without a request.
    const uint64_t before = emulator_->log().last_sequence();
    EXPECT_EQ(irvos_set_illumination_mode(device_, "LOWBLINK"), IRVOS_ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(requests_since(*emulator_, before).empty());
    // A tracker that cannot list its modes: the failure is returned.
    emulator_->set_fault(2030, refuse_once());
    // A fresh list: the first one already holds names, so it could not show that the failed call
    // delivered none.
    Names none;
    EXPECT_EQ(irvos_enumerate_illumination_modes(device_, Names::keep, &none), IRVOS_ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(none.names.empty());
}

TEST_F(AdvancedFamily, LowBlinkTrackersSwitchTheirIlluminationThroughLowBlink) {
    TrackerEmulatorConfig config;
    // The serial is the only setting changed from the default configuration, and it is what makes
    // the device treat this tracker as a low-blink one.
    config.serial = "MRV24-000000007";
    start_device(config);
    // The same refusal that the ordinary tracker's enumeration returned as an error. Here the call
    // must still succeed and deliver the two fixed names.
    emulator_->set_fault(2030, refuse_once());
    Names modes;
    ASSERT_EQ(irvos_enumerate_illumination_modes(device_, Names::keep, &modes), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(modes.names, (std::vector<std::string>{"Default", "LOWBLINK"}));

    ASSERT_EQ(irvos_set_illumination_mode(device_, "LOWBLINK"), IRVOS_ERROR_NO_ERROR) << log_.all();
    char mode[IRVOS_ILLUMINATION_MODE_SIZE];
    // Filled with x, so the comparison below can pass only if the call writes the name and its
    // terminator itself.
    std::memset(mode, 'x', sizeof mode);
    ASSERT_EQ(irvos_get_illumination_mode(device_, mode), IRVOS_ERROR_NO_ERROR);
    EXPECT_STREQ(mode, "LOWBLINK");

    const uint64_t before = emulator_->log().last_sequence();
    ASSERT_EQ(irvos_set_illumination_mode(device_, "Default"), IRVOS_ERROR_NO_ERROR) << log_.all();
    const std::vector<LogEntry> low_blink = emulator_->log().requests(1930);
    ASSERT_FALSE(low_blink.empty());
    // Switching LOWBLINK on came earlier in the log. A sequence above the mark proves that this
    // last 1930 request belongs to the change to Default, and its single number, 0, turns low
    // blink off.
    EXPECT_GT(low_blink.back().sequence, before);
    EXPECT_EQ(low_blink.back().numbers, (std::vector<double>{0}));
    // Neither switch went out as a 2020 request; both took the low-blink path.
    EXPECT_EQ(emulator_->log().count(2020), 0u);
    // Filled again to wipe the longer LOWBLINK. The text "Default" takes 8 bytes with its
    // terminator, so index 8 is the first byte past it and must still be x.
    std::memset(mode, 'x', sizeof mode);
    ASSERT_EQ(irvos_get_illumination_mode(device_, mode), IRVOS_ERROR_NO_ERROR);
    EXPECT_STREQ(mode, "Default");
    EXPECT_EQ(mode[sizeof "Default"], 'x');  // only the name and its terminator are written
}

TEST_F(AdvancedFamily, AnIlluminationReceiverCannotReenter) {
    start_device();
    // The receiver is a lambda without captures, as a C function pointer requires, so the device
    // and the results travel through the user pointer.
    struct Reentry {
        irvos_device_t* device;
        std::vector<irvos_error_t> results;
    } reentry{device_, {}};
    ASSERT_EQ(irvos_enumerate_illumination_modes(
                  device_,
                  [](const char*, void* self) {
                      auto* r = static_cast<Reentry*>(self);
                      r->results.push_back(irvos_set_illumination_mode(r->device, "dark"));
                  },
                  &reentry),
              IRVOS_ERROR_NO_ERROR);
    // Without this check the loop below would pass even if the receiver had never run.
    ASSERT_FALSE(reentry.results.empty());
    for (const irvos_error_t result : reentry.results) EXPECT_EQ(result, IRVOS_ERROR_CALLBACK_IN_PROGRESS);
}

}  // namespace
}  // namespace irvos::testing
