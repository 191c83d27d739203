// The built platform module, loaded as the engine loads it, against tracker emulators on their own
// sockets in a temporary run folder: take-up inside platmod_create, readiness, the limit of five
// trackers, a tracker that never answers, reconnection after a dropped connection, the per-device
// operations, notifications and head pose from the tracker's images with the face tracker and its
// synthetic model.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "facetracker/tools/synthetic_face.h"
#include "modules/discovery/tests/run_dir.h"
#include "testing/tracker_emulator/tracker_emulator.h"
#include "vys/modules/fw_upgrade/tests/fake_usb_service.h"
#include "vys/src/platform_module_morv/tests/loaded_module.h"
#include "vys/src/platform_module_morv/tests/module_fixture.h"

namespace irvos::platmod::testing {
namespace {

using irvos::testing::TrackerEmulator;
using irvos::testing::TrackerEmulatorConfig;

constexpr const char* kEntryPoints = "module_entry_points.cpp";
constexpr const char* kTakeUp = "device_take_up.cpp";
constexpr const char* kDeviceCalls = "device_entry_points.cpp";
constexpr uint8_t kScp = 6;  // client type of the USB device service's SCP connections

TrackerEmulatorConfig with_serial(const std::string& serial) {
    TrackerEmulatorConfig config;
    config.serial = serial;
    return config;
}

// Head-pose records as the engine would keep them.
struct Poses {
    std::mutex mutex;
    std::vector<platmod_head_pose_t> list;
    static void keep(const platmod_head_pose_t* pose, void* context) {
        auto* poses = static_cast<Poses*>(context);
        std::lock_guard lock(poses->mutex);
        poses->list.push_back(*pose);
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return list.size();
    }
};

class PlatformModule : public ModuleFixture {};

TEST_F(PlatformModule, SpeaksInterfaceVersionOneAndNeedsAPlaceForItsContext) {
    EXPECT_EQ(api().get_api_version(), 1u);
    EXPECT_EQ(api().create("path", Engine::device_callback, &engine(), 1, engine().logging(), engine().clock(), nullptr),
              PLATMOD_ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(engine().has_line(line(kEntryPoints, "error", "[FATAL] platmod is null", "platmod_create")))
        << engine().all_lines();
    EXPECT_EQ(api().destroy(nullptr), PLATMOD_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(api().set_fw_upgrade_allowed(nullptr, 1), PLATMOD_ERROR_INVALID_PARAMETER);
}

TEST_F(PlatformModule, ATrackerPresentAtCreationIsAddedFromInsideCreate) {
    TrackerEmulatorConfig config;
    config.firmware_version = "3.1.4";
    const auto emulator = started(config);
    engine().set_clock(987'654'321);
    ASSERT_EQ(subject.create(), PLATMOD_ERROR_NO_ERROR) << engine().all_lines();

    // Reported before create returned, on this thread.
    const std::vector<Change> changes = engine().changes();
    ASSERT_EQ(changes.size(), 1u) << engine().all_lines();
    const platmod_device_change_t& added = changes[0].change;
    EXPECT_EQ(changes[0].thread, std::this_thread::get_id());
    EXPECT_EQ(added.kind, PLATMOD_DEVICE_ADDED);
    EXPECT_EQ(added.readiness, PLATMOD_DEVICE_READINESS_READY);
    EXPECT_EQ(added.timestamp_us, 987'654'321);
    EXPECT_STREQ(added.url, emulator->itp_url().c_str());
    EXPECT_EQ(added.info_valid, 1u);
    EXPECT_STREQ(added.info.serial_number, "MRV40-000000001");
    EXPECT_STREQ(added.info.model, "MRV40");
    EXPECT_STREQ(added.info.generation, "MRV4");
    EXPECT_STREQ(added.info.firmware_version, "3.1.4");
    EXPECT_STREQ(added.info.extra_info, "standalone");  // the tracker's property 0
    EXPECT_EQ(added.streams_valid, 1u);
    ASSERT_EQ(added.stream_count, 3u);
    EXPECT_EQ(added.streams[0], PLATMOD_STREAM_GAZE_POINT);
    EXPECT_EQ(added.streams[1], PLATMOD_STREAM_USER_PRESENCE);
    EXPECT_EQ(added.streams[2], PLATMOD_STREAM_HEAD_POSE);
    // An emulator on its own socket has no SCP channel: its firmware cannot be checked, and it is
    // connected all the same.
    EXPECT_TRUE(engine().has_line(
        line(kTakeUp, "warning", "[FATAL] Fwupg connection couldn't be made!", "device_plugged_in")))
        << engine().all_lines();
    // The face tracker's model beside this program was found.
    EXPECT_EQ(engine().all_lines().find("Kelpa could not be initialized!"), std::string::npos) << engine().all_lines();
}

TEST_F(PlatformModule, ReadinessFollowsTheTrackersStateAtConnection) {
    using irvos::testing::DisplayArea;
    const DisplayArea not_set{{-2, 2, 0}, {2, 2, 0}, {-2, -2, 0}};
    const DisplayArea nearly_not_set{{-2, 2, 1}, {2, 2, 1}, {-2, -2, 1}};
    struct Case {
        const char* name;
        std::function<void(TrackerEmulatorConfig&)> prepare;
        platmod_device_readiness_t expected;
    };
    const Case cases[] = {
        {"nothing in the way", [](TrackerEmulatorConfig&) {}, PLATMOD_DEVICE_READINESS_READY},
        {"display area not set", [&](TrackerEmulatorConfig& c) { c.state.display_area = not_set; },
         PLATMOD_DEVICE_READINESS_DISPLAY_AREA_NOT_SET},
        {"display area set at z 1", [&](TrackerEmulatorConfig& c) { c.state.display_area = nearly_not_set; },
         PLATMOD_DEVICE_READINESS_READY},
        {"calibrating", [](TrackerEmulatorConfig& c) { c.state.calibrating = true; },
         PLATMOD_DEVICE_READINESS_CALIBRATING},
        {"a state code", [](TrackerEmulatorConfig& c) { c.state.status[7] = "0x2A"; },
         PLATMOD_DEVICE_READINESS_TRACKER_CODE},
        {"paused, display area not set too",
         [&](TrackerEmulatorConfig& c) {
             c.state.paused = true;
             c.state.display_area = not_set;
         },
         PLATMOD_DEVICE_READINESS_PAUSED},
        {"a simulator model", [](TrackerEmulatorConfig& c) { c.model = "EtSimulator 2"; },
         PLATMOD_DEVICE_READINESS_TRACKER_CODE},
        {"a simulator model, display area not set",
         [&](TrackerEmulatorConfig& c) {
             c.model = "ETSIMULATOR";
             c.state.display_area = not_set;
         },
         PLATMOD_DEVICE_READINESS_DISPLAY_AREA_NOT_SET},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackerEmulatorConfig config;
        c.prepare(config);
        const auto emulator = started(config);
        ModuleUnderTest module;
        ASSERT_EQ(module.create(), PLATMOD_ERROR_NO_ERROR);
        const std::vector<Change> changes = module.engine.changes();
        ASSERT_EQ(changes.size(), 1u) << module.engine.all_lines();
        EXPECT_EQ(changes[0].change.kind, PLATMOD_DEVICE_ADDED);
        EXPECT_EQ(changes[0].change.readiness, c.expected) << module.engine.all_lines();
        // A simulator gets no firmware check.
        const bool simulator = config.model.find("imulator") != std::string::npos ||
                               config.model.find("IMULATOR") != std::string::npos;
        EXPECT_EQ(module.engine.all_lines().find("Fwupg") == std::string::npos, simulator);
    }
}

TEST_F(PlatformModule, ATrackerFailingOnlyInItsConnectionSetUpIsFailedAndNotRetried) {
    const auto failing = started(with_serial("MRV40-000000007"));
    irvos::testing::OperationFault fault;
    fault.status = 0x20000502;  // the display area cannot be read
    failing->set_fault(1430, fault);
    ASSERT_EQ(subject.create(), PLATMOD_ERROR_NO_ERROR);
    const std::vector<Change> changes = engine().changes();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].change.kind, PLATMOD_DEVICE_ADDED);
    EXPECT_EQ(changes[0].change.readiness, PLATMOD_DEVICE_READINESS_FAILED);
    EXPECT_TRUE(engine().has_line(line(kTakeUp, "warning", "Display area could not get for device " + failing->itp_url(),
                                       "on_connected")))
        << engine().all_lines();
    EXPECT_TRUE(engine().has_line(
        line(kTakeUp, "error", "Failed to initialize connection to device " + failing->itp_url(), "device_plugged_in")));

    // A tracker plugged later is taken up by a later pass; the failed one was left alone meanwhile.
    const auto later = started(with_serial("MRV40-000000008"));
    ASSERT_TRUE(subject.wait_for_change(later->itp_url(), PLATMOD_DEVICE_ADDED)) << engine().all_lines();
    EXPECT_EQ(failing->log().count(1000), 1u);
    EXPECT_EQ(engine().changes_of(failing->itp_url()).size(), 1u);
}

TEST_F(PlatformModule, EveryStreamResumesAfterADroppedConnectionWithoutANewSubscription) {
    const auto emulator = started({});
    ASSERT_EQ(subject.create(), PLATMOD_ERROR_NO_ERROR);
    platmod_device_t* device = subject.device_of(emulator->itp_url());
    ASSERT_NE(device, nullptr);
    Poses poses;
    ASSERT_EQ(api().gaze_point_subscribe(device, Engine::gaze_point_callback, &engine()), PLATMOD_ERROR_NO_ERROR);
    ASSERT_EQ(api().user_presence_subscribe(device, [](uint32_t, int64_t, void*) {}, nullptr), PLATMOD_ERROR_NO_ERROR);
    ASSERT_EQ(api().head_pose_subscribe(device, Poses::keep, &poses), PLATMOD_ERROR_NO_ERROR);
    ASSERT_TRUE(engine().wait_until([&] { return engine().gaze_points() >= 10 && poses.count() >= 3; }))
        << engine().all_lines();

    emulator->unplug();  // the connection drops; the socket stays
    ASSERT_TRUE(subject.wait_for_change(emulator->itp_url(), PLATMOD_DEVICE_CHANGED)) << engine().all_lines();
    const size_t gaze_before = engine().gaze_points();
    const size_t poses_before = poses.count();
    ASSERT_TRUE(engine().wait_until(
        [&] { return engine().gaze_points() >= gaze_before + 10 && poses.count() >= poses_before + 3; }))
        << engine().all_lines();

    // The module started every stream again itself on the new connection.
    for (const uint32_t stream : {1280u, 1281u, 1284u}) {
        SCOPED_TRACE(stream);
        EXPECT_EQ(emulator->subscribers(stream), 1u);
    }
    EXPECT_EQ(emulator->log().count(1220), 6u);  // three by the engine, three by the module
    const std::vector<Change> changes = engine().changes_of(emulator->itp_url());
    EXPECT_TRUE(std::none_of(changes.begin(), changes.end(),
                             [](const Change& c) { return c.change.kind == PLATMOD_DEVICE_REMOVED; }));
    EXPECT_EQ(changes.back().change.readiness, PLATMOD_DEVICE_READINESS_READY);
    EXPECT_EQ(changes.back().device, device);
    EXPECT_TRUE(engine().has_line(
        line("device_processing.cpp", "info", "Connection failed with device " + emulator->itp_url(),
             "tracker_processing_func")))
        << engine().all_lines();
    // The subscriptions are still the engine's to end.
    EXPECT_EQ(api().head_pose_unsubscribe(device), PLATMOD_ERROR_NO_ERROR);
    EXPECT_EQ(api().user_presence_unsubscribe(device), PLATMOD_ERROR_NO_ERROR);
    EXPECT_EQ(api().gaze_point_unsubscribe(device), PLATMOD_ERROR_NO_ERROR);
    EXPECT_EQ(emulator->subscribers(1281), 0u);
}

TEST_F(PlatformModule, ASixthTrackerIsRefusedOnceAndTakenUpWhenAnotherGoes) {
    std::vector<std::unique_ptr<TrackerEmulator>> emulators;
    for (int i = 1; i <= 6; ++i) emulators.push_back(started(with_serial("MRV40-00000010" + std::to_string(i))));
    ASSERT_EQ(subject.create(), PLATMOD_ERROR_NO_ERROR);

    const std::vector<Change> changes = engine().changes();
    ASSERT_EQ(changes.size(), 5u) << engine().all_lines();
    // Its events are what runs out: in the pass inside create the update thread's exit event is
    // not made yet, so there the sixth gets its image event and lacks its processing exit event.
    const std::string refusal = line(kTakeUp, "error", "[FATAL] Exit thread could not be created!", "start_threads");
    EXPECT_TRUE(engine().has_line(refusal)) << engine().all_lines();
    std::vector<TrackerEmulator*> taken;
    TrackerEmulator* refused = nullptr;
    for (const auto& emulator : emulators) {
        if (engine().changes_of(emulator->itp_url()).empty()) {
            refused = emulator.get();
        } else {
            taken.push_back(emulator.get());
        }
    }
    ASSERT_NE(refused, nullptr);
    ASSERT_EQ(taken.size(), 5u);
    // Its connection is let go.
    EXPECT_TRUE(engine().wait_until([&] { return refused->connection_count() == 0; }));

    // Passes go by (another tracker's connection drops twice and is made again each time) without
    // the sixth being connected, or refused, again.
    for (size_t drop = 1; drop <= 2; ++drop) {
        taken[0]->unplug();
        ASSERT_TRUE(subject.wait_for_change(taken[0]->itp_url(), PLATMOD_DEVICE_CHANGED, drop)) << engine().all_lines();
    }
    EXPECT_EQ(refused->log().count(1000), 1u);
    EXPECT_EQ(engine().count_lines(refusal), 1u) << engine().all_lines();
    EXPECT_FALSE(engine().has_line(line(kTakeUp, "error", "[FATAL] Sif event could not be created!", "start_threads")))
        << engine().all_lines();
    EXPECT_EQ(engine().changes().size(), 7u);

    // One of the five goes: it is removed, and the sixth is taken up.
    taken[1]->vanish();
    ASSERT_TRUE(subject.wait_for_change(taken[1]->itp_url(), PLATMOD_DEVICE_REMOVED)) << engine().all_lines();
    ASSERT_TRUE(subject.wait_for_change(refused->itp_url(), PLATMOD_DEVICE_ADDED)) << engine().all_lines();
    EXPECT_EQ(engine().changes_of(refused->itp_url()).front().change.readiness, PLATMOD_DEVICE_READINESS_READY);
}

// A tracker socket that accepts every connection and never answers, as a tracker whose USB side
// hangs: it counts the connections by client type (1 itp commands, 6 SCP) and sees when the
// module lets each one go.
class HungTracker {
public:
    explicit HungTracker(const std::filesystem::path& socket)
        : service_(socket, [this](int fd, uint8_t type) {
              count(type, opened_);
              irvos::fwupgrade::testing::wait_closed(fd);
              count(type, closed_);
          }) {}

