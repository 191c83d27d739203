// The device core against the tracker emulator in this process: the restart at every
// connection, the streams on the system clock, the shared gaze stream, subscriptions across a
// lost connection, capabilities, states and notifications.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "src/api/irvos_advanced.h"
#include "src/api/tests/emulated_device.h"
#include "src/core/device.h"

namespace irvos::testing {
namespace {

using Ops = std::vector<std::string>;

// The requests of a connection: protocol version, device information, status, capabilities,
// stream list, display area; `streams` then; four time synchronisations.
Ops connection_requests(const Ops& streams) {
    Ops ops{"1000", "1420", "1490", "1350", "1200", "1430"};
    ops.insert(ops.end(), streams.begin(), streams.end());
    ops.insert(ops.end(), {"T", "T", "T", "T"});
    return ops;
}

class Device : public EmulatedDevice {};

TEST_F(Device, CreationAndReconnectionRestoreTheTrackerInOrder) {
    start_emulator();
    ASSERT_EQ(create_device(), IRVOS_ERROR_NO_ERROR) << log_.all();
    Ops expected = connection_requests({});
    expected.push_back("1330");  // the properties, read once at creation
    EXPECT_EQ(requests_since(*emulator_), expected);

    ASSERT_EQ(subscribe_gaze_point(device_, &recorded_), IRVOS_ERROR_NO_ERROR);
    const uint64_t before = emulator_->log().last_sequence();
    ASSERT_EQ(irvos_device_reconnect(device_), IRVOS_ERROR_NO_ERROR) << log_.all();
    EXPECT_EQ(requests_since(*emulator_, before), connection_requests({"1220"}));
}

TEST_F(Device, GazeAndPresenceArriveOnTheSystemClock) {
    TrackerEmulatorConfig config;
    config.clock_offset_us = -3'000'000;  // a tracker clock far from the host's
    start_emulator(config);
    ASSERT_EQ(create_device(), IRVOS_ERROR_NO_ERROR) << log_.all();
    ASSERT_EQ(subscribe_gaze_point(device_, &recorded_), IRVOS_ERROR_NO_ERROR);
    ASSERT_EQ(subscribe_gaze_origin(device_, &recorded_), IRVOS_ERROR_NO_ERROR);
    ASSERT_EQ(subscribe_eye_position(device_, &recorded_), IRVOS_ERROR_NO_ERROR);
    ASSERT_EQ(subscribe_presence(device_, &recorded_), IRVOS_ERROR_NO_ERROR);
    ASSERT_TRUE(drive_until(device_, [&] {
        return recorded_.count(&Recorded::gaze_points) >= 60 && recorded_.count(&Recorded::presence) >= 2;
    })) << log_.all();

    int64_t system_now = 0;
    ASSERT_EQ(irvos_system_clock(api_, &system_now), IRVOS_ERROR_NO_ERROR);
    const int64_t true_offset = system_now - emulator_->clock().now_us();
    EXPECT_LT(std::llabs(device_->clock_offset_us - true_offset), 1'000);

    std::lock_guard lock(recorded_.mutex);
    for (size_t i = 0; i < recorded_.gaze_points.size(); ++i) {
        // Stamped when the emulator built the row: before the callback, not long before.
        EXPECT_LE(recorded_.gaze_points[i].time_us, recorded_.arrival_us[i] + 1'000);
        EXPECT_GT(recorded_.gaze_points[i].time_us, recorded_.arrival_us[i] - 2'000'000);
        EXPECT_EQ(recorded_.gaze_points[i].validity, IRVOS_VALIDITY_VALID);
        EXPECT_EQ(recorded_.gaze_origins[i].time_us, recorded_.gaze_points[i].time_us);
        EXPECT_EQ(recorded_.eye_positions[i].time_us, recorded_.gaze_points[i].time_us);
    }
    // Every connection first reports an unknown presence; then the tracker's own status.
    EXPECT_EQ(recorded_.presence[0], IRVOS_USER_PRESENCE_STATUS_UNKNOWN);
    EXPECT_EQ(recorded_.presence[1], IRVOS_USER_PRESENCE_STATUS_PRESENT);
    EXPECT_LE(std::llabs(recorded_.presence_times[1] - system_now), 5'000'000);
}

TEST_F(Device, GazeDerivedStreamsShareOneTrackerSubscription) {
    start_emulator();
    ASSERT_EQ(create_device(), IRVOS_ERROR_NO_ERROR) << log_.all();
    ASSERT_EQ(subscribe_gaze_point(device_, &recorded_), IRVOS_ERROR_NO_ERROR);
    ASSERT_EQ(subscribe_gaze_origin(device_, &recorded_), IRVOS_ERROR_NO_ERROR);
    ASSERT_EQ(subscribe_eye_position(device_, &recorded_), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(emulator_->log().count(1220), 1u);
    EXPECT_EQ(irvos_gaze_point_unsubscribe(device_), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(irvos_gaze_origin_unsubscribe(device_), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(emulator_->log().count(1230), 0u);
    EXPECT_EQ(irvos_eye_position_normalized_unsubscribe(device_), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(emulator_->log().count(1230), 1u);
    EXPECT_EQ(irvos_eye_position_normalized_unsubscribe(device_), IRVOS_ERROR_NOT_SUBSCRIBED);
    EXPECT_EQ(emulator_->log().count(1230), 1u);
}

// 300 gaze rows reach the ring with nobody delivering in between: the ring keeps the newest
// 255. The rows come before the answer of one request, which reads them into the ring itself;
// the tracker is paused otherwise, and each row's left gaze point is the number of its script
// sample, so which rows were kept does not depend on timing.
TEST_F(Device, AFullGazeRingKeepsTheNewest255Samples) {
    constexpr int kRows = 300;
    TrackerEmulatorConfig config;
    config.state.paused = true;
    for (int i = 0; i < kRows; ++i) {
        const float x = static_cast<float>(i) / 1000.0F;
        config.gaze_script.push_back(GazeSample{.left = {x, 0.5F, 0}, .right = {x, 0.5F, 0}});
    }
    start_emulator(config);
    ASSERT_EQ(create_device(), IRVOS_ERROR_NO_ERROR) << log_.all();
    std::vector<float> delivered;
    ASSERT_EQ(irvos_gaze_data_subscribe(
                  device_,
                  [](const irvos_gaze_data_t* data, void* out) {
                      static_cast<std::vector<float>*>(out)->push_back(data->left.gaze_point_on_display_normalized_xy[0]);
                  },
                  &delivered),
              IRVOS_ERROR_NO_ERROR);
    emulator_->set_fault(1420, {.streams_before = kRows, .times = 1});
    irvos_device_info_t info{};
    ASSERT_EQ(irvos_get_device_info(device_, &info), IRVOS_ERROR_NO_ERROR) << log_.all();
    ASSERT_EQ(irvos_device_process_callbacks(device_), IRVOS_ERROR_NO_ERROR) << log_.all();
    ASSERT_EQ(delivered.size(), 255u);
    for (size_t i = 0; i < delivered.size(); ++i) {
        EXPECT_EQ(delivered[i], static_cast<float>(kRows - 255 + static_cast<int>(i)) / 1000.0F) << "sample " << i;
    }
}

// A tracker that answers the subscription and sends its first rows at once, in one write, while
// the application's loop runs on a thread of its own. No wait of the loop may sleep through rows
// that were already there: a wait that timed out and was then followed by rows stamped well
// before its end (rows come every 5 ms) slept through them. (A wait that times out because the
// emulator itself was held up by a loaded machine is followed by fresh rows only.)
TEST_F(Device, NoWaitSleepsThroughTheRowsThatFollowASubscription) {
    TrackerEmulatorConfig config;
    config.state.output_frequency_hz = 200.0f;
    start_emulator(config);
    ASSERT_EQ(create_device(), IRVOS_ERROR_NO_ERROR) << log_.all();
    struct Rows {
        std::mutex mutex;
        std::vector<int64_t> tracker_us;
        size_t count() {
            std::lock_guard lock(mutex);
            return tracker_us.size();
        }
    } rows;
    const auto keep = [](const irvos_gaze_data_t* data, void* self) {
        auto* r = static_cast<Rows*>(self);
        std::lock_guard lock(r->mutex);
        r->tracker_us.push_back(data->timestamp_tracker_us);
    };
    constexpr int64_t kMarginUs = 20'000;
    std::atomic<bool> stop{false};
    std::atomic<int> slept_through{0};
    std::thread loop([&] {
        irvos_device_t* device = device_;
        while (!stop.load()) {
            const bool timed_out = irvos_wait_for_callbacks(nullptr, 1, &device) == IRVOS_ERROR_TIMED_OUT;
            const int64_t wait_end = emulator_->clock().now_us();
            const size_t before = rows.count();
            irvos_device_process_callbacks(device);
            if (!timed_out) continue;
            std::lock_guard lock(rows.mutex);
            for (size_t i = before; i < rows.tracker_us.size(); ++i) {
                if (rows.tracker_us[i] < wait_end - kMarginUs) ++slept_through;
            }
        }
    });
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        emulator_->set_fault(1220, {.streams_after = 9, .times = 1});
        const size_t delivered = rows.count();
        ASSERT_EQ(irvos_gaze_data_subscribe(device_, keep, &rows), IRVOS_ERROR_NO_ERROR) << log_.all();
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (rows.count() < delivered + 30 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_GE(rows.count(), delivered + 30);
        ASSERT_EQ(irvos_gaze_data_unsubscribe(device_), IRVOS_ERROR_NO_ERROR) << log_.all();
    }
    stop = true;
    loop.join();
    EXPECT_EQ(slept_through.load(), 0);
}

// A tracker whose time-synchronisation channel never answers costs one attempt (its three
// sends) at the connection, and no more at the waits that follow within the period.
TEST_F(Device, ASilentTimeSyncChannelIsTriedOncePerPeriod) {
    start_emulator();
    emulator_->set_timesync_fault(TimesyncFault::kSilent);
    const auto sends = [&] {
        const Ops ops = requests_since(*emulator_);
        return std::count(ops.begin(), ops.end(), "T");
    };
    ASSERT_EQ(create_device(), IRVOS_ERROR_NO_ERROR) << log_.all();
    EXPECT_EQ(sends(), 3);
    irvos_device_t* device = device_;
    for (int wait = 0; wait < 3; ++wait) irvos_wait_for_callbacks(nullptr, 1, &device);
    EXPECT_EQ(sends(), 3);
}

// A reconnect may decide the source of user presence or of the sync port anew: here the tracker
// stops listing its own stream, so the source becomes the gaze stream. Unsubscribing stops the
// tracker stream that the subscription started, and leaves the gaze stream that the gaze point
// still needs (and its user count) alone.
TEST_F(Device, UnsubscribingStopsTheSourceTheSubscriptionStarted) {
    struct Case {
        const char* name;
        uint32_t xds;
        std::function<irvos_error_t()> subscribe;
        irvos_error_t (*unsubscribe)(irvos_device_t*);
    };
    const Case cases[] = {
        {"user presence", 1284, [&] { return subscribe_presence(device_, &recorded_); },
         irvos_user_presence_unsubscribe},
        {"sync port", 1287,
         [&] {
             return irvos_digital_syncport_subscribe(device_, [](uint32_t, int64_t, int64_t, void*) {}, nullptr);
         },
         irvos_digital_syncport_unsubscribe},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        destroy_device();
        TrackerEmulatorConfig config;
        config.serial = "MRV21-000000001";  // a model whose sync port may come from gaze
        config.generation = "MRA1";         // a generation whose presence may come from gaze
        start_emulator(config);
        ASSERT_EQ(create_device(), IRVOS_ERROR_NO_ERROR) << log_.all();
        ASSERT_EQ(c.subscribe(), IRVOS_ERROR_NO_ERROR) << log_.all();
        ASSERT_EQ(subscribe_gaze_point(device_, &recorded_), IRVOS_ERROR_NO_ERROR);
        ASSERT_EQ(emulator_->subscribers(c.xds), 1u);
        emulator_->update_state([&](TrackerState& state) { std::erase(state.offered_streams, c.xds); });
        ASSERT_EQ(irvos_device_reconnect(device_), IRVOS_ERROR_NO_ERROR) << log_.all();

        const uint64_t before = emulator_->log().last_sequence();
        EXPECT_EQ(c.unsubscribe(device_), IRVOS_ERROR_NO_ERROR) << log_.all();
        const auto stopped = emulator_->log().requests(1230);
        ASSERT_FALSE(stopped.empty());
        EXPECT_GT(stopped.back().sequence, before);
        EXPECT_EQ(stopped.back().numbers, std::vector<double>{double(c.xds)});
        EXPECT_EQ(emulator_->subscribers(1280), 1u);
        EXPECT_EQ(device_->gaze_users, 1);
        EXPECT_EQ(irvos_gaze_point_unsubscribe(device_), IRVOS_ERROR_NO_ERROR);
        EXPECT_EQ(emulator_->subscribers(1280), 0u);
    }
}

// At a reconnect the tracker refuses one stream (too many subscribers): that subscription ends
// as a refused subscription does, logged, and the connection and the other streams go on.
TEST_F(Device, AStreamRefusedAtAReconnectEndsOnlyItsSubscription) {
    start_emulator();
    ASSERT_EQ(create_device(), IRVOS_ERROR_NO_ERROR) << log_.all();
    ASSERT_EQ(subscribe_presence(device_, &recorded_), IRVOS_ERROR_NO_ERROR);  // the tracker's stream
    ASSERT_EQ(subscribe_gaze_point(device_, &recorded_), IRVOS_ERROR_NO_ERROR);
    // The presence stream is started again first.
    emulator_->set_fault(1220, {.status = 0x20000516u, .times = 1});
    ASSERT_EQ(irvos_device_reconnect(device_), IRVOS_ERROR_NO_ERROR) << log_.all();
    EXPECT_NE(log_.all().find("error \"IRVOS_ERROR_TOO_MANY_SUBSCRIBERS\" (00000011) in function \"restart_streams\""),
              std::string::npos)
        << log_.all();
    EXPECT_EQ(irvos_user_presence_unsubscribe(device_), IRVOS_ERROR_NOT_SUBSCRIBED);
    const size_t delivered = recorded_.count(&Recorded::gaze_points);
    EXPECT_TRUE(drive_until(device_, [&] { return recorded_.count(&Recorded::gaze_points) >= delivered + 5; }))
        << log_.all();
    EXPECT_EQ(subscribe_presence(device_, &recorded_), IRVOS_ERROR_NO_ERROR);
}

// The refused stream is the shared gaze stream: every subscription it fed ends, the user count
// with them, and the next gaze subscription starts the stream afresh.
TEST_F(Device, AGazeStreamRefusedAtAReconnectEndsEveryGazeSubscription) {
    start_emulator();
    ASSERT_EQ(create_device(), IRVOS_ERROR_NO_ERROR) << log_.all();
    ASSERT_EQ(subscribe_gaze_point(device_, &recorded_), IRVOS_ERROR_NO_ERROR);
    ASSERT_EQ(subscribe_gaze_origin(device_, &recorded_), IRVOS_ERROR_NO_ERROR);
    emulator_->set_fault(1220, {.status = 0x20000516u, .times = 1});
    ASSERT_EQ(irvos_device_reconnect(device_), IRVOS_ERROR_NO_ERROR) << log_.all();
    EXPECT_EQ(device_->gaze_users, 0);
    EXPECT_EQ(irvos_gaze_point_unsubscribe(device_), IRVOS_ERROR_NOT_SUBSCRIBED);
    EXPECT_EQ(irvos_gaze_origin_unsubscribe(device_), IRVOS_ERROR_NOT_SUBSCRIBED);
    const size_t starts = emulator_->log().count(1220);
    ASSERT_EQ(subscribe_gaze_point(device_, &recorded_), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(emulator_->log().count(1220), starts + 1);
    const size_t delivered = recorded_.count(&Recorded::gaze_points);
    EXPECT_TRUE(drive_until(device_, [&] { return recorded_.count(&Recorded::gaze_points) >= delivered + 5; }))
        << log_.all();
}

TEST_F(Device, ARefusedGazeStreamLeavesNoSubscriptionAndNoUser) {
    start_emulator();
    ASSERT_EQ(create_device(), IRVOS_ERROR_NO_ERROR) << log_.all();
    OperationFault refuse;
    refuse.status = 0x20000504;  // unknown stream
    refuse.times = 1;
    emulator_->set_fault(1220, refuse);
    EXPECT_EQ(subscribe_gaze_point(device_, &recorded_), IRVOS_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(device_->gaze_users, 0);
    // The next first subscription starts the stream again.
    ASSERT_EQ(subscribe_gaze_origin(device_, &recorded_), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(emulator_->log().count(1220), 2u);
    EXPECT_TRUE(drive_until(device_, [&] { return recorded_.count(&Recorded::gaze_origins) >= 5; })) << log_.all();
}

TEST_F(Device, ASubscriptionMadeWhileDisconnectedDeliversAfterTheReconnect) {
    start_emulator();
    ASSERT_EQ(create_device(), IRVOS_ERROR_NO_ERROR) << log_.all();
    emulator_->vanish();
    emulator_->unplug();
    EXPECT_EQ(subscribe_gaze_point(device_, &recorded_), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(irvos_device_reconnect(device_), IRVOS_ERROR_CONNECTION_FAILED);
    emulator_->come_back();
    ASSERT_EQ(irvos_device_reconnect(device_), IRVOS_ERROR_NO_ERROR) << log_.all();
    EXPECT_TRUE(drive_until(device_, [&] { return recorded_.count(&Recorded::gaze_points) >= 10; })) << log_.all();
}

// A lost connection fails every pass until the device reconnects: only the first pass logs it (the
// device core's line and the entry point's), and the next loss is logged again.
TEST_F(Device, ALostConnectionIsLoggedOncePerLoss) {
    start_emulator();
    ASSERT_EQ(create_device(), IRVOS_ERROR_NO_ERROR) << log_.all();
    ASSERT_EQ(subscribe_gaze_point(device_, &recorded_), IRVOS_ERROR_NO_ERROR);
    const auto loss_lines = [&] {
        const std::string text = log_.all();
        size_t count = 0;
        for (size_t at = text.find("process_callbacks\""); at != std::string::npos;
             at = text.find("process_callbacks\"", at + 1)) {
            ++count;
        }
        return count;
    };
    for (size_t loss = 1; loss <= 2; ++loss) {
        SCOPED_TRACE(loss);
        ASSERT_TRUE(drive_until(device_, [&] { return recorded_.count(&Recorded::gaze_points) >= 3 * loss; }))
            << log_.all();
        emulator_->refuse_connections();
        emulator_->unplug();
        std::vector<irvos_error_t> results;
        ASSERT_TRUE(drive_until(device_, [&] {
            return std::count(results.begin(), results.end(), IRVOS_ERROR_CONNECTION_FAILED) >= 20;
        }, &results)) << log_.all();
        EXPECT_EQ(loss_lines(), 2 * loss) << log_.all();
        emulator_->come_back();
        ASSERT_EQ(irvos_device_reconnect(device_), IRVOS_ERROR_NO_ERROR) << log_.all();
    }
}

TEST_F(Device, CapabilitiesAreAskedOncePerConnection) {
    start_emulator();
    ASSERT_EQ(create_device(), IRVOS_ERROR_NO_ERROR) << log_.all();
    irvos_supported_t answer = 0;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(irvos_capability_supported(device_, IRVOS_CAPABILITY_DISPLAY_AREA_WRITABLE, &answer),
                  IRVOS_ERROR_NO_ERROR);
        EXPECT_EQ(answer, 1);
    }
    EXPECT_EQ(emulator_->log().count(1460), 1u);
    ASSERT_EQ(irvos_device_reconnect(device_), IRVOS_ERROR_NO_ERROR);
    ASSERT_EQ(irvos_capability_supported(device_, IRVOS_CAPABILITY_DISPLAY_AREA_WRITABLE, &answer),
              IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(emulator_->log().count(1460), 2u);

    EXPECT_EQ(irvos_capability_supported(device_, IRVOS_CAPABILITY_PERSISTENT_FILE, &answer), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(irvos_capability_supported(device_, IRVOS_CAPABILITY_CALIBRATION_PER_EYE, &answer),
              IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(answer, 1);
}

TEST_F(Device, AnUnansweredCapabilityQuestionIsAskedAgain) {
    start_emulator();
    ASSERT_EQ(create_device(), IRVOS_ERROR_NO_ERROR) << log_.all();
    OperationFault silent;
    silent.no_answer = true;
    silent.times = 1;
    emulator_->set_fault(1460, silent);
    irvos_supported_t answer = 0;
    EXPECT_EQ(irvos_capability_supported(device_, IRVOS_CAPABILITY_DISPLAY_AREA_WRITABLE, &answer),
              IRVOS_ERROR_CONNECTION_FAILED);
    EXPECT_EQ(irvos_capability_supported(device_, IRVOS_CAPABILITY_DISPLAY_AREA_WRITABLE, &answer),
              IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(emulator_->log().count(1460), 2u);
}

TEST_F(Device, InformationTrackBoxAndStatesComeFromTheTracker) {
    start_emulator();
    ASSERT_EQ(create_device(), IRVOS_ERROR_NO_ERROR) << log_.all();
    irvos_device_info_t info{};
    ASSERT_EQ(irvos_get_device_info(device_, &info), IRVOS_ERROR_NO_ERROR);
    EXPECT_STREQ(info.serial_number, "MRV40-000000001");
    EXPECT_STREQ(info.generation, "MRV4");
    EXPECT_STREQ(info.firmware_version, "2.3.0");
    irvos_track_box_t box{};
    ASSERT_EQ(irvos_get_track_box(device_, &box), IRVOS_ERROR_NO_ERROR);
    EXPECT_FLOAT_EQ(box.corners[0][0], -150.0f);
    EXPECT_FLOAT_EQ(box.corners[7][2], 750.0f);

    int32_t flag = -1;
    EXPECT_EQ(irvos_get_state_bool(device_, IRVOS_STATE_KEY_0, &flag), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(irvos_get_state_bool(device_, IRVOS_STATE_STREAMS_ACTIVE, &flag), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(flag, 1);
    char text[IRVOS_STATE_STRING_SIZE];
    EXPECT_EQ(irvos_get_state_string(device_, IRVOS_STATE_TEXT_KEY_5, text), IRVOS_ERROR_NO_ERROR);
    EXPECT_STREQ(text, "ok");
    uint32_t number = 99;
    EXPECT_EQ(irvos_get_state_uint32(device_, IRVOS_STATE_NUMBER_KEY_7, &number), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(number, 0u);

    // A notification changes the cached value.
    emulator_->notify(3110, 1u);
    ASSERT_TRUE(drive_until(device_, [&] {
        int32_t paused = 0;
        return irvos_get_state_bool(device_, IRVOS_STATE_PAUSED, &paused) == IRVOS_ERROR_NO_ERROR && paused == 1;
    })) << log_.all();
}

TEST_F(Device, NotificationsArriveConvertedAndMoveTheDisplay) {
    start_emulator();
    ASSERT_EQ(create_device(), IRVOS_ERROR_NO_ERROR) << log_.all();
    ASSERT_EQ(subscribe_notifications(device_, &recorded_), IRVOS_ERROR_NO_ERROR);
    const DisplayArea moved{{-200, 400, 0}, {200, 400, 0}, {-200, 100, 0}};
    emulator_->notify(1450, moved);
    ASSERT_TRUE(drive_until(device_, [&] { return recorded_.count(&Recorded::notifications) >= 1; })) << log_.all();
    std::lock_guard lock(recorded_.mutex);
    const irvos_notification_t& n = recorded_.notifications[0];
    EXPECT_EQ(n.type, IRVOS_NOTIFICATION_TYPE_DISPLAY_AREA_CHANGED);
    EXPECT_EQ(n.value_type, IRVOS_NOTIFICATION_VALUE_TYPE_DISPLAY_AREA);
    EXPECT_FLOAT_EQ(n.value.display_area.top_left_mm_xyz[1], 400.0f);
    EXPECT_FLOAT_EQ(n.value.display_area.bottom_left_mm_xyz[1], 100.0f);
    EXPECT_FLOAT_EQ(device_->view_matrix[1][3], -250.0f);
}

TEST_F(Device, ACallbackThatCallsInGetsCallbackInProgress) {
    start_emulator();
    ASSERT_EQ(create_device(), IRVOS_ERROR_NO_ERROR) << log_.all();
    struct Inside {
        irvos_device_t* device;
        std::vector<irvos_error_t> results;
    } inside{device_, {}};
    ASSERT_EQ(irvos_gaze_point_subscribe(
                  device_,
                  [](const irvos_gaze_point_t*, void* user_data) {
                      auto* self = static_cast<Inside*>(user_data);
                      irvos_supported_t supported = 0;
                      self->results.push_back(irvos_gaze_point_unsubscribe(self->device));
                      self->results.push_back(irvos_capability_supported(
                          self->device, IRVOS_CAPABILITY_CALIBRATION_2D, &supported));
                  },
                  &inside),
              IRVOS_ERROR_NO_ERROR);
    ASSERT_TRUE(drive_until(device_, [&] { return !inside.results.empty(); })) << log_.all();
    // Every call from every callback of the delivery was refused.
    for (const irvos_error_t result : inside.results) EXPECT_EQ(result, IRVOS_ERROR_CALLBACK_IN_PROGRESS);
    EXPECT_EQ(irvos_gaze_point_unsubscribe(device_), IRVOS_ERROR_NO_ERROR);
}

TEST_F(Device, RowsTheTrackerLayerRefusesDoNotStopTheStream) {
    start_emulator();
    ASSERT_EQ(create_device(), IRVOS_ERROR_NO_ERROR) << log_.all();
    ASSERT_EQ(subscribe_gaze_point(device_, &recorded_), IRVOS_ERROR_NO_ERROR);
    for (const NegativeRow row : {NegativeRow::kStream1283, NegativeRow::kWrongColumnType,
                                  NegativeRow::kTooManyColumns, NegativeRow::kZeroSizedImage}) {
        emulator_->send_negative_row(row);
    }
    std::vector<irvos_error_t> results;
    const size_t before = recorded_.count(&Recorded::gaze_points);
    EXPECT_TRUE(drive_until(device_, [&] { return recorded_.count(&Recorded::gaze_points) >= before + 20; }, &results))
        << log_.all();
    for (const irvos_error_t result : results) {
        EXPECT_TRUE(result == IRVOS_ERROR_NO_ERROR || result == IRVOS_ERROR_INTERNAL) << result;
    }
}

TEST_F(Device, PropertiesTheTrackerDoesNotKnowDoNotStopTheCreation) {
    start_emulator();
    OperationFault unknown;
    unknown.status = 0x20000500;  // unknown operation
    emulator_->set_fault(1330, unknown);
    EXPECT_EQ(create_device(), IRVOS_ERROR_NO_ERROR) << log_.all();
    EXPECT_FALSE(device_->properties_valid);
}

TEST_F(Device, ATrackerListingMoreThanTenStreamsCannotBeOpened) {
    TrackerEmulatorConfig ten;
    ten.state.offered_streams = {1280, 1281, 1282, 1283, 1284, 1285, 1286, 1287, 1290, 6000};
    start_emulator(ten);
    ASSERT_EQ(create_device(), IRVOS_ERROR_NO_ERROR) << log_.all();
    destroy_device();
    emulator_->update_state([](TrackerState& state) { state.offered_streams.push_back(1280); });
    EXPECT_EQ(create_device(), IRVOS_ERROR_INTERNAL);
    EXPECT_EQ(device_, nullptr);
}

TEST_F(Device, UrlsOfEveryLengthUpTo255) {
    start_emulator();
    const irvos_custom_log_t sink = log_.sink();
    ASSERT_EQ(irvos_api_create(&api_, nullptr, &sink), IRVOS_ERROR_NO_ERROR);
    irvos_device_t* device = nullptr;
    EXPECT_EQ(irvos_device_create(api_, "", &device), IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_device_create(api_, ("irvos-itp://" + std::string(244, 'x')).c_str(), &device),
              IRVOS_ERROR_INVALID_PARAMETER);
    // 255 characters are taken (and fail only at the connection).
    EXPECT_EQ(irvos_device_create(api_, ("irvos-itp://" + std::string(243, 'x')).c_str(), &device),
              IRVOS_ERROR_CONNECTION_FAILED);
    EXPECT_EQ(device, nullptr);
}

}  // namespace
}  // namespace irvos::testing
