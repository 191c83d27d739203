// Trackers that go away for a while and come back, or answer only in part, through the built
// module. Outages are the emulator's: it refuses connections (its socket stays) and drops the
// ones it has.
#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/tests/failing_thread_starts.h"
#include "modules/discovery/tests/run_dir.h"
#include "testing/tracker_emulator/tracker_emulator.h"
#include "vys/modules/fw_upgrade/tests/fake_usb_service.h"
#include "vys/src/platform_module_morv/tests/loaded_module.h"
#include "vys/src/platform_module_morv/tests/module_fixture.h"

namespace irvos::platmod::testing {
namespace {

using irvos::testing::TrackerEmulator;
using irvos::testing::TrackerEmulatorConfig;
using namespace std::chrono_literals;

constexpr const char* kTakeUp = "device_take_up.cpp";
constexpr uint8_t kScp = 6;  // client type of the USB device service's SCP connections

std::unique_ptr<TrackerEmulator> started(const std::string& serial) {
    TrackerEmulatorConfig config;
    config.serial = serial;
    return irvos::platmod::testing::started(std::move(config));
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

class ModuleRecovery : public ModuleFixture {};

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

// A stop that comes after the module settled which streams run on the new connection (it is
// stopping the image stream of a subscriber gone meanwhile, answered late) and before the
// connection is reported: the stream ends at the tracker all the same.
TEST_F(ModuleRecovery, AStreamStoppedJustBeforeItsTrackerIsReportedBackEndsAtTheTracker) {
    const auto emulator = started("MRV40-000000034");
    const std::string url = emulator->itp_url();
    ASSERT_EQ(subject.create(), PLATMOD_ERROR_NO_ERROR);
    platmod_device_t* device = subject.device_of(url);
    ASSERT_NE(device, nullptr);
    Counts counts;
    ASSERT_EQ(api().gaze_point_subscribe(device, Counts::on_gaze, &counts), PLATMOD_ERROR_NO_ERROR);
    ASSERT_EQ(api().head_pose_subscribe(device, Counts::on_pose, &counts), PLATMOD_ERROR_NO_ERROR);

    go_away(*emulator);
    ASSERT_TRUE(engine().wait_until(
        [&] { return has_line_containing(engine(), "Failed to reconnect to device " + url + " ("); }))
        << engine().all_lines();
    irvos::testing::OperationFault late;
    late.delay = 1500ms;
    late.times = 1;
    emulator->set_fault(1220, late);  // the new connection's gaze start
    const uint64_t before = emulator->log().last_sequence();
    emulator->come_back();
    ASSERT_TRUE(emulator->log().wait_for_request(1220, 30s, before).has_value()) << engine().all_lines();
    // Head pose goes while the streams are started: the pass stops its image stream, late.
    emulator->set_fault(1230, late);
    EXPECT_EQ(api().head_pose_unsubscribe(device), PLATMOD_ERROR_NO_ERROR) << engine().all_lines();
    ASSERT_TRUE(emulator->log().wait_for_request(1230, 30s, before).has_value()) << engine().all_lines();
    EXPECT_EQ(api().gaze_point_unsubscribe(device), PLATMOD_ERROR_NO_ERROR) << engine().all_lines();

    ASSERT_TRUE(subject.wait_for_change(url, PLATMOD_DEVICE_CHANGED)) << engine().all_lines();
    EXPECT_TRUE(engine().wait_until([&] { return emulator->subscribers(1280) == 0 && emulator->subscribers(1281) == 0; }))
        << "streaming for nobody\n"
        << engine().all_lines();
}

// Without threads to spare, the update pass tries a refusing tracker itself, once a pass: it
// does not start pass after pass at once (a loop of connects as fast as they are refused).
TEST_F(ModuleRecovery, ARefusingTrackerTriedWithoutAThreadOfItsOwnIsTriedOncePerPass) {
    const auto emulator = started("MRV40-000000035");
    const std::string url = emulator->itp_url();
    ASSERT_EQ(subject.create(), PLATMOD_ERROR_NO_ERROR) << engine().all_lines();
    ASSERT_NE(subject.device_of(url), nullptr);
    // The module's threads are unnamed: its update thread has this thread's name.
    char name[16] = {};
    ASSERT_EQ(pthread_getname_np(pthread_self(), name, sizeof name), 0);
    const irvos::common::testing::FailingThreadStarts no_threads(name);
    go_away(*emulator);
    ASSERT_TRUE(engine().wait_until(
        [&] { return has_line_containing(engine(), "Failed to reconnect to device " + url + " ("); }))
        << engine().all_lines();
    const size_t before = irvos::common::testing::FailingThreadStarts::refused();
    std::this_thread::sleep_for(3s);
    // Each attempt first asks for a thread: three passes, three attempts (and one to spare).
    EXPECT_LE(irvos::common::testing::FailingThreadStarts::refused() - before, 4u) << engine().all_lines();
}

// Refused connections cost nothing, so a tracker that refuses is asked again at every pass
// however long it refused: once it serves again its gaze resumes within a pass or two. (Pauses
// that doubled with every refusal would have grown to 8 s by the time it is back.)
TEST_F(ModuleRecovery, ATrackerBackAfterALongRefusalIsConnectedAgainPromptly) {
    const auto emulator = started("MRV40-000000032");
    const std::string url = emulator->itp_url();
    ASSERT_EQ(subject.create(), PLATMOD_ERROR_NO_ERROR);
    platmod_device_t* device = subject.device_of(url);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(api().gaze_point_subscribe(device, Engine::gaze_point_callback, &engine()), PLATMOD_ERROR_NO_ERROR);
    ASSERT_TRUE(engine().wait_until([&] { return engine().gaze_points() >= 5; })) << engine().all_lines();

    go_away(*emulator);
    ASSERT_TRUE(engine().wait_until(
        [&] { return has_line_containing(engine(), "Failed to reconnect to device " + url + " ("); }))
        << engine().all_lines();
    std::this_thread::sleep_for(9s);  // the outage: the first refusal above, then nine seconds more

    const size_t before = engine().gaze_points();
    const auto back = std::chrono::steady_clock::now();
    emulator->come_back();
    ASSERT_TRUE(engine().wait_until([&] { return engine().gaze_points() >= before + 5; })) << engine().all_lines();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - back);
    EXPECT_LT(waited, 4s) << waited.count() << " ms\n" << engine().all_lines();
    // Failing alike all along, it was logged once.
    size_t warnings = 0;
    for (const std::string& text : engine().lines()) {
        warnings += text.find("Failed to reconnect to device " + url + " (") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(warnings, 1u) << engine().all_lines();
}

// Five trackers fill the module. One goes away for a while; a newcomer plugged meanwhile waits,
// refused once as any sixth, and the one that comes back is connected again in its old place.
TEST_F(ModuleRecovery, AReconnectingTrackerKeepsItsPlaceAndANewcomerWaits) {
    std::vector<std::unique_ptr<TrackerEmulator>> emulators;
    for (int i = 1; i <= 5; ++i) emulators.push_back(started("MRV40-00000020" + std::to_string(i)));
    ASSERT_EQ(subject.create(), PLATMOD_ERROR_NO_ERROR);
    ASSERT_EQ(engine().changes().size(), 5u) << engine().all_lines();
    TrackerEmulator& away = *emulators[0];

    go_away(away);
    ASSERT_TRUE(engine().wait_until(
        [&] { return has_line_containing(engine(), "Failed to reconnect to device " + away.itp_url() + " ("); }))
        << engine().all_lines();
    const auto newcomer = started("MRV40-000000206");
    const std::string refusal = line(kTakeUp, "error", "[FATAL] Sif event could not be created!", "start_threads");
    ASSERT_TRUE(engine().wait_until(
        [&] { return engine().has_line(refusal) || !engine().changes_of(newcomer->itp_url()).empty(); }))
        << engine().all_lines();
    EXPECT_TRUE(engine().changes_of(newcomer->itp_url()).empty()) << "the newcomer took the place";

    away.come_back();
    ASSERT_TRUE(engine().wait_until([&] { return engine().changes_of(away.itp_url()).size() >= 2; }))
        << engine().all_lines();
    const std::vector<Change> changes = engine().changes_of(away.itp_url());
    EXPECT_EQ(changes[1].change.kind, PLATMOD_DEVICE_CHANGED) << engine().all_lines();
    EXPECT_EQ(changes[1].change.readiness, PLATMOD_DEVICE_READINESS_READY);
    // Passes go by (another tracker's connection drops and is made again) without the newcomer
    // being connected, or refused, again.
    emulators[1]->unplug();
    ASSERT_TRUE(subject.wait_for_change(emulators[1]->itp_url(), PLATMOD_DEVICE_CHANGED)) << engine().all_lines();
    EXPECT_EQ(engine().changes_of(away.itp_url()).size(), 2u) << engine().all_lines();
    EXPECT_EQ(engine().count_lines(refusal), 1u) << engine().all_lines();
    EXPECT_EQ(newcomer->log().count(1000), 1u);
    EXPECT_TRUE(engine().changes_of(newcomer->itp_url()).empty());

    // A tracker that goes for good makes room for it.
    emulators[2]->vanish();
    ASSERT_TRUE(subject.wait_for_change(emulators[2]->itp_url(), PLATMOD_DEVICE_REMOVED)) << engine().all_lines();
    ASSERT_TRUE(subject.wait_for_change(newcomer->itp_url(), PLATMOD_DEVICE_ADDED)) << engine().all_lines();
}

// A tracker whose itp connections are served by an emulator, behind a socket of the test's own
// whose SCP connections (the firmware channel) are accepted and never answered.
class SilentFirmwareChannel {
public:
    // The emulator listens in a folder of its own beside the run folder, so the module finds
    // only the socket of plug(). It is started before any module runs: the run folder's variable
    // changes meanwhile.
    SilentFirmwareChannel(const std::filesystem::path& run_dir, const std::string& name, const std::string& serial)
        : run_dir_(run_dir), name_(name), backend_dir_(run_dir / ("backend-" + name)) {
        std::filesystem::create_directory(backend_dir_);
        setenv("IRVOS_RUN_DIR", backend_dir_.c_str(), 1);
        emulator_ = started(serial);
        setenv("IRVOS_RUN_DIR", run_dir.c_str(), 1);
        backend_ = emulator_->socket_path();
    }
    ~SilentFirmwareChannel() {
        stopping_ = true;
        service_.reset();  // joins every connection's thread
    }

    // The tracker's socket appears in the run folder.
    bool plug() {
        service_ = std::make_unique<irvos::fwupgrade::testing::FakeUsbService>(
            run_dir_ / ("IRVOS-" + name_), [this](int fd, uint8_t type) { serve(fd, type); });
        return service_->listening();
    }
    std::string url() const { return "irvos-itp://IRVOS-" + name_; }
    size_t scp_opened() const { return scp_opened_; }
    size_t scp_closed() const { return scp_closed_; }

private:
    // Waits until the client closes `fd` or the test ends.
    void wait_closed(int fd) {
        while (!stopping_) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 50) <= 0) continue;
            char byte;
            if (::recv(fd, &byte, 1, 0) <= 0) return;
        }
    }