    size_t opened(uint8_t type) const {
        std::lock_guard lock(mutex_);
        return opened_[type];
    }
    size_t closed(uint8_t type) const {
        std::lock_guard lock(mutex_);
        return closed_[type];
    }
    bool listening() const { return service_.listening(); }

private:
    void count(uint8_t type, size_t (&counts)[256]) {
        std::lock_guard lock(mutex_);
        ++counts[type];
    }

    mutable std::mutex mutex_;
    size_t opened_[256] = {};
    size_t closed_[256] = {};
    irvos::fwupgrade::testing::FakeUsbService service_;  // last: its handlers use the counts
};

// Each attempt on the silent tracker takes 6 s (3 s for the connection, 3 s for the upgrade-mode
// probe); neither platmod_create nor another tracker's removal waits for one.
TEST_F(PlatformModule, ATrackerThatNeverAnswersHoldsUpNeitherCreationNorTheOthers) {
    const std::string silent_url = "irvos-itp://IRVOS-HUNG00001";
    HungTracker silent(run_dir.path() / "IRVOS-HUNG00001");
    ASSERT_TRUE(silent.listening());
    const auto emulator = started({});
    ASSERT_EQ(subject.create(), PLATMOD_ERROR_NO_ERROR);
    EXPECT_EQ(engine().changes_of(emulator->itp_url()).size(), 1u) << engine().all_lines();
    EXPECT_EQ(silent.opened(1), 1u);
    EXPECT_EQ(silent.closed(kScp), 0u) << "platmod_create waited for the silent tracker's attempt to end";

    // Its next attempt comes after a pause; while that one runs, the other tracker goes and its
    // removal is reported at once.
    ASSERT_TRUE(engine().wait_until([&] { return silent.opened(1) >= 2; })) << engine().all_lines();
    const size_t ended = silent.closed(kScp);
    emulator->vanish();
    ASSERT_TRUE(subject.wait_for_change(emulator->itp_url(), PLATMOD_DEVICE_REMOVED)) << engine().all_lines();
    EXPECT_EQ(silent.closed(kScp), ended) << "the removal waited for the silent tracker's attempt to end";

    // Failing alike, it is logged once; it is never reported.
    ASSERT_TRUE(engine().wait_until([&] { return silent.closed(kScp) >= 2; })) << engine().all_lines();
    size_t warnings = 0;
    for (const std::string& text : engine().lines()) {
        warnings += text.find("Failed to connect to device " + silent_url + " (") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(warnings, 1u) << engine().all_lines();
    EXPECT_TRUE(engine().changes_of(silent_url).empty());
    subject.destroy();  // waits for a running attempt
}

TEST_F(PlatformModule, SubscriptionsAreKeptOnePerStream) {
    const auto emulator = started({});
    ASSERT_EQ(subject.create(), PLATMOD_ERROR_NO_ERROR);
    platmod_device_t* device = subject.device_of(emulator->itp_url());
    ASSERT_NE(device, nullptr);
    const auto presence = [](uint32_t, int64_t, void*) {};
    const auto head_pose = [](const platmod_head_pose_t*, void*) {};

    ASSERT_EQ(api().gaze_point_subscribe(device, Engine::gaze_point_callback, &engine()), PLATMOD_ERROR_NO_ERROR);
    EXPECT_EQ(api().gaze_point_subscribe(device, Engine::gaze_point_callback, nullptr), PLATMOD_ERROR_ALREADY_SUBSCRIBED);
    EXPECT_EQ(emulator->log().count(1220), 1u);  // no second tracker call
    // The first callback stays: gaze still arrives with its context.
    ASSERT_TRUE(engine().wait_until([&] { return engine().gaze_points() >= 3; }));
    EXPECT_EQ(api().gaze_point_unsubscribe(device), PLATMOD_ERROR_NO_ERROR);
    EXPECT_EQ(api().gaze_point_unsubscribe(device), PLATMOD_ERROR_NOT_SUBSCRIBED);
    EXPECT_TRUE(engine().has_line(
        line(kDeviceCalls, "info", "Client is already subscribed to gaze_point!", "platmod_gaze_point_subscribe")));
    EXPECT_TRUE(engine().has_line(
        line(kDeviceCalls, "info", "Client is not subscribed to gaze_point", "platmod_gaze_point_unsubscribe")));

    EXPECT_EQ(api().user_presence_subscribe(device, presence, nullptr), PLATMOD_ERROR_NO_ERROR);
    EXPECT_EQ(api().user_presence_subscribe(device, presence, nullptr), PLATMOD_ERROR_ALREADY_SUBSCRIBED);
    EXPECT_EQ(api().user_presence_unsubscribe(device), PLATMOD_ERROR_NO_ERROR);
    EXPECT_EQ(api().head_pose_subscribe(device, head_pose, nullptr), PLATMOD_ERROR_NO_ERROR);
    EXPECT_EQ(api().head_pose_unsubscribe(device), PLATMOD_ERROR_NO_ERROR);
    EXPECT_EQ(api().head_pose_unsubscribe(device), PLATMOD_ERROR_NOT_SUBSCRIBED);
    EXPECT_EQ(emulator->subscribers(1281), 0u);

    // Missing arguments, and the streams this module does not offer.
    EXPECT_EQ(api().gaze_point_subscribe(nullptr, Engine::gaze_point_callback, nullptr), PLATMOD_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(api().gaze_point_subscribe(device, nullptr, nullptr), PLATMOD_ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(engine().has_line(line(kDeviceCalls, "error", "callback is null", "platmod_gaze_point_subscribe")));
    EXPECT_EQ(api().head_pose2_subscribe(nullptr, nullptr, nullptr), PLATMOD_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(api().head_pose2_unsubscribe(device), PLATMOD_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(api().wearable_subscribe(device, nullptr, nullptr), PLATMOD_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(api().wearable_unsubscribe(nullptr), PLATMOD_ERROR_NOT_SUPPORTED);
}

TEST_F(PlatformModule, CallsOnADeviceThatIsGoneFailAsNotConnected) {
    const auto emulator = started({});
    ASSERT_EQ(subject.create(), PLATMOD_ERROR_NO_ERROR);
    platmod_device_t* device = subject.device_of(emulator->itp_url());
    ASSERT_NE(device, nullptr);
    emulator->vanish();
    ASSERT_TRUE(subject.wait_for_change(emulator->itp_url(), PLATMOD_DEVICE_REMOVED)) << engine().all_lines();
    const platmod_device_change_t removed = engine().changes().back().change;
    EXPECT_EQ(removed.info_valid, 0u);
    EXPECT_STREQ(removed.info.serial_number, "MRV40-000000001");  // the last values read

    EXPECT_EQ(api().gaze_point_subscribe(device, Engine::gaze_point_callback, &engine()),
              PLATMOD_ERROR_CONNECTION_FAILED);
    EXPECT_TRUE(engine().has_line(line(kDeviceCalls, "error", "Device has not connected", "platmod_gaze_point_subscribe")));
    platmod_display_area_t area{};
    EXPECT_EQ(api().get_display_area(device, &area), PLATMOD_ERROR_CONNECTION_FAILED);
    EXPECT_EQ(api().get_display_area(device, nullptr), PLATMOD_ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(engine().has_line(line(kDeviceCalls, "error", "display_area is null", "platmod_get_display_area")));
}

TEST_F(PlatformModule, ADisplayAreaWrittenIsReadBackFromTheCache) {
    const auto emulator = started({});
    ASSERT_EQ(subject.create(), PLATMOD_ERROR_NO_ERROR);
    platmod_device_t* device = subject.device_of(emulator->itp_url());
    ASSERT_NE(device, nullptr);
    const platmod_display_area_t written{{-200, 300, 40}, {200, 300, 40}, {-200, 50, 10}};
    ASSERT_EQ(api().set_display_area(device, &written), PLATMOD_ERROR_NO_ERROR) << engine().all_lines();
    EXPECT_EQ(emulator->state().display_area.top_left.y, 300.0);
    const size_t reads = emulator->log().count(1430);
    platmod_display_area_t read{};
    ASSERT_EQ(api().get_display_area(device, &read), PLATMOD_ERROR_NO_ERROR);
    EXPECT_EQ(std::memcmp(&read, &written, sizeof read), 0);
    EXPECT_EQ(emulator->log().count(1430), reads);  // no tracker call

    std::vector<uint8_t> blob;
    const auto keep = [](const void* data, size_t size, void* user_data) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        static_cast<std::vector<uint8_t>*>(user_data)->assign(bytes, bytes + size);
    };
    ASSERT_EQ(api().calibration_retrieve(device, keep, &blob), PLATMOD_ERROR_NO_ERROR);
    ASSERT_FALSE(blob.empty());
    EXPECT_EQ(api().calibration_apply(device, blob.data(), blob.size()), PLATMOD_ERROR_NO_ERROR);
    EXPECT_EQ(emulator->state().calibration, blob);
    EXPECT_EQ(api().calibration_apply(device, nullptr, 4), PLATMOD_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(api().calibration_retrieve(device, nullptr, nullptr), PLATMOD_ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(engine().has_line(line(kDeviceCalls, "error", "receiver is null", "platmod_calibration_retrieve")));

    // A refusal of the tracker is an internal error of the module, logged with the tracker's name.
    irvos::testing::OperationFault refuse;
    refuse.status = 0x20000502;
    emulator->set_fault(1110, refuse);
    EXPECT_EQ(api().calibration_apply(device, blob.data(), blob.size()), PLATMOD_ERROR_INTERNAL);
    EXPECT_TRUE(engine().has_line(line(kDeviceCalls, "error",
                                       "Tracker error TRACKER_ERROR_OPERATION_FAILED with device " +
                                           emulator->itp_url() + " during calibration_apply",
                                       "platmod_calibration_apply")))
        << engine().all_lines();
}

TEST_F(PlatformModule, ANotificationThatChangesReadinessGivesOneChange) {
    using irvos::testing::DisplayArea;
    TrackerEmulatorConfig config;
    config.state.display_area = DisplayArea{{-2, 2, 0}, {2, 2, 0}, {-2, -2, 0}};  // not set
    const auto emulator = started(config);
    ASSERT_EQ(subject.create(), PLATMOD_ERROR_NO_ERROR);
    const std::string url = emulator->itp_url();
    ASSERT_EQ(engine().changes_of(url).size(), 1u);
    EXPECT_EQ(engine().changes_of(url)[0].change.readiness, PLATMOD_DEVICE_READINESS_DISPLAY_AREA_NOT_SET);

    const DisplayArea set{{-260, 160, 30}, {260, 160, 30}, {-260, 10, 0}};
    emulator->notify(1450, set);
    ASSERT_TRUE(subject.wait_for_change(url, PLATMOD_DEVICE_CHANGED)) << engine().all_lines();
    // The same area again and a power-save event change nothing; then a state code does.
    emulator->notify(1450, set);
    emulator->notify(3020);
    emulator->notify(3220, 9);
    ASSERT_TRUE(subject.wait_for_change(url, PLATMOD_DEVICE_CHANGED, 2)) << engine().all_lines();
    const std::vector<Change> changes = engine().changes_of(url);
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[1].change.readiness, PLATMOD_DEVICE_READINESS_READY);
    EXPECT_EQ(changes[2].change.readiness, PLATMOD_DEVICE_READINESS_TRACKER_CODE);
    EXPECT_EQ(changes[1].change.info_valid, 1u);
    // The notified area is the cached one.
    platmod_display_area_t area{};
    ASSERT_EQ(api().get_display_area(subject.device_of(url), &area), PLATMOD_ERROR_NO_ERROR);
    EXPECT_EQ(area.top_left[0], -260.0f);
    EXPECT_EQ(area.bottom_left[1], 10.0f);
}

// Images of a drawn face at 10 Hz: the head-pose thread estimates at most one pose per image, the
// face is found, and destroying the module ends the thread.
TEST_F(PlatformModule, HeadPoseFollowsTheImageStream) {
    TrackerEmulatorConfig config;
    config.state.output_frequency_hz = 10;
    const cv::Mat face = zvr::synthetic::faceFrame();
    config.state.image.width = static_cast<uint32_t>(face.cols);
    config.state.image.height = static_cast<uint32_t>(face.rows);
    config.state.image.pixels.assign(face.data, face.data + face.total());
    const auto emulator = started(config);
    ASSERT_EQ(subject.create(), PLATMOD_ERROR_NO_ERROR);
    platmod_device_t* device = subject.device_of(emulator->itp_url());
    ASSERT_NE(device, nullptr);

    Poses poses;
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(api().head_pose_subscribe(device, Poses::keep, &poses), PLATMOD_ERROR_NO_ERROR);
    const auto valid_poses = [&] {
        std::lock_guard lock(poses.mutex);
        return std::count_if(poses.list.begin(), poses.list.end(),
                             [](const platmod_head_pose_t& pose) { return pose.position_validity == 1; });
    };
    ASSERT_TRUE(engine().wait_until([&] { return valid_poses() >= 5; })) << engine().all_lines();
    ASSERT_EQ(api().head_pose_unsubscribe(device), PLATMOD_ERROR_NO_ERROR);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    subject.destroy();  // joins the head-pose thread

    std::lock_guard lock(poses.mutex);
    // One estimate per image at most (and the two empty slots' first visits).
    EXPECT_LE(static_cast<double>(poses.list.size()), seconds * 10 + 3) << seconds << " s";
    int64_t previous = 0;
    for (const platmod_head_pose_t& pose : poses.list) {
        if (pose.position_validity == 0) continue;
        // A face in front of the camera, upright; each pose from a newer image.
        EXPECT_GT(pose.position_xyz[2], 0.0f);
        EXPECT_EQ(pose.rotation_validity_xyz[0], 1u);
        EXPECT_LT(std::abs(pose.rotation_xyz[2]), 0.5f);
        EXPECT_GT(pose.timestamp_us, previous);
        previous = pose.timestamp_us;
    }
    EXPECT_EQ(engine().all_lines().find("starvation"), std::string::npos) << engine().all_lines();
}

}  // namespace
}  // namespace irvos::platmod::testing
