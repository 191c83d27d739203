// A tracker behind the USB device service: the irvosusbd program (a child process on the simulated
// backend) serves a simulated USB tracker that the tracker emulator answers. Unplugging it is
// noticed once by the connection check, plugging it back restores the connection.
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "research/internal/eyetracker_cache.h"
#include "research/internal/internal_notifications.h"
#include "research/tests/library_fixture.h"
#include "testing/tracker_emulator/tracker_emulator.h"
#include "testing/usb_tracker_sim/usb_tracker_sim.h"
#include "usb/daemon/tests/child_process.h"

namespace irvos::research::testing {
namespace {

// Runs the whole chain from a simulated USB device to the research library and checks what the
// library logs, lists and notifies when the device goes and returns. SetUp builds the chain from
// its far end: the emulator, the simulated device that talks to it, then the daemon, pointed at
// the simulation folder by environment variables. The test then starts the library and drives
// everything by unplugging and plugging the simulated device. The callback stores notification
// types in a list under a mutex, and the test polls copies of that list.
constexpr const char* kSerial = "MRV40-000000042";
constexpr const char* kDeviceName = "IRVOS-MRV40-000000042";
constexpr const char* kKnown = "Local browser found and connected to irvos-itp://IRVOS-MRV40-000000042 (MRV40-000000042)";
// Stops after "Error: ", so a substring count finds the line whatever error text follows.
constexpr const char* kLost = "Connection to eye tracker lost irvos-itp://IRVOS-MRV40-000000042 (MRV40-000000042) Error: ";
constexpr const char* kRestored = "Connection to eye tracker restored irvos-itp://IRVOS-MRV40-000000042 (MRV40-000000042)";

std::mutex notifications_mutex;
// The list is not cleared anywhere here, so the sizes checked below count from the start of the
// process.
std::vector<uint32_t> notifications;

void receive_notification(IrvosResearchNotification* notification, int32_t) {
    const std::lock_guard lock(notifications_mutex);
    notifications.push_back(notification->notification_type);
}

std::vector<uint32_t> notifications_seen() {
    const std::lock_guard lock(notifications_mutex);
    return notifications;
}

// The position of the last line holding `text`, or -1.
int last_line_with(const std::vector<LogLine>& lines, const std::string& text) {
    // The scan goes on after a match: with matches at 3 and 10 the answer is 10. The ordering
    // check in the test relies on this, because the known line is logged at both connections.
    int found = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].text.find(text) != std::string::npos) {
            found = static_cast<int>(i);
        }
    }
    return found;
}

class ResearchUsbTrackerTest : public ResearchLibraryTest {
protected:
    void SetUp() override {
        ResearchLibraryTest::SetUp();
        const std::filesystem::path sim_dir = run_dir() / "irvos-usb-sim";
        std::filesystem::create_directory(sim_dir);
        irvos::testing::TrackerEmulatorConfig config;
        config.unix_socket = false;  // reachable only through the daemon
        // The emulator and the simulated device must carry the same serial, which is also part of
        // the device name and of the expected log lines.
        config.serial = kSerial;
        emulator_ = std::make_unique<irvos::testing::TrackerEmulator>(config);
        std::string error;
        ASSERT_TRUE(emulator_->start(&error)) << error;
        irvos::testing::UsbTrackerSimConfig sim_config;
        sim_config.folder = sim_dir;
        sim_config.serial = kSerial;
        // The simulated device is wired to the emulator's USB peer, so the emulator has to exist
        // first and is released after it in TearDown.
        sim_ = std::make_unique<irvos::testing::UsbTrackerSim>(sim_config, emulator_->usb_peer());
        sim_->set_clock(emulator_->clock_source());
        ASSERT_TRUE(sim_->plug());

        // The variables are set before the daemon is created because a process receives its
        // environment when it starts; setting them later would not reach it.
        setenv("IRVOS_USB_BACKEND", "simulated", 1);
        setenv("IRVOS_USB_SIM_DIR", sim_dir.c_str(), 1);
        unsetenv("IRVOS_USB_VENDOR_ID");
        setenv("IRVOS_POWER_BUS_ADDRESS", "", 1);  // never the machine's system bus
        daemon_ = std::make_unique<irvos::usbd::testing::ChildProcess>(IRVOSUSBD_PATH);
        ASSERT_TRUE(daemon_->started());
    }