    // Bytes both ways between the module and the emulator until either side ends.
    void pass_on(int fd, uint8_t type) {
        const int upstream = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, backend_.c_str(), sizeof address.sun_path - 1);
        if (upstream < 0 || ::connect(upstream, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::send(upstream, &type, 1, MSG_NOSIGNAL) != 1) {
            if (upstream >= 0) ::close(upstream);
            return;
        }
        pollfd ends[2] = {{fd, POLLIN, 0}, {upstream, POLLIN, 0}};
        char buffer[16384];
        while (!stopping_) {
            if (::poll(ends, 2, 50) <= 0) continue;
            bool over = false;
            for (int from = 0; from < 2 && !over; ++from) {
                if (ends[from].revents == 0) continue;
                const ssize_t got = ::recv(ends[from].fd, buffer, sizeof buffer, 0);
                over = got <= 0 || ::send(ends[1 - from].fd, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got;
            }
            if (over) break;
        }
        ::close(upstream);
    }

    void serve(int fd, uint8_t type) {
        if (type != kScp) {
            pass_on(fd, type);
            return;
        }
        ++scp_opened_;
        wait_closed(fd);
        ++scp_closed_;
    }

    std::filesystem::path run_dir_;
    std::string name_;
    std::filesystem::path backend_dir_;
    std::unique_ptr<TrackerEmulator> emulator_;
    std::string backend_;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> scp_opened_{0};
    std::atomic<size_t> scp_closed_{0};
    std::unique_ptr<irvos::fwupgrade::testing::FakeUsbService> service_;
};

// Reading a tracker's firmware details over a channel that never answers takes seconds; neither
// platmod_create nor another tracker's removal waits for it, and the tracker is taken up once its
// check has ended (its firmware cannot be checked, so it is connected as it is).
TEST_F(ModuleRecovery, AFirmwareChannelThatNeverAnswersHoldsUpNeitherCreationNorTheOthers) {
    SilentFirmwareChannel first(run_dir.path(), "SILENT0001", "MRV40-000000041");
    SilentFirmwareChannel second(run_dir.path(), "SILENT0002", "MRV40-000000042");
    SilentFirmwareChannel third(run_dir.path(), "SILENT0003", "MRV40-000000044");
    ASSERT_TRUE(first.plug() && second.plug());
    const auto plain = started("MRV40-000000043");
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(subject.create(), PLATMOD_ERROR_NO_ERROR);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    // It promises 2 s; each check that it would wait for takes more than 3 s.
    EXPECT_LT(took, 4s) << took.count() << " ms: platmod_create waited for the firmware checks";
    EXPECT_EQ(engine().changes_of(plain->itp_url()).size(), 1u) << engine().all_lines();

    // Both are taken up once their checks have ended.
    for (const std::string& url : {first.url(), second.url()}) {
        SCOPED_TRACE(url);
        ASSERT_TRUE(subject.wait_for_change(url, PLATMOD_DEVICE_ADDED)) << engine().all_lines();
        EXPECT_EQ(engine().changes_of(url)[0].change.readiness, PLATMOD_DEVICE_READINESS_READY);
    }
    EXPECT_EQ(engine().count_lines(line(kTakeUp, "warning", "[FATAL] Fwupg connection couldn't be made!",
                                        "device_plugged_in")),
              3u)
        << engine().all_lines();

    // A third one plugged later: while its check runs, the plain tracker goes, and its removal is
    // reported at once.
    ASSERT_TRUE(third.plug());
    ASSERT_TRUE(engine().wait_until([&] { return third.scp_opened() >= 1; })) << engine().all_lines();
    plain->vanish();
    ASSERT_TRUE(subject.wait_for_change(plain->itp_url(), PLATMOD_DEVICE_REMOVED)) << engine().all_lines();
    EXPECT_EQ(third.scp_closed(), 0u) << "the removal waited for the firmware check";
    ASSERT_TRUE(subject.wait_for_change(third.url(), PLATMOD_DEVICE_ADDED)) << engine().all_lines();
    subject.destroy();  // before the trackers go
}

}  // namespace
}  // namespace irvos::platmod::testing
