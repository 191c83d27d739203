// The device manager with the signed fake module in a test's own platform_modules folder: the
// device table and its queries, the device event ring, stream subscriptions with the first and
// last subscriber rules, the sample rings and the device-list replay.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/fake_platform_module/module_folder.h"
#include "vys/src/devmgr/device_manager.h"
#include "vys/src/devmgr/tests/subscribers.h"
#include "vys/src/engine_log/tests/recording_log.h"

namespace irvos::vys {
namespace {

using irvos::testing::FakeModuleControl;
using irvos::testing::ModuleFolder;
using testing::eventually;
using testing::Gate;
using testing::line;
using testing::Recorder;
using testing::RecordingLog;

// Drives the device manager through its public calls against a controllable module, and checks
// what its queries, subscribers and log show. A report goes from the fake into the manager's event
// ring; the processing thread applies it to the device table and announces it to the recorder,
// while samples pass through the rings of their device's record. Because that thread runs on its
// own time, tests poll with eventually() before they check, or hold the thread at a gate when
// entries must pile up in a ring. The fixture installs the fake before a manager exists and opens
// the gate before the manager is destroyed.
constexpr const char* kFake = "libplatmod_fake.so";
// These names are part of the expected log lines, together with the function name, so moving a
// logging function to another source file makes the matching expectations fail.
constexpr const char* kRecords = "device_records.cpp";
constexpr const char* kStreams = "device_subscriptions.cpp";
constexpr const char* kManager = "device_manager.cpp";
constexpr const char* kLists = "device_list_subscriptions.cpp";
const std::string kA = "irvos-itp://IRVOS-A";
const std::string kB = "irvos-itp://IRVOS-B";
// No test reports this device as added. It has no record and is not replayed to new subscribers,
// but a change for it is still announced, and that is enough to reach the gate.
const std::string kGateUrl = "irvos-itp://IRVOS-GATE";

class DeviceManager : public ::testing::Test {
protected:
    // The manager is not created here, so that a test can first script the fake, for example with
    // a device reported during module creation. The module must be in the folder before the
    // control binds to it.
    void SetUp() override {
        folder.install(FAKE_PLATMOD_PATH);
        fake = std::make_unique<FakeModuleControl>(folder / kFake);
        ASSERT_TRUE(fake->bound()) << fake->error();
        path_ = folder.path().string();
    }
    // The gate opens first: a processing thread held inside the gate's callback cannot get back to
    // its look at the exit event. Tests that created no manager pass null to devmgr_destroy here.
    void TearDown() override {
        gate.open();
        devmgr_destroy(devmgr);
    }

    // Hands over path_.c_str(), a pointer the manager keeps as the caller's, so path_ has to stay
    // unchanged until TearDown has destroyed the manager.
    void create() { ASSERT_TRUE(devmgr_create(&devmgr, 1, log.log(), path_.c_str())) << log.all(); }

    // Only gets the change queued. The table follows in a later pass of the processing thread, so
    // a caller must wait for an effect before checking it. The default readiness is one at which
    // waiting streams are started.
    void report(platmod_device_change_kind_t kind, const std::string& url, int64_t timestamp_us = 0,
                platmod_device_readiness_t readiness = PLATMOD_DEVICE_READINESS_READY) {
        const platmod_device_change_t change = FakeModuleControl::change(kind, url, readiness, timestamp_us);
        fake->report(&change);
    }
    // Reports the device added and waits until the manager has it.
    void add(const std::string& url) {
        report(PLATMOD_DEVICE_ADDED, url);
        // The record is visible before the pass announces the change, because apply() runs before
        // announce(). A test that needs the announcement or a restarted stream has to wait for
        // that separately. A failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(eventually([&] { return devmgr_device_exists(devmgr, url.c_str()); })) << log.all();
    }
    // Waits for the device to count as not connected. Its record stays in the table, which is why
    // a later add() of the same url takes the reconnect path and not the one for a new device.
    void remove(const std::string& url) {
        report(PLATMOD_DEVICE_REMOVED, url);
        ASSERT_TRUE(eventually([&] { return !devmgr_device_exists(devmgr, url.c_str()); })) << log.all();
    }
    // Holds the processing thread inside its next pass until gate.open().
    void hold_a_pass() {
        ASSERT_TRUE(devmgr_device_list_changes_subscribe(devmgr, &Gate::callback, &gate, 0));
        gate.arm();
        report(PLATMOD_DEVICE_CHANGED, kGateUrl);
        // Once the gate is entered, the running pass has already emptied the event ring. Changes
        // reported from here on start with an empty ring and wait for the next pass, whereas
        // samples are still delivered by the held pass, which hands out device data after its
        // announcements.
        ASSERT_TRUE(gate.wait_entered());
    }
    // In these counts subscribed is the present state, while subscribes and unsubscribes add up
    // over the whole test. A start that the fake was told to refuse does not raise subscribes.
    fake_platmod_stream_counts_t counts(const std::string& url, platmod_stream_t stream) const {
        return fake->counts(url.c_str(), stream);
    }
    void gaze(const std::string& url, int64_t timestamp_us, uint32_t validity = 1) {
        // The fake answers 1 when the stream has a module subscription to deliver to and 0 when it
        // has none, so this helper also fails a test whose stream is not running.
        const platmod_gaze_point_t point{timestamp_us, validity, {0.25f, 0.75f}};
        ASSERT_EQ(fake->gaze(url.c_str(), &point), 1);
    }
    std::vector<std::string> connected() {
        std::vector<std::string> urls;
        devmgr_enumerate_devices(
            devmgr,
            [](const char* url, int64_t, uint32_t, uint32_t, void* context, uint64_t) {
                static_cast<std::vector<std::string>*>(context)->push_back(url);
            },
            &urls, 0);
        return urls;
    }