    void TearDown() override {
        ResearchLibraryTest::TearDown();
        // GoogleTest runs TearDown even when an assertion in SetUp failed, so the daemon may not
        // have been created yet.
        if (daemon_ != nullptr) {
            EXPECT_EQ(daemon_->stop(SIGTERM), 0);
        }
        // Things are taken down from the user to the used: library, daemon, simulated device,
        // emulator.
        sim_.reset();
        emulator_.reset();
    }

    // Tells only that the path exists, not that a connection to it succeeds.
    bool socket_is_there() const { return std::filesystem::exists(run_dir() / kDeviceName); }

    std::unique_ptr<irvos::testing::TrackerEmulator> emulator_;
    std::unique_ptr<irvos::testing::UsbTrackerSim> sim_;
    std::unique_ptr<irvos::usbd::testing::ChildProcess> daemon_;
};

TEST_F(ResearchUsbTrackerTest, AnUnpluggedTrackerIsLostOnceAndRestoredWhenPluggedBack) {
    start();
    ASSERT_TRUE(log().wait_for_line(kKnown)) << log().all();
    size_t count = 0;
    IrvosResearchEyeTracker eyetracker = nullptr;
    eyetrackercache_get_eyetrackers(&eyetracker, 1, &count);
    ASSERT_EQ(count, 1u);
    // Registered after the first connection was logged, and for this one tracker.
    ASSERT_EQ(add_internal_notification_callback(1, eyetracker, receive_notification), QALVO_STATUS_OK);

    sim_->unplug();
    ASSERT_TRUE(log().wait_for_line(kLost)) << log().all();
    // The log line and the notification are separate events, so the test waits for the second
    // instead of expecting it to be there already.
    ASSERT_TRUE(eventually([] { return notifications_seen().size() == 1; }));
    EXPECT_EQ(notifications_seen(), std::vector<uint32_t>{IRVOS_RESEARCH_NOTIFICATION_CONNECTION_LOST});
    EXPECT_EQ(log().count_containing(kLost), 1u);
    // Starts at 1 so that a call that leaves the count untouched fails the check for 0.
    size_t listed = 1;
    eyetrackercache_get_eyetrackers(nullptr, 0, &listed);
    EXPECT_EQ(listed, 0u);
    // Later checks (every 2,000 ms) find the same failure and say nothing more.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * kConnectionCheckPeriodMs + 500));
    // The sleep of 2 * 2,000 + 500 = 4,500 ms leaves room for two more checks, so a repeated
    // report would show up here.
    EXPECT_EQ(log().count_containing(kLost), 1u) << log().all();
    EXPECT_EQ(notifications_seen().size(), 1u);

    // Counted before plugging in, so the line of the first connection cannot satisfy the wait:
    // with 1 line now, the wait ends at 2.
    const size_t known_before = log().count_containing(kKnown);
    ASSERT_TRUE(sim_->plug());
    ASSERT_TRUE(eventually([&] { return socket_is_there(); }));
    ASSERT_TRUE(log().wait_for([&](const std::vector<LogLine>& lines) {
        size_t known = 0;
        for (const LogLine& line : lines) {
            known += line.text == kKnown ? 1 : 0;
        }
        return known > known_before;
    })) << log().all();
    // One copy serves all the position checks, since positions from different copies of a growing
    // log could not be compared reliably.
    const std::vector<LogLine> lines = log().lines();
    const int restored = last_line_with(lines, kRestored);
    ASSERT_GE(restored, 0) << log().all();
    // The restored line must precede the newest known line. With known lines at 3 and 10 and the
    // restored line at 9, 9 < 10 passes, while the first known line would have given 9 < 3.
    EXPECT_LT(restored, last_line_with(lines, kKnown));
    EXPECT_EQ(lines[static_cast<size_t>(restored)].level, IRVOS_RESEARCH_LOG_LEVEL_INFORMATION);
    EXPECT_EQ(lines[static_cast<size_t>(last_line_with(lines, kLost))].level, IRVOS_RESEARCH_LOG_LEVEL_ERROR);
    ASSERT_TRUE(eventually([] { return notifications_seen().size() == 2; }));
    EXPECT_EQ(notifications_seen(), (std::vector<uint32_t>{IRVOS_RESEARCH_NOTIFICATION_CONNECTION_LOST,
                                                           IRVOS_RESEARCH_NOTIFICATION_CONNECTION_RESTORED}));
    eyetrackercache_get_eyetrackers(nullptr, 0, &listed);
    EXPECT_EQ(listed, 1u);
}

}  // namespace
}  // namespace irvos::research::testing
