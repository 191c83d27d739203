// Trackers that go away for a while and come back, or answer only in part, through the built
// module. Outages are the emulator's: it refuses connections (its socket stays) and drops the
// ones it has.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "modules/discovery/tests/run_dir.h"
#include "testing/tracker_emulator/tracker_emulator.h"
#include "vys/src/platform_module_morv/tests/loaded_module.h"

namespace irvos::platmod::testing {
namespace {

using irvos::testing::TrackerEmulator;
using irvos::testing::TrackerEmulatorConfig;
using namespace std::chrono_literals;


std::unique_ptr<TrackerEmulator> started(const std::string& serial) {
    TrackerEmulatorConfig config;
    config.serial = serial;
    auto emulator = std::make_unique<TrackerEmulator>(std::move(config));
    std::string error;
    EXPECT_TRUE(emulator->start(&error)) << error;
    return emulator;
}

// The tracker goes away: new connections are refused, the open ones dropped.
void go_away(TrackerEmulator& emulator) {
    emulator.refuse_connections();
    emulator.unplug();
}

// Samples of one subscriber, counted.
struct Counts {
    std::atomic<size_t> gaze{0};
    std::atomic<size_t> presence{0};
    std::atomic<size_t> poses{0};
    static void on_gaze(const platmod_gaze_point_t*, void* self) { ++static_cast<Counts*>(self)->gaze; }
    static void on_presence(uint32_t, int64_t, void* self) { ++static_cast<Counts*>(self)->presence; }
    static void on_pose(const platmod_head_pose_t*, void* self) { ++static_cast<Counts*>(self)->poses; }
};

bool has_line_containing(const Engine& engine, const std::string& text) {
    for (const std::string& line : engine.lines()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

class ModuleRecovery : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(subject.library.loaded()) << subject.library.error(); }

    const PlatmodApi& api() const { return subject.api(); }
    Engine& engine() { return subject.engine; }

    irvos::testing::TempRunDir run_dir;
    ModuleUnderTest subject;
};

// Every stream is stopped while the tracker is away: the stop is the engine's last word on it,
// so the reconnection starts none of them, the old subscribers hear nothing more, and a new
// subscriber of each stream is taken.
TEST_F(ModuleRecovery, AStreamStoppedWhileTheTrackerIsAwayStaysStoppedAndCanBeStartedAgain) {
    const auto emulator = started("MRV40-000000031");
    const std::string url = emulator->itp_url();
    ASSERT_EQ(subject.create(), PLATMOD_ERROR_NO_ERROR);
    platmod_device_t* device = subject.device_of(url);
    ASSERT_NE(device, nullptr);
    Counts first;
    ASSERT_EQ(api().gaze_point_subscribe(device, Counts::on_gaze, &first), PLATMOD_ERROR_NO_ERROR);
    ASSERT_EQ(api().user_presence_subscribe(device, Counts::on_presence, &first), PLATMOD_ERROR_NO_ERROR);
    ASSERT_EQ(api().head_pose_subscribe(device, Counts::on_pose, &first), PLATMOD_ERROR_NO_ERROR);
    ASSERT_TRUE(engine().wait_until([&] { return first.gaze >= 5 && first.presence >= 5 && first.poses >= 2; }))
        << engine().all_lines();

    go_away(*emulator);
    ASSERT_TRUE(engine().wait_until(
        [&] { return has_line_containing(engine(), "Failed to reconnect to device " + url + " ("); }))
        << engine().all_lines();
    // Nothing to tell the tracker, and the subscriptions are over all the same.
    EXPECT_EQ(api().head_pose_unsubscribe(device), PLATMOD_ERROR_NO_ERROR) << engine().all_lines();
    EXPECT_EQ(api().gaze_point_unsubscribe(device), PLATMOD_ERROR_NO_ERROR);
    EXPECT_EQ(api().user_presence_unsubscribe(device), PLATMOD_ERROR_NO_ERROR);
    EXPECT_EQ(api().head_pose_unsubscribe(device), PLATMOD_ERROR_NOT_SUBSCRIBED);
    const size_t gaze_heard = first.gaze;
    const size_t presence_heard = first.presence;
    const size_t poses_heard = first.poses;

    emulator->come_back();
    ASSERT_TRUE(subject.wait_for_change(url, PLATMOD_DEVICE_CHANGED)) << engine().all_lines();
    for (const uint32_t stream : {1280u, 1281u, 1284u}) {
        SCOPED_TRACE(stream);
        EXPECT_EQ(emulator->subscribers(stream), 0u) << "started again for nobody";
    }
    Counts second;
    EXPECT_EQ(api().head_pose_subscribe(device, Counts::on_pose, &second), PLATMOD_ERROR_NO_ERROR)
        << engine().all_lines();
    EXPECT_EQ(api().gaze_point_subscribe(device, Counts::on_gaze, &second), PLATMOD_ERROR_NO_ERROR);
    EXPECT_EQ(api().user_presence_subscribe(device, Counts::on_presence, &second), PLATMOD_ERROR_NO_ERROR);
    ASSERT_TRUE(engine().wait_until([&] { return second.gaze >= 10 && second.presence >= 10 && second.poses >= 3; }))
        << engine().all_lines();
    EXPECT_EQ(first.gaze, gaze_heard);
    EXPECT_EQ(first.presence, presence_heard);
    EXPECT_EQ(first.poses, poses_heard);
    EXPECT_EQ(api().head_pose_unsubscribe(device), PLATMOD_ERROR_NO_ERROR);
    EXPECT_EQ(emulator->subscribers(1281), 0u);
}

// The stop comes while the new connection is being set up, after the module has decided which
// streams to start on it: the stream it started for the gone subscriber is stopped before the
// connection is reported.
TEST_F(ModuleRecovery, AStreamStoppedWhileItsTrackerReconnectsIsStoppedOnTheNewConnection) {
    const auto emulator = started("MRV40-000000033");
    const std::string url = emulator->itp_url();
    ASSERT_EQ(subject.create(), PLATMOD_ERROR_NO_ERROR);
    platmod_device_t* device = subject.device_of(url);
    ASSERT_NE(device, nullptr);
    Counts counts;
    ASSERT_EQ(api().gaze_point_subscribe(device, Counts::on_gaze, &counts), PLATMOD_ERROR_NO_ERROR);
    ASSERT_EQ(api().head_pose_subscribe(device, Counts::on_pose, &counts), PLATMOD_ERROR_NO_ERROR);
    ASSERT_EQ(emulator->subscribers(1281), 1u);

    go_away(*emulator);
    ASSERT_TRUE(engine().wait_until(
        [&] { return has_line_containing(engine(), "Failed to reconnect to device " + url + " ("); }))
        << engine().all_lines();
    // The new connection's first stream start (gaze) is answered late; the image stream's start
    // follows it.
    irvos::testing::OperationFault late;
    late.delay = 1500ms;
    late.times = 1;
    emulator->set_fault(1220, late);
    const uint64_t before = emulator->log().last_sequence();
    emulator->come_back();
    ASSERT_TRUE(emulator->log().wait_for_request(1220, 30s, before).has_value()) << engine().all_lines();
    EXPECT_EQ(api().head_pose_unsubscribe(device), PLATMOD_ERROR_NO_ERROR) << engine().all_lines();

    ASSERT_TRUE(subject.wait_for_change(url, PLATMOD_DEVICE_CHANGED)) << engine().all_lines();
    EXPECT_EQ(emulator->subscribers(1281), 0u) << engine().all_lines();
    EXPECT_EQ(emulator->subscribers(1280), 1u);
    const size_t gaze_before = counts.gaze;
    const size_t poses_heard = counts.poses;
    ASSERT_TRUE(engine().wait_until([&] { return counts.gaze >= gaze_before + 10; })) << engine().all_lines();
    EXPECT_EQ(counts.poses, poses_heard);
}

}  // namespace
}  // namespace irvos::platmod::testing