    // Members are destroyed in reverse order, so the control of the fake goes before the folder
    // that holds its library. The log, recorder and gate are used by the manager's thread and
    // outlive it, since TearDown destroys the manager before any member goes.
    ModuleFolder folder;
    std::unique_ptr<FakeModuleControl> fake;
    RecordingLog log;
    Recorder recorder;
    Gate gate{kGateUrl};
    devmgr_t* devmgr = nullptr;

private:
    std::string path_;
};

// The report arrives while devmgr_create is still running, so it has to wait in the event ring
// until the processing thread takes it.
TEST_F(DeviceManager, ADeviceReportedWhileTheModuleIsCreatedIsKnownWithItsInformation) {
    platmod_device_change_t present = FakeModuleControl::change(PLATMOD_DEVICE_ADDED, kA);
    std::snprintf(present.info.firmware_version, sizeof present.info.firmware_version, "%s", "3.1.4");
    fake->report_on_create(&present);
    create();
    ASSERT_TRUE(eventually([&] { return devmgr_device_exists(devmgr, kA.c_str()); })) << log.all();

    platmod_device_info_t info{};
    ASSERT_TRUE(devmgr_get_device_info(devmgr, kA.c_str(), &info));
    EXPECT_STREQ(info.serial_number, "MRV40-000000001");
    EXPECT_STREQ(info.firmware_version, "3.1.4");
    for (uint32_t stream : {0u, 1u, 2u}) EXPECT_TRUE(devmgr_stream_supported(devmgr, kA.c_str(), stream)) << stream;
    EXPECT_FALSE(devmgr_stream_supported(devmgr, kA.c_str(), 3));
    EXPECT_EQ(connected(), std::vector<std::string>{kA});

    // The module got the firmware flag, the system clock and a log that reaches the engine's.
    EXPECT_EQ(fake->fw_upgrade_allowed(), 1);
    const int64_t now_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // The tolerance is 60e6 microseconds, one minute. That is wide enough for a slow machine and
    // still catches a wrong unit or a wrong epoch.
    EXPECT_NEAR(static_cast<double>(fake->clock()), static_cast<double>(now_us), 60e6);
    fake->log(PLATMOD_LOG_LEVEL_TRACE, "a module line");
    fake->log(PLATMOD_LOG_LEVEL_WARNING, "a module warning");
    // A module's trace level arrives as the engine's debug level, while a warning stays a warning.
    EXPECT_EQ(log.level_of("a module line"), VYS_LOG_LEVEL_DEBUG);
    EXPECT_EQ(log.level_of("a module warning"), VYS_LOG_LEVEL_WARNING);
}

TEST_F(DeviceManager, ChangesQueuedWhileAPassRunsKeepTheLastFifteen) {
    create();
    ASSERT_TRUE(devmgr_device_list_changes_subscribe(devmgr, &Recorder::list_change, &recorder, 1));
    hold_a_pass();
    const std::string unknown = "irvos-itp://IRVOS-NEVER-ADDED";
    // The ring has 16 slots and holds 15 unread entries. Reports 1 to 15 fill it, report 16 pushes
    // out 1, and so on until report 20 pushes out 5, which leaves 6 to 20.
    for (int64_t i = 1; i <= 20; ++i) report(PLATMOD_DEVICE_CHANGED, unknown, i);
    gate.open();

    // Waits for the newest stamp and not for a number of changes. The ring drops its oldest
    // entries, so 20 is certain to arrive and comes last; once it is heard, no other change of
    // this url can follow.
    ASSERT_TRUE(eventually([&] {
        const auto changes = recorder.changes_of(unknown);
        return !changes.empty() && changes.back().timestamp_us == 20;
    }));
    const auto changes = recorder.changes_of(unknown);
    ASSERT_EQ(changes.size(), 15u);
    for (size_t i = 0; i < changes.size(); ++i) {
        EXPECT_EQ(changes[i].timestamp_us, static_cast<int64_t>(i) + 6);
        EXPECT_EQ(changes[i].kind, DEVMGR_DEVICE_CHANGED);  // announced although there is no record
    }
    // Changes dropped from the ring were not applied, so they leave no warning. Each warning is
    // written before its change is announced, so the log is complete by the time stamp 20 has been
    // heard.
    EXPECT_EQ(log.count(line(kRecords, "warning", "Device " + unknown + " could not be found.", "update_device_readiness")),
              15u)
        << log.all();
}

TEST_F(DeviceManager, ARemovedDeviceThatComesBackKeepsItsRecordAndItsSubscribers) {
    create();
    add(kA);
    ASSERT_TRUE(devmgr_gaze_point_subscribe(devmgr, kA.c_str(), &Recorder::gaze, &recorder, 7));
    EXPECT_EQ(counts(kA, PLATMOD_STREAM_GAZE_POINT).subscribes, 1u);

    // Drops the earlier lines so that the count below covers only what is logged after the
    // removal.
    log.clear();
    remove(kA);
    EXPECT_TRUE(connected().empty());
    EXPECT_FALSE(devmgr_device_exists(devmgr, kA.c_str()));
    EXPECT_EQ(log.count(line(kManager, "warning", "Device " + kA + " could not be found!", "devmgr_device_exists")),
              0u);  // the record is still there

    add(kA);
    // One entry, not two: the addition found the old record by its url and used it again instead
    // of linking a second one.
    EXPECT_EQ(connected(), std::vector<std::string>{kA});
    // The stream was started again without a new subscription.
    EXPECT_TRUE(eventually([&] { return counts(kA, PLATMOD_STREAM_GAZE_POINT).subscribed == 1; }));
    // The first start came from the subscribe call and the second from the reconnect, which found
    // that the stream still had a subscriber.
    EXPECT_EQ(counts(kA, PLATMOD_STREAM_GAZE_POINT).subscribes, 2u);
    gaze(kA, 42);
    ASSERT_TRUE(eventually([&] { return recorder.gaze_count(7) == 1; }));
    EXPECT_EQ(recorder.gaze()[0].sample.timestamp_us, 42);
}

// Subscribers are told apart by callback, context and handle together, so the same callback and
// recorder with handles 1, 2 and 3 make three entries. Only the step from none to one, and from
// one to none, reaches the module.
TEST_F(DeviceManager, TheModuleStreamRunsFromTheFirstSubscriberUntilTheLastLeaves) {
    create();
    add(kA);
    for (uint64_t handle : {1u, 2u, 3u}) {
        EXPECT_TRUE(devmgr_gaze_point_subscribe(devmgr, kA.c_str(), &Recorder::gaze, &recorder, handle));
    }
    EXPECT_EQ(counts(kA, PLATMOD_STREAM_GAZE_POINT).subscribes, 1u);

    // The same subscriber twice is refused; the table keeps one entry.
    EXPECT_FALSE(devmgr_gaze_point_subscribe(devmgr, kA.c_str(), &Recorder::gaze, &recorder, 1));
    EXPECT_TRUE(log.has(line(kStreams, "info",
                             "Device " + kA + " already subscribed to gaze_point_subscribers! Index : 0 Count : 3",
                             "devmgr_gaze_point_subscribe")))
        << log.all();
    // Leaving without having subscribed changes nothing.
    devmgr_gaze_point_unsubscribe(devmgr, kA.c_str(), &Recorder::gaze, &recorder, 9);
    EXPECT_TRUE(log.has(line(kStreams, "warning",
                             "Gaze point subscriber could not be found in 3 subscribers for device " + kA,
                             "devmgr_gaze_point_unsubscribe")))
        << log.all();

    // Removal moves the last entry into the freed place: taking out handle 1 turns 1, 2, 3 into 3,
    // 2, and taking out handle 2 leaves 3. The remaining subscriber must still be served after it
    // has moved.
    devmgr_gaze_point_unsubscribe(devmgr, kA.c_str(), &Recorder::gaze, &recorder, 1);
    devmgr_gaze_point_unsubscribe(devmgr, kA.c_str(), &Recorder::gaze, &recorder, 2);
    EXPECT_EQ(counts(kA, PLATMOD_STREAM_GAZE_POINT).subscribed, 1u);
    gaze(kA, 5);
    ASSERT_TRUE(eventually([&] { return recorder.gaze_count(3) == 1; }));
    // Handles 1 and 2 left before the sample was sent, so the total stays at one.
    EXPECT_EQ(recorder.gaze().size(), 1u);

    devmgr_gaze_point_unsubscribe(devmgr, kA.c_str(), &Recorder::gaze, &recorder, 3);
    EXPECT_EQ(counts(kA, PLATMOD_STREAM_GAZE_POINT).subscribed, 0u);
    EXPECT_EQ(counts(kA, PLATMOD_STREAM_GAZE_POINT).unsubscribes, 1u);
}

// The held pass has not reached its sample delivery yet, so the hundred samples gather in the gaze
// ring and are handed out together once the gate opens. With 64 slots the ring keeps 63 unread
// entries, which drops stamps 1 to 37.
TEST_F(DeviceManager, AHundredGazeSamplesInOnePassDeliverTheLastSixtyThreeInOrder) {
    create();
    add(kA);
    ASSERT_TRUE(devmgr_gaze_point_subscribe(devmgr, kA.c_str(), &Recorder::gaze, &recorder, 1));
    hold_a_pass();
    // The validity cycles through 1, 2 and 0, so that the kept samples include a value that is
    // neither 0 nor 1.
    for (int64_t ts = 1; ts <= 100; ++ts) gaze(kA, ts, static_cast<uint32_t>(ts % 3));
    gate.open();

    ASSERT_TRUE(eventually([&] {
        const auto samples = recorder.gaze();
        return !samples.empty() && samples.back().sample.timestamp_us == 100;
    }));
    const auto samples = recorder.gaze();
    ASSERT_EQ(samples.size(), 63u);
    for (size_t i = 0; i < samples.size(); ++i) {
        const devmgr_gaze_point_sample_t& s = samples[i].sample;
        // Index 0 is stamp 38 and index 62 is stamp 100. Stamp 38 has validity 2 and must be
        // reported as not valid; stamp 40 is the first valid one.
        EXPECT_EQ(s.timestamp_us, static_cast<int64_t>(i) + 38);
        EXPECT_EQ(s.valid, s.timestamp_us % 3 == 1) << s.timestamp_us;  // only a validity of exactly 1
        EXPECT_FLOAT_EQ(s.x, 0.25f);
        EXPECT_FLOAT_EQ(s.y, 0.75f);
    }
}

TEST_F(DeviceManager, PresenceAndHeadPoseReachTheirSubscribers) {
    create();
    add(kA);
    ASSERT_TRUE(devmgr_user_presence_subscribe(devmgr, kA.c_str(), &Recorder::presence, &recorder, 1));
    ASSERT_TRUE(devmgr_head_pose_subscribe(devmgr, kA.c_str(), &Recorder::head_pose, &recorder, 2));
    ASSERT_EQ(fake->presence(kA.c_str(), 2, 76), 1);
    ASSERT_EQ(fake->presence(kA.c_str(), 5, 77), 1);  // out of range: delivered as 0
    // The rotation validities for x, y and z are 1, 0 and 2, so only x may come out as valid.
    const platmod_head_pose_t pose{78, 1, {1, 2, 3}, {1, 0, 2}, {0.1f, 0.2f, 0.3f}};
    ASSERT_EQ(fake->head_pose(kA.c_str(), &pose), 1);

    ASSERT_TRUE(eventually([&] { return recorder.presence().size() == 2 && recorder.head_pose().size() == 1; }));
    EXPECT_EQ(recorder.presence()[0].status, 2u);
    EXPECT_EQ(recorder.presence()[1].status, 0u);
    EXPECT_EQ(recorder.presence()[1].timestamp_us, 77);
    EXPECT_TRUE(log.has(line(kStreams, "warning", "Unexpected presence status = 5 at device " + kA + " !",
                             "user_presence_callback")))
        << log.all();
    const devmgr_head_pose_sample_t s = recorder.head_pose()[0].sample;
    EXPECT_EQ(s.timestamp_us, 78);
    EXPECT_TRUE(s.position_valid);
    EXPECT_FLOAT_EQ(s.position_z, 3.0f);
    EXPECT_TRUE(s.rotation_valid_x);
    EXPECT_FALSE(s.rotation_valid_y);
    EXPECT_FALSE(s.rotation_valid_z);  // 2 is not 1
    // The y value is passed on although its axis is marked invalid; a subscriber has to look at
    // the flag itself.
    EXPECT_FLOAT_EQ(s.rotation_y, 0.2f);
}

// The refused call returns false and yet leaves the subscriber in the table, with no request made
// to the module. The next addition finds the stream wanted and starts it, without another
// subscribe call.
TEST_F(DeviceManager, AHeadPoseSubscriberOfARemovedDeviceWaitsForItsReturn) {
    create();
    add(kA);
    remove(kA);
    EXPECT_FALSE(devmgr_head_pose_subscribe(devmgr, kA.c_str(), &Recorder::head_pose, &recorder, 1));
    EXPECT_TRUE(log.has(line(kStreams, "warning", "Device " + kA + " not connected!", "devmgr_head_pose_subscribe")))
        << log.all();
    EXPECT_EQ(counts(kA, PLATMOD_STREAM_HEAD_POSE).subscribes, 0u);

    add(kA);
    ASSERT_TRUE(eventually([&] { return counts(kA, PLATMOD_STREAM_HEAD_POSE).subscribed == 1; }));
    const platmod_head_pose_t pose{9, 1, {}, {1, 1, 1}, {}};
    ASSERT_EQ(fake->head_pose(kA.c_str(), &pose), 1);
    EXPECT_TRUE(eventually([&] { return recorder.head_pose().size() == 1; }));
}

// A module error keeps a gaze subscriber (it is served once the stream runs) and takes a
// head-pose one out, unless the module only had no connection to the tracker.
TEST_F(DeviceManager, AFailedModuleSubscriptionKeepsAGazeSubscriberButNotAHeadPoseOne) {
    create();
    add(kA);
    fake->fail_next_subscribe(PLATMOD_STREAM_GAZE_POINT, PLATMOD_ERROR_CONNECTION_FAILED);
    EXPECT_FALSE(devmgr_gaze_point_subscribe(devmgr, kA.c_str(), &Recorder::gaze, &recorder, 1));
    EXPECT_TRUE(log.has(line(kStreams, "warning",
                             "Device module error PLATMOD_ERROR_CONNECTION_FAILED for device " + kA,
                             "devmgr_gaze_point_subscribe")))
        << log.all();
    // The fake refuses only one start, so a dropped entry would have let this call succeed. False
    // therefore shows that the identical subscriber is still in the table.
    EXPECT_FALSE(devmgr_gaze_point_subscribe(devmgr, kA.c_str(), &Recorder::gaze, &recorder, 1));  // still there

    fake->fail_next_subscribe(PLATMOD_STREAM_HEAD_POSE, PLATMOD_ERROR_INTERNAL);
    EXPECT_FALSE(devmgr_head_pose_subscribe(devmgr, kA.c_str(), &Recorder::head_pose, &recorder, 1));
    EXPECT_TRUE(devmgr_head_pose_subscribe(devmgr, kA.c_str(), &Recorder::head_pose, &recorder, 1));  // taken out
    EXPECT_EQ(counts(kA, PLATMOD_STREAM_HEAD_POSE).subscribed, 1u);

    // Empties the table, so that the next subscribe is again the first one and goes to the module,
    // where the prepared failure waits.
    devmgr_head_pose_unsubscribe(devmgr, kA.c_str(), &Recorder::head_pose, &recorder, 1);
    fake->fail_next_subscribe(PLATMOD_STREAM_HEAD_POSE, PLATMOD_ERROR_CONNECTION_FAILED);
    EXPECT_FALSE(devmgr_head_pose_subscribe(devmgr, kA.c_str(), &Recorder::head_pose, &recorder, 1));
    EXPECT_FALSE(devmgr_head_pose_subscribe(devmgr, kA.c_str(), &Recorder::head_pose, &recorder, 1));  // kept
}

// A module that loses a tracker's connection reconnects it by itself and reports CHANGED, not
// REMOVED and ADDED; the subscriptions it held go on, but a start refused while the tracker was
// away (CONNECTION_FAILED) left a subscriber without a module stream. Such streams start once a
// change reports the tracker usable again, each once: a stream that runs is not asked for twice.
TEST_F(DeviceManager, StreamsRefusedWhileTheTrackerWasAwayStartWhenItIsReportedBack) {
    create();
    add(kA);
    ASSERT_TRUE(devmgr_device_list_changes_subscribe(devmgr, &Recorder::list_change, &recorder, 9));
    // The one change awaited here is the replay of the connected device. The addition itself was
    // announced from a subscriber copy taken before this subscription, so it is not heard as well.
    ASSERT_TRUE(eventually([&] { return recorder.changes_of(kA).size() == 1; }));
    // Counts the changes heard for the device, the replay included. A change is applied before it
    // is announced, so once the number is reached, the decision about starting streams has been
    // taken too.
    const auto processed = [&](size_t changes) {
        return eventually([&] { return recorder.changes_of(kA).size() == changes; });
    };
    for (platmod_stream_t stream : {PLATMOD_STREAM_GAZE_POINT, PLATMOD_STREAM_USER_PRESENCE, PLATMOD_STREAM_HEAD_POSE}) {
        fake->fail_next_subscribe(stream, PLATMOD_ERROR_CONNECTION_FAILED);
    }
    EXPECT_FALSE(devmgr_gaze_point_subscribe(devmgr, kA.c_str(), &Recorder::gaze, &recorder, 1));
    // The table is no longer empty, so the module is not asked a second time. A request would have
    // succeeded, the single prepared failure being used up, and would show as a subscribe in the
    // check further down.
    EXPECT_TRUE(devmgr_gaze_point_subscribe(devmgr, kA.c_str(), &Recorder::gaze, &recorder, 2));
    EXPECT_FALSE(devmgr_user_presence_subscribe(devmgr, kA.c_str(), &Recorder::presence, &recorder, 3));
    EXPECT_FALSE(devmgr_head_pose_subscribe(devmgr, kA.c_str(), &Recorder::head_pose, &recorder, 4));

    // An upload that starts or fails leaves the tracker unusable: nothing is started.
    report(PLATMOD_DEVICE_CHANGED, kA, 1, PLATMOD_DEVICE_READINESS_UPGRADING_FIRMWARE);
    report(PLATMOD_DEVICE_CHANGED, kA, 2, PLATMOD_DEVICE_READINESS_FAILED);
    // One replay and the two changes above.
    ASSERT_TRUE(processed(3));
    EXPECT_EQ(counts(kA, PLATMOD_STREAM_GAZE_POINT).subscribes, 0u);

    // Reconnected: the three streams, whose subscribers stayed (head pose too: the module only
    // had no connection), start.
    report(PLATMOD_DEVICE_CHANGED, kA, 3, PLATMOD_DEVICE_READINESS_PAUSED);
    ASSERT_TRUE(eventually([&] {
        return counts(kA, PLATMOD_STREAM_GAZE_POINT).subscribed == 1 &&
               counts(kA, PLATMOD_STREAM_USER_PRESENCE).subscribed == 1 &&
               counts(kA, PLATMOD_STREAM_HEAD_POSE).subscribed == 1;
    })) << log.all();
    gaze(kA, 40);
    ASSERT_EQ(fake->presence(kA.c_str(), 2, 41), 1);
    const platmod_head_pose_t pose{42, 1, {}, {1, 1, 1}, {}};
    ASSERT_EQ(fake->head_pose(kA.c_str(), &pose), 1);
    EXPECT_TRUE(eventually([&] {
        return recorder.gaze_count(1) == 1 && recorder.gaze_count(2) == 1 && recorder.presence().size() == 1 &&
               recorder.head_pose().size() == 1;
    }));

    // Further changes find the streams running and ask the module for nothing.
    report(PLATMOD_DEVICE_CHANGED, kA, 4, PLATMOD_DEVICE_READINESS_READY);
    ASSERT_TRUE(processed(5));
    EXPECT_EQ(counts(kA, PLATMOD_STREAM_GAZE_POINT).subscribes, 1u);
    EXPECT_EQ(counts(kA, PLATMOD_STREAM_USER_PRESENCE).subscribes, 1u);
    // Asking for a running stream would be refused by the module and leave this error line.
    EXPECT_EQ(log.count(line(kRecords, "error", "Failed to start gaze stream on device " + kA + ".",
                             "update_device_readiness")),
              0u)
        << log.all();

    // The head-pose subscriber that was told of the failure is registered already.
    EXPECT_FALSE(devmgr_head_pose_subscribe(devmgr, kA.c_str(), &Recorder::head_pose, &recorder, 4));
    EXPECT_EQ(counts(kA, PLATMOD_STREAM_HEAD_POSE).subscribes, 1u);

    // A stream whose subscribers all left is not started again by a change.
    devmgr_gaze_point_unsubscribe(devmgr, kA.c_str(), &Recorder::gaze, &recorder, 1);
    devmgr_gaze_point_unsubscribe(devmgr, kA.c_str(), &Recorder::gaze, &recorder, 2);
    EXPECT_EQ(counts(kA, PLATMOD_STREAM_GAZE_POINT).unsubscribes, 1u);
    report(PLATMOD_DEVICE_CHANGED, kA, 5, PLATMOD_DEVICE_READINESS_READY);
    ASSERT_TRUE(processed(6));
    EXPECT_EQ(counts(kA, PLATMOD_STREAM_GAZE_POINT).subscribed, 0u);
    EXPECT_EQ(counts(kA, PLATMOD_STREAM_GAZE_POINT).subscribes, 1u);

    // A device added again has its streams started with the addition; a change then finds them
    // running.
    remove(kA);
    add(kA);
    report(PLATMOD_DEVICE_CHANGED, kA, 6, PLATMOD_DEVICE_READINESS_READY);
    // Six changes were heard before; the removal, the addition and this change make nine.
    ASSERT_TRUE(processed(9));
    EXPECT_EQ(counts(kA, PLATMOD_STREAM_USER_PRESENCE).subscribed, 1u);
    // The streams were started once at the reconnect with stamp 3 and once more at the addition.
    EXPECT_EQ(counts(kA, PLATMOD_STREAM_USER_PRESENCE).subscribes, 2u);
    EXPECT_EQ(counts(kA, PLATMOD_STREAM_HEAD_POSE).subscribes, 2u);
    for (const auto& [level, text] : log.entries()) {
        EXPECT_EQ(text.find("Failed to start"), std::string::npos) << text;
    }
}

// Changes reported while a subscriber comes and goes on another thread: the refused stream starts
// once, and the stream whose subscriber left last does not run for nobody.
TEST_F(DeviceManager, ChangesWhileSubscribersComeAndGoStartEachStreamOnceAndNoneForNobody) {
    create();
    add(kA);
    fake->fail_next_subscribe(PLATMOD_STREAM_GAZE_POINT, PLATMOD_ERROR_CONNECTION_FAILED);
    EXPECT_FALSE(devmgr_gaze_point_subscribe(devmgr, kA.c_str(), &Recorder::gaze, &recorder, 1));
    std::atomic<bool> reported{false};
    std::thread changes([&] {
        for (int64_t i = 0; i < 200; ++i) {
            report(PLATMOD_DEVICE_CHANGED, kA, i);
            // The pause after each eighth report gives the processing thread time to run passes in
            // between. Some changes may still be pushed out of the ring, which does no harm here,
            // as a single applied one is enough to start the gaze stream.
            if (i % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        reported = true;
    });
    // Meets the processing thread while it may be starting waiting streams. The wish for a stream
    // is read under the device lock together with the module call, so a start cannot slip in after
    // the last subscriber has left.
    do {
        devmgr_user_presence_subscribe(devmgr, kA.c_str(), &Recorder::presence, &recorder, 5);
        devmgr_user_presence_unsubscribe(devmgr, kA.c_str(), &Recorder::presence, &recorder, 5);
    } while (!reported);
    changes.join();

    EXPECT_TRUE(eventually([&] { return counts(kA, PLATMOD_STREAM_GAZE_POINT).subscribed == 1; })) << log.all();
    ASSERT_TRUE(devmgr_device_list_changes_subscribe(devmgr, &Recorder::list_change, &recorder, 9));
    // A closing mark: changes are applied in the order they were queued, so once stamp 1000 is
    // heard, the earlier ones are done and the counts no longer move.
    report(PLATMOD_DEVICE_CHANGED, kA, 1000);
    ASSERT_TRUE(eventually([&] {
        const auto heard = recorder.changes_of(kA);
        return !heard.empty() && heard.back().timestamp_us == 1000;
    }));
    EXPECT_EQ(counts(kA, PLATMOD_STREAM_GAZE_POINT).subscribes, 1u);
    EXPECT_EQ(counts(kA, PLATMOD_STREAM_USER_PRESENCE).subscribed, 0u);
    // The number of starts depends on how the threads interleave, so only the balance is checked:
    // each start must have been matched by a stop.
    EXPECT_EQ(counts(kA, PLATMOD_STREAM_USER_PRESENCE).subscribes, counts(kA, PLATMOD_STREAM_USER_PRESENCE).unsubscribes);
    for (const auto& [level, text] : log.entries()) {
        EXPECT_EQ(text.find("Failed to start"), std::string::npos) << text;
        EXPECT_EQ(text.find("ALREADY_SUBSCRIBED"), std::string::npos) << text;
    }
}

TEST_F(DeviceManager, ANewListSubscriberHearsOfEveryConnectedDeviceAsDoOthersWithItsCallback) {
    create();
    add(kA);
    add(kB);
    add("irvos-itp://IRVOS-GONE");
    remove("irvos-itp://IRVOS-GONE");

    // The removal above may still be about to be announced, but that pass works on a subscriber
    // copy taken earlier, so this subscriber hears only its replay of the two connected devices.
    ASSERT_TRUE(devmgr_device_list_changes_subscribe(devmgr, &Recorder::list_change, &recorder, 1));
    ASSERT_TRUE(eventually([&] { return recorder.changes().size() == 2; }));
    ASSERT_TRUE(devmgr_device_list_changes_subscribe(devmgr, &Recorder::list_change, &recorder, 2));
    // Replays are addressed to a callback, not to one subscriber. The second subscription makes
    // both handles hear of both devices, four more changes on top of the first two.
    ASSERT_TRUE(eventually([&] { return recorder.changes().size() == 6; }));
    size_t by_handle[3] = {};
    for (const auto& change : recorder.changes()) {
        EXPECT_TRUE(change.url == kA || change.url == kB) << change.url;
        EXPECT_EQ(change.kind, DEVMGR_DEVICE_ADDED);
        EXPECT_EQ(change.readiness, PLATMOD_DEVICE_READINESS_READY);
        ++by_handle[change.handle];
    }
    EXPECT_EQ(by_handle[1], 4u);  // its own replay and the second subscriber's
    EXPECT_EQ(by_handle[2], 2u);

    EXPECT_FALSE(devmgr_device_list_changes_subscribe(devmgr, &Recorder::list_change, &recorder, 2));
    EXPECT_TRUE(log.has(line(kLists, "info", "Device list changes already has been subscribed 1 in 2",
                             "devmgr_device_list_changes_subscribe")))
        << log.all();
    devmgr_device_list_changes_unsubscribe(devmgr, &Recorder::list_change, &recorder, 5);
    EXPECT_TRUE(log.has(line(kLists, "info", "Device list subscriber could not be found in 2 subscriber!",
                             "devmgr_device_list_changes_unsubscribe")))
        << log.all();

    // After leaving, a subscriber hears nothing more.
    devmgr_device_list_changes_unsubscribe(devmgr, &Recorder::list_change, &recorder, 2);
    remove(kB);
    // Only handle 1 is left, so the removal adds one change to the six.
    ASSERT_TRUE(eventually([&] { return recorder.changes().size() == 7; }));
    EXPECT_EQ(recorder.changes().back().handle, 1u);
    EXPECT_EQ(recorder.changes().back().kind, DEVMGR_DEVICE_REMOVED);
}

// Subscribers that come and go while a pass runs wait for their replays apart from the event
// ring: the real changes queued meanwhile all reach the subscribers, the oldest too.
TEST_F(DeviceManager, ListSubscribersComingAndGoingNeverPushRealChangesOut) {
    create();
    add(kA);
    ASSERT_TRUE(devmgr_device_list_changes_subscribe(devmgr, &Recorder::list_change, &recorder, 1));
    ASSERT_TRUE(eventually([&] { return recorder.changes_of(kA).size() == 1; }));
    hold_a_pass();
    // Uses report() and not add(), because the processing thread is held and the device could not
    // appear before the gate opens.
    report(PLATMOD_DEVICE_ADDED, kB, 7);
    Recorder quick;
    // Twenty turns are more than the 15 changes the ring can hold, so replays kept in the ring
    // would push out the addition above. As the turns share one callback, they leave a single
    // waiting target.
    for (uint64_t turn = 0; turn < 20; ++turn) {
        ASSERT_TRUE(devmgr_device_list_changes_subscribe(devmgr, &Recorder::list_change, &quick, 100 + turn));
        devmgr_device_list_changes_unsubscribe(devmgr, &Recorder::list_change, &quick, 100 + turn);
    }
    report(PLATMOD_DEVICE_REMOVED, kA, 8);
    gate.open();

    ASSERT_TRUE(eventually([&] { return !recorder.changes_of(kA).empty() && recorder.changes_of(kA).back().kind ==
                                                                                DEVMGR_DEVICE_REMOVED; }))
        << log.all();
    const auto added = recorder.changes_of(kB);
    // The replay runs before the queued changes are applied, when this device is not in the table
    // yet. It is therefore heard of once, through its own addition with stamp 7.
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].kind, DEVMGR_DEVICE_ADDED);
    EXPECT_EQ(added[0].timestamp_us, 7);
    EXPECT_TRUE(devmgr_device_exists(devmgr, kB.c_str()));
    // The replays all came before the removal, which is the last word on the device.
    const auto of_a = recorder.changes_of(kA);
    for (size_t i = 0; i + 1 < of_a.size(); ++i) EXPECT_EQ(of_a[i].kind, DEVMGR_DEVICE_ADDED);
    EXPECT_EQ(of_a.back().timestamp_us, 8);
}

// Sends values beyond what a record can hold: readiness 9 is cut to 7, and of the 70 streams
// claimed only the 64 that fit are read.
TEST_F(DeviceManager, ChangeRecordsAreKeptWithinTheRecordsBounds) {
    create();
    ASSERT_TRUE(devmgr_device_list_changes_subscribe(devmgr, &Recorder::list_change, &recorder, 1));
    platmod_device_change_t change = FakeModuleControl::change(PLATMOD_DEVICE_ADDED, kA);
    change.readiness = 9;
    change.stream_count = 70;
    for (uint32_t i = 0; i < PLATMOD_MAX_STREAMS; ++i) change.streams[i] = i == 1 ? 7 : 0;
    fake->report(&change);
    ASSERT_TRUE(eventually([&] { return recorder.changes().size() == 1; }));
    EXPECT_EQ(recorder.changes()[0].readiness, 7u);
    EXPECT_TRUE(log.has(line(kRecords, "error",
                             "A stream supported count of 70 was reported, but we can only store 64 streams",
                             "update_device_data")))
        << log.all();
    EXPECT_TRUE(devmgr_stream_supported(devmgr, kA.c_str(), 0));
    EXPECT_FALSE(devmgr_stream_supported(devmgr, kA.c_str(), 7));
    // This number is the manager's own mark for an unsupported stream, so asking for it must not
    // match an entry that holds the mark.
    EXPECT_FALSE(devmgr_stream_supported(devmgr, kA.c_str(), 0xFFFFFFFFu));

    // A change that says its information and streams are not valid withdraws what the record held
    // before; the old values are not kept as a fallback.
    change.kind = PLATMOD_DEVICE_CHANGED;
    change.info_valid = 0;
    change.streams_valid = 0;
    fake->report(&change);
    ASSERT_TRUE(eventually([&] { return recorder.changes().size() == 2; }));
    platmod_device_info_t info{};
    EXPECT_FALSE(devmgr_get_device_info(devmgr, kA.c_str(), &info));
    EXPECT_FALSE(devmgr_stream_supported(devmgr, kA.c_str(), 0));
}

// One more than the initial capacity of 32, so the 33rd append doubles the table to 64. The
// processing thread's copy has to grow the same way before it can take over the entries.
TEST_F(DeviceManager, ThirtyThreeSubscribersOfOneStreamAreAllServed) {
    create();
    add(kA);
    for (uint64_t handle = 0; handle < 33; ++handle) {
        ASSERT_TRUE(devmgr_gaze_point_subscribe(devmgr, kA.c_str(), &Recorder::gaze, &recorder, handle));
    }
    gaze(kA, 1);
    ASSERT_TRUE(eventually([&] { return recorder.gaze().size() == 33; }));
    for (uint64_t handle = 0; handle < 33; ++handle) EXPECT_EQ(recorder.gaze_count(handle), 1u) << handle;
    EXPECT_EQ(counts(kA, PLATMOD_STREAM_GAZE_POINT).subscribes, 1u);
}

// A subscriber that leaves from inside its own callback: no lock of the manager is held then.
struct LeavesOnFirstSample {
    devmgr_t* devmgr;
    std::string url;
    // Atomic because the processing thread counts while the test thread reads.
    std::atomic<int> calls{0};
    static void callback(const devmgr_gaze_point_sample_t*, void* context, uint64_t handle) {
        auto* self = static_cast<LeavesOnFirstSample*>(context);
        if (self->calls++ == 0) {
            // Leaving needs the manager's locks, which the thread must not hold during the
            // callback or it would block itself. The entries being walked are the thread's own
            // copy, so taking this one out of the table does not disturb the loop.
            devmgr_gaze_point_unsubscribe(self->devmgr, self->url.c_str(), &LeavesOnFirstSample::callback, self, handle);
        }
    }
};

TEST_F(DeviceManager, ASubscriberMayLeaveFromInsideItsCallback) {
    create();
    add(kA);
    LeavesOnFirstSample leaver{devmgr, kA};
    ASSERT_TRUE(devmgr_gaze_point_subscribe(devmgr, kA.c_str(), &LeavesOnFirstSample::callback, &leaver, 1));
    gaze(kA, 1);
    ASSERT_TRUE(eventually([&] { return counts(kA, PLATMOD_STREAM_GAZE_POINT).subscribed == 0; }));
    EXPECT_EQ(leaver.calls.load(), 1);
    EXPECT_EQ(fake->gaze(kA.c_str(), nullptr), 0);  // the module has no subscriber any more
}

TEST_F(DeviceManager, UnknownDevicesAndMissingArgumentsAreRefusedWithTheirLines) {
    create();
    const char* unknown = "irvos-itp://IRVOS-UNKNOWN";
    platmod_device_info_t info{};
    EXPECT_FALSE(devmgr_device_exists(devmgr, unknown));
    EXPECT_FALSE(devmgr_get_device_info(devmgr, unknown, &info));
    EXPECT_FALSE(devmgr_stream_supported(devmgr, unknown, 0));
    EXPECT_FALSE(devmgr_gaze_point_subscribe(devmgr, unknown, &Recorder::gaze, &recorder, 1));
    // Three queries failed, but the line carries the name of the function that was called, so only
    // one of them matches.
    EXPECT_EQ(log.count(line(kManager, "warning", std::string("Device ") + unknown + " could not be found!",
                             "devmgr_device_exists")),
              1u)
        << log.all();
    EXPECT_TRUE(log.has(line(kStreams, "warning", std::string("Device ") + unknown + " could not be found!",
                             "devmgr_gaze_point_subscribe")))
        << log.all();

    log.clear();
    EXPECT_FALSE(devmgr_stream_supported(devmgr, nullptr, 0));
    EXPECT_TRUE(log.has(line(kManager, "error", "[FATAL] Url is null!", "devmgr_stream_supported"))) << log.all();
    EXPECT_FALSE(devmgr_get_device_info(devmgr, unknown, nullptr));
    EXPECT_FALSE(devmgr_gaze_point_subscribe(devmgr, unknown, nullptr, &recorder, 1));
    EXPECT_FALSE(devmgr_device_list_changes_subscribe(devmgr, nullptr, &recorder, 1));
    // One line for each of the four calls with a missing argument. The calls below have no
    // manager, and thus no log to write to.
    EXPECT_EQ(log.size(), 4u) << log.all();

    EXPECT_FALSE(devmgr_device_exists(nullptr, unknown));
    EXPECT_FALSE(devmgr_gaze_point_subscribe(nullptr, unknown, &Recorder::gaze, &recorder, 1));
    EXPECT_FALSE(devmgr_device_list_changes_subscribe(nullptr, &Recorder::list_change, &recorder, 1));
    devmgr_destroy(nullptr);
}

TEST_F(DeviceManager, CreationNeedsALogAndAPlaceForTheManager) {
    devmgr_t* made = nullptr;
    // Without a log the creation fails and leaves the caller's pointer null; without a place for
    // the manager there is still a log that can tell why.
    EXPECT_FALSE(devmgr_create(&made, 1, {nullptr, nullptr}, folder.path().c_str()));
    EXPECT_FALSE(devmgr_create(nullptr, 1, log.log(), folder.path().c_str()));
    EXPECT_TRUE(log.has(line(kManager, "error", "[FATAL] DevMgr container is null!", "devmgr_create"))) << log.all();
    EXPECT_EQ(made, nullptr);
}

TEST_F(DeviceManager, AMissingFolderGivesAManagerWithoutDevices) {
    const std::string absent = (folder.path() / "absent").string();
    ASSERT_TRUE(devmgr_create(&devmgr, 0, log.log(), absent.c_str()));
    EXPECT_TRUE(log.has(line("module_scan.cpp", "warning", "Cannot open directory : " + absent, "platform_file_enum")))
        << log.all();
    EXPECT_TRUE(connected().empty());
    // The value stays -1 and does not become the 0 passed to devmgr_create, which shows that the
    // module was not created at all.
    EXPECT_EQ(fake->fw_upgrade_allowed(), -1);  // never created
}

// Samples from several module threads while subscribers come and go on others: nothing is lost
// for the subscriber that stays, and no data is shared without its lock.
TEST_F(DeviceManager, SamplesAndSubscriptionsFromSeveralThreadsAtOnce) {
    create();
    const std::vector<std::string> urls = {kA, kB, "irvos-itp://IRVOS-C"};
    for (const std::string& url : urls) {
        add(url);
        ASSERT_TRUE(devmgr_gaze_point_subscribe(devmgr, url.c_str(), &Recorder::gaze, &recorder, 100));
    }
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (const std::string& url : urls) {
        // The url is captured by value because the loop variable ends with its turn while the
        // thread runs on.
        threads.emplace_back([&, url] {
            const platmod_gaze_point_t point{1, 1, {0, 0}};
            for (int i = 0; i < 300; ++i) {
                // The result and the number delivered are not checked: a ring that gets more than
                // 63 samples between two passes drops the oldest ones.
                fake->gaze(url.c_str(), &point);
                if (i % 16 == 0) std::this_thread::yield();
            }
        });
    }
    Recorder churn;
    threads.emplace_back([&] {
        for (uint64_t i = 0; !done; ++i) {
            const std::string& url = urls[i % urls.size()];
            // A new handle on each turn makes a new subscriber, so no call is refused as a
            // duplicate. The subscriber with handle 100 stays, so these departures are not the
            // last and must not stop the module stream.
            devmgr_gaze_point_subscribe(devmgr, url.c_str(), &Recorder::gaze, &churn, i);
            devmgr_device_list_changes_subscribe(devmgr, &Recorder::list_change, &churn, i);
            devmgr_gaze_point_unsubscribe(devmgr, url.c_str(), &Recorder::gaze, &churn, i);
            devmgr_device_list_changes_unsubscribe(devmgr, &Recorder::list_change, &churn, i);
        }
    });
    // Joins only the three sample threads, which end by themselves. The thread that subscribes and
    // leaves runs until done is set, so it keeps working for as long as samples are being sent.
    for (size_t i = 0; i < urls.size(); ++i) threads[i].join();
    done = true;
    threads.back().join();
    // Every device stays subscribed for the subscriber that never left.
    for (const std::string& url : urls) EXPECT_EQ(counts(url, PLATMOD_STREAM_GAZE_POINT).subscribed, 1u) << url;
    // Stamp 2 tells these samples from the earlier ones with stamp 1. They are the newest in their
    // rings and cannot be pushed out, so exactly one for each device must arrive.
    const platmod_gaze_point_t last{2, 1, {0, 0}};
    for (const std::string& url : urls) ASSERT_EQ(fake->gaze(url.c_str(), &last), 1);
    EXPECT_TRUE(eventually([&] {
        size_t lasts = 0;
        for (const auto& g : recorder.gaze()) lasts += g.sample.timestamp_us == 2 ? 1 : 0;
        return lasts == urls.size();
    }));
}

}  // namespace
}  // namespace irvos::vys
