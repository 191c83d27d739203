// The library against the USB device service: the irvosusbd program (a child process on the
// simulated USB backend) serves a simulated tracker of this process, in a temporary run folder.
// Tracker metadata, a whole upgrade through upgrade mode and back, an SCP failure status, a
// tracker that refuses the switch to upgrade mode or leaves the bus before acknowledging it, a
// tracker removed during the payload, a status poll that times out, a push over the service's
// size limit, a tracker that stays busy after the upgrader gave up or past the service's own
// bound, and the irvos-fwupgrade tool (with packages for other trackers, a failed write,
// refusals that write nothing, metadata texts that carry control characters, a tool killed or
// stopped while the tracker writes, and a second tool while another one's upgrade runs).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "modules/discovery/tests/run_dir.h"
#include "testing/usb_tracker_sim/usb_tracker_sim.h"
#include "usb/daemon/tests/child_process.h"
#include "vys/modules/fw_upgrade/irvos_fwupgrade.h"
#include "vys/modules/fw_upgrade/tests/package_bytes.h"

namespace irvos::fwupgrade::testing {
namespace {

using irvos::testing::UsbTrackerSim;
using irvos::testing::UsbTrackerSimConfig;
using irvos::usbd::testing::ChildProcess;

constexpr const char* kSerial = "MRV40-000000077";
constexpr const char* kDeviceName = "IRVOS-MRV40-000000077";
constexpr const char* kUrl = "irvos-itp://IRVOS-MRV40-000000077";

class UsbServiceUpgradeTest : public ::testing::Test {
protected:
    UsbTrackerSimConfig tracker() const {
        UsbTrackerSimConfig config;
        config.serial = kSerial;
        config.metadata = {"/fw/upgradeprotocolversion=2", "/hw/platformtype=MRV4-PT", "/fw/i2serverversion=2.3.0"};
        config.metadata_after_download = {"/fw/upgradeprotocolversion=2", "/hw/platformtype=MRV4-PT",
                                          "/fw/i2serverversion=2.4.0"};
        config.dfu_download_state = 3;  // dfuDNLOAD-SYNC while it takes the image in
        return config;
    }

    // Plugs the tracker, starts the service with `service_env` set for it alone, waits for the
    // tracker's socket and makes a context on it.
    void start(UsbTrackerSimConfig config, const std::vector<std::pair<const char*, const char*>>& service_env = {}) {
        const std::filesystem::path sim_dir = run_dir_.path() / "irvos-usb-sim";
        std::filesystem::create_directory(sim_dir);
        config.folder = sim_dir;
        sim_ = std::make_unique<UsbTrackerSim>(config, std::make_shared<irvos::testing::ScriptedPeer>());
        ASSERT_TRUE(sim_->plug());
        setenv("IRVOS_USB_BACKEND", "simulated", 1);
        setenv("IRVOS_USB_SIM_DIR", sim_dir.c_str(), 1);
        unsetenv("IRVOS_USB_VENDOR_ID");
        for (const auto& [name, value] : service_env) {
            setenv(name, value, 1);
        }
        service_ = std::make_unique<ChildProcess>(IRVOSUSBD_PATH);
        for (const auto& [name, value] : service_env) {
            unsetenv(name);
        }
        ASSERT_TRUE(service_->started());
        ASSERT_TRUE(UsbTrackerSim::wait_until([&] { return std::filesystem::exists(run_dir_.path() / kDeviceName); },
                                              30'000));
        ASSERT_EQ(irvos_fwupgrade_context_create(&context_, kUrl, nullptr, &log_), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
    }

    void TearDown() override {
        finish();
        unsetenv("IRVOS_FWUPGRADE_PROGRESS_WAIT_MS");
    }

    // Ends what start() began: the context, the service and the tracker.
    void finish() {
        if (context_ != nullptr) {
            EXPECT_EQ(irvos_fwupgrade_context_destroy(context_), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
            context_ = nullptr;
        }
        if (service_ != nullptr) {
            EXPECT_EQ(service_->stop(SIGTERM), 0);
            service_.reset();
        }
        sim_.reset();
    }

    static std::vector<uint8_t> package_with(const std::vector<uint8_t>& image, const char* platform_type = "MRV4-PT",
                                             const char* version = "2.4.0") {
        PackageBytes package;
        package.metadata("Morv", platform_type, version).image(image);
        return package.bytes();
    }

    // The states the receiver heard (the percentages of the image pushed left out).
    irvos_fwupgrade_error_t upgrade(const std::vector<uint8_t>& image, std::vector<int>* states) {
        const std::vector<uint8_t> package = package_with(image);
        const fwupgrade_custom_state_receiver_t receiver{
            states, [](irvos_fwupgrade_state_t state, int32_t progress, void* user) {
                if (progress < 0) {
                    static_cast<std::vector<int>*>(user)->push_back(state);
                }
            }};
        return irvos_fwupgrade_upgrade_firmware(context_, package.data(), package.size(), &receiver);
    }

    // Writes a package file into the run folder.
    std::string package_file(const std::vector<uint8_t>& package, const char* name = "firmware.irvospkg") {
        const std::filesystem::path file = run_dir_.path() / name;
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(package.data()),
                                                    static_cast<std::streamsize>(package.size()));
        return file.string();
    }

    struct ToolRun {
        std::string output;  // standard output and standard error, as a terminal shows them
        int exit;
    };

    // The tool as a program, its standard error on its standard output; its process id is the
    // tool's own (the shell is replaced).
    static std::unique_ptr<ChildProcess> start_tool(const std::vector<std::string>& arguments) {
        std::string command = "exec '" IRVOS_FWUPGRADE_TOOL_PATH "'";
        for (const std::string& argument : arguments) {
            command += " '" + argument + "'";
        }
        return std::make_unique<ChildProcess>("/bin/sh", std::vector<std::string>{"-c", command + " 2>&1"});
    }

    static ToolRun ended(ChildProcess& tool) {
        ToolRun run{tool.read_all(), 0};
        run.exit = tool.wait_for_exit();
        return run;
    }

    static ToolRun run_tool(const std::vector<std::string>& arguments) { return ended(*start_tool(arguments)); }

    // Whether the tool said `text`; its whole output is shown when it did not.
    static ::testing::AssertionResult said(const ToolRun& run, const std::string& text) {
        if (run.output.find(text) != std::string::npos) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "not said: " << text << "\noutput:\n" << run.output;
    }

    irvos_fwupgrade_state_t state() {
        irvos_fwupgrade_state_t state = IRVOS_FWUPGRADE_STATE_OTHER;
        EXPECT_EQ(irvos_fwupgrade_get_state(context_, &state), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
        return state;
    }

    size_t requests(uint8_t request) const {
        size_t count = 0;
        for (const auto& record : sim_->control_log()) {
            count += record.setup.request == request ? 1 : 0;
        }
        return count;
    }
    size_t mode_switches() const { return requests(16); }
    size_t status_polls() const { return requests(3); }  // DFU GETSTATUS

    // Waits until the service answers the tracker's state with `wanted`.
    bool state_becomes(irvos_fwupgrade_state_t wanted) {
        return UsbTrackerSim::wait_until(
            [&] {
                irvos_fwupgrade_state_t now = IRVOS_FWUPGRADE_STATE_OTHER;
                return irvos_fwupgrade_get_state(context_, &now) == IRVOS_FWUPGRADE_ERROR_NO_ERROR && now == wanted;
            },
            20'000);
    }

    irvos::testing::TempRunDir run_dir_;
    std::vector<std::string> lines_;
    const irvos_fwupgrade_custom_log_t log_{&lines_, [](void* lines, const char* text) {
                                               static_cast<std::vector<std::string>*>(lines)->push_back(text);
                                           }};
    std::unique_ptr<UsbTrackerSim> sim_;
    std::unique_ptr<ChildProcess> service_;
    irvos_fwupgrade_context_t* context_ = nullptr;
};

TEST_F(UsbServiceUpgradeTest, TrackerMetadataNamesTheFamilyAndThePlatformType) {
    start(tracker());
    irvos_fwupgrade_metadata_t metadata{};
    ASSERT_EQ(irvos_fwupgrade_get_eye_tracker_metadata(context_, &metadata), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
    EXPECT_STREQ(metadata.generation, "Morv");
    EXPECT_STREQ(metadata.platform_type, "MRV4-PT");
    EXPECT_STREQ(metadata.firmware_version, "2.3.0");
    EXPECT_EQ(state(), IRVOS_FWUPGRADE_STATE_NORMAL);
}

// The image goes through upgrade mode and back; the context's SCP connection follows the
// tracker and then reads the new firmware's version.
TEST_F(UsbServiceUpgradeTest, AnUpgradeReportsEachStateAndTheTrackerReturnsWithTheNewVersion) {
    start(tracker());
    const std::vector<uint8_t> image = image_of(300'000);
    std::vector<int> states;
    ASSERT_EQ(upgrade(image, &states), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
    EXPECT_EQ(states, (std::vector<int>{2, 3, 4, 5}));
    EXPECT_EQ(sim_->firmware_image(), image);

    irvos_fwupgrade_metadata_t metadata{};
    EXPECT_TRUE(UsbTrackerSim::wait_until(
        [&] {
            return irvos_fwupgrade_get_eye_tracker_metadata(context_, &metadata) == IRVOS_FWUPGRADE_ERROR_NO_ERROR &&
                   std::string(metadata.firmware_version) == "2.4.0";
        },
        30'000));
    EXPECT_EQ(sim_->product_id(), irvos::testing::kSimNormalProduct);
    EXPECT_EQ(state(), IRVOS_FWUPGRADE_STATE_NORMAL);
}

TEST_F(UsbServiceUpgradeTest, AnScpFailureStatusFailsTheRequestWith7) {
    UsbTrackerSimConfig config = tracker();
    config.metadata_status = -2;
    start(config);
    irvos_fwupgrade_metadata_t metadata{};
    EXPECT_EQ(irvos_fwupgrade_get_eye_tracker_metadata(context_, &metadata), IRVOS_FWUPGRADE_ERROR_PARSE_RESPONSE);
    EXPECT_EQ(state(), IRVOS_FWUPGRADE_STATE_NORMAL);  // the connection serves on
}

// The service answers the push with its failure record at once: the upgrade fails long before
// its status wait would, the SCP connection is answered again, and the next push goes through.
TEST_F(UsbServiceUpgradeTest, ATrackerThatStallsTheModeSwitchFailsTheUpgradeAndNothingHangs) {
    setenv("IRVOS_FWUPGRADE_PROGRESS_WAIT_MS", "60000", 1);
    start(tracker());
    sim_->fail_control(16, irvos::testing::Fault::kStall);
    std::vector<int> states;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(upgrade(image_of(1000), &states), IRVOS_FWUPGRADE_ERROR_OPERATION_FAILED);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
    EXPECT_EQ(states, (std::vector<int>{2, 6}));
    EXPECT_EQ(state(), IRVOS_FWUPGRADE_STATE_NORMAL);

    states.clear();
    EXPECT_EQ(upgrade(image_of(1000), &states), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
    EXPECT_EQ(states, (std::vector<int>{2, 3, 4, 5}));
}

// A tracker that switches re-enumerates at once and may leave the bus before its acknowledgement
// gets out: that is no refusal, and the upgrade goes through.
TEST_F(UsbServiceUpgradeTest, ATrackerThatLeavesBeforeAcknowledgingTheSwitchIsUpgraded) {
    start(tracker());
    sim_->fail_control(16, irvos::testing::Fault::kCarryOutAndLeave);
    const std::vector<uint8_t> image = image_of(1000);
    std::vector<int> states;
    ASSERT_EQ(upgrade(image, &states), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
    EXPECT_EQ(states, (std::vector<int>{2, 3, 4, 5}));
    EXPECT_EQ(sim_->firmware_image(), image);
    EXPECT_TRUE(UsbTrackerSim::wait_until(
        [&] {
            irvos_fwupgrade_state_t now = IRVOS_FWUPGRADE_STATE_OTHER;
            return irvos_fwupgrade_get_state(context_, &now) == IRVOS_FWUPGRADE_ERROR_NO_ERROR &&
                   now == IRVOS_FWUPGRADE_STATE_NORMAL;
        },
        30'000));
}

// A tracker pulled out during the payload: the write failed (8, the receiver hears 6) rather
// than a bare broken connection, and the context's SCP requests are not left to time out while
// the connection waits in the stash: the first call after it learns the tracker is gone.
TEST_F(UsbServiceUpgradeTest, ATrackerRemovedDuringThePayloadFailsTheWriteAndScpCallsEndAtOnce) {
    start(tracker());
    sim_->fail_bulk_out(irvos::testing::Fault::kRemove);
    std::vector<int> states;
    EXPECT_EQ(upgrade(image_of(100'000), &states), IRVOS_FWUPGRADE_ERROR_OPERATION_FAILED);
    EXPECT_EQ(states, (std::vector<int>{2, 3, 6}));
    irvos_fwupgrade_error_t answer = IRVOS_FWUPGRADE_ERROR_NO_ERROR;
    EXPECT_TRUE(UsbTrackerSim::wait_until(
        [&] {
            irvos_fwupgrade_state_t now = IRVOS_FWUPGRADE_STATE_OTHER;
            answer = irvos_fwupgrade_get_state(context_, &now);
            return answer == IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED;
        },
        30'000))
        << "last answer " << answer;
}

// A status poll that the tracker never answers fails the write; the tracker stays in upgrade
// mode and the next upgrade goes through.
TEST_F(UsbServiceUpgradeTest, AStatusPollThatTimesOutFailsTheWriteAndTheNextUpgradeGoesThrough) {
    start(tracker());
    sim_->fail_control(3, irvos::testing::Fault::kTimeout, 1, 2);  // GETSTATUS: the first poll
    std::vector<int> states;
    EXPECT_EQ(upgrade(image_of(1000), &states), IRVOS_FWUPGRADE_ERROR_OPERATION_FAILED);
    EXPECT_EQ(states, (std::vector<int>{2, 3, 6}));
    EXPECT_EQ(state(), IRVOS_FWUPGRADE_STATE_UPGRADE_MODE);

    states.clear();
    EXPECT_EQ(upgrade(image_of(1000), &states), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
    EXPECT_EQ(states, (std::vector<int>{2, 3, 4, 5}));
}

TEST_F(UsbServiceUpgradeTest, APushOverTheServicesLimitIsRefused) {
    start(tracker(), {{"IRVOS_FWUP_IMAGE_MAX_BYTES", "4096"}});
    std::vector<int> states;
    EXPECT_EQ(upgrade(image_of(10'000), &states), IRVOS_FWUPGRADE_ERROR_OPERATION_FAILED);
    EXPECT_EQ(states, (std::vector<int>{2, 6}));
    EXPECT_EQ(mode_switches(), 0u);
    EXPECT_EQ(state(), IRVOS_FWUPGRADE_STATE_NORMAL);
}

// A tracker that reports itself busy for ever: the upgrader gives up (its progress bound runs
// out and it closes its connection), and the service polls on without it until its own bound;
// then the tracker is free: its state is asked, its metadata read, and the next upgrade goes
// through.
TEST_F(UsbServiceUpgradeTest, AfterTheUpgraderGivesUpTheServicePollsOnToItsBound) {
    UsbTrackerSimConfig config = tracker();
    config.dfu_busy_polls = 1'000'000;  // a status poll every 10 ms, "busy" every time
    start(config, {{"IRVOS_FWUP_DOWNLOAD_MAX_MS", "6000"}});
    setenv("IRVOS_FWUPGRADE_PROGRESS_WAIT_MS", "1500", 1);
    std::vector<int> states;
    EXPECT_EQ(upgrade(image_of(1000), &states), IRVOS_FWUPGRADE_ERROR_FIRMWARE_NO_RESPONSE);
    unsetenv("IRVOS_FWUPGRADE_PROGRESS_WAIT_MS");
    EXPECT_EQ(states, (std::vector<int>{2, 3, 4}));
    const size_t given_up_at = status_polls();
    EXPECT_TRUE(UsbTrackerSim::wait_until([&] { return status_polls() > given_up_at + 10; }));

    ASSERT_TRUE(state_becomes(IRVOS_FWUPGRADE_STATE_UPGRADE_MODE));
    const size_t polls = status_polls();
    irvos_fwupgrade_metadata_t metadata{};
    EXPECT_EQ(irvos_fwupgrade_get_eye_tracker_metadata(context_, &metadata), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
    EXPECT_EQ(status_polls(), polls);  // nobody polls any longer

    const ToolRun read = run_tool({"tracker", kUrl});
    EXPECT_EQ(read.exit, 0) << read.output;
    sim_->set_dfu_busy_polls(1);
    const ToolRun again = run_tool({"upgrade", "--force", kUrl, package_file(package_with(image_of(1000)))});
    EXPECT_EQ(again.exit, 0) << again.output;
    EXPECT_NE(again.output.find("upgrade finished\n"), std::string::npos) << again.output;
}

// A write whose tool is killed while the tracker is busy writing is carried through by the
// service: the tracker comes back in its normal personality with the new firmware, rather
// than being left in upgrade mode.
TEST_F(UsbServiceUpgradeTest, AWriteWhoseToolWasKilledIsFinishedAndTheTrackerRunsTheNewFirmware) {
    UsbTrackerSimConfig config = tracker();
    config.dfu_busy_polls = 300;  // "busy writing" for about 3 s
    start(config);
    const std::vector<uint8_t> image = image_of(1000);
    const std::unique_ptr<ChildProcess> run = start_tool({"upgrade", kUrl, package_file(package_with(image))});
    ASSERT_TRUE(run->wait_for_output("4 (busy writing)"));
    EXPECT_EQ(run->stop(SIGKILL), 128 + SIGKILL);

    EXPECT_TRUE(state_becomes(IRVOS_FWUPGRADE_STATE_NORMAL)) << "product 0x" << std::hex << sim_->product_id();
    EXPECT_EQ(sim_->product_id(), irvos::testing::kSimNormalProduct);
    EXPECT_EQ(sim_->firmware_image(), image);
    irvos_fwupgrade_metadata_t metadata{};
    ASSERT_EQ(irvos_fwupgrade_get_eye_tracker_metadata(context_, &metadata), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
    EXPECT_STREQ(metadata.firmware_version, "2.4.0");
}

// A tool stopped (as by Ctrl-Z) while the tracker is busy writing takes none of its status
// records. The service drops it once its connection is full instead of waiting for it at every
// poll: polling goes on at the tracker's pace, and another client's state question is answered
// at once. The stopped tool, continued, finds its connection ended and the tracker still busy.
TEST_F(UsbServiceUpgradeTest, AToolThatStopsReadingDoesNotHoldTheTracker) {
    UsbTrackerSimConfig config = tracker();
    config.dfu_busy_polls = 1'000'000;
    config.dfu_poll_timeout = 0;  // polled again at once, "busy" every time
    start(config);
    const std::unique_ptr<ChildProcess> run =
        start_tool({"upgrade", kUrl, package_file(package_with(image_of(1000)))});
    ASSERT_TRUE(run->wait_for_output("4 (busy writing)"));
    ASSERT_EQ(kill(run->pid(), SIGSTOP), 0);
    // Many more records than its connection holds (under 300 of 10 bytes).
    const size_t stopped_at = status_polls();
    EXPECT_TRUE(UsbTrackerSim::wait_until([&] { return status_polls() > stopped_at + 2000; }, 20'000))
        << status_polls() - stopped_at << " polls";
    for (int question = 0; question < 3; ++question) {
        irvos_fwupgrade_state_t now = IRVOS_FWUPGRADE_STATE_OTHER;
        EXPECT_EQ(irvos_fwupgrade_get_state(context_, &now), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
        EXPECT_EQ(now, IRVOS_FWUPGRADE_STATE_TRANSFERRING);
    }

    ASSERT_EQ(kill(run->pid(), SIGCONT), 0);
    const ToolRun continued = ended(*run);
    EXPECT_EQ(continued.exit, 1);
    EXPECT_TRUE(said(continued, "irvos-fwupgrade: error IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED (4)\n"
                                "tracker state: 3 (transferring)\n"
                                "next: the tracker is still taking an image in"));
}

// The write of a tool stopped while the tracker is busy writing goes on without it: the tracker
// comes back with the new firmware, and the tool, continued, finds its connection ended and the
// tracker running normally, which it does not take for the old firmware.
TEST_F(UsbServiceUpgradeTest, AStoppedToolsWriteIsFinishedWithoutIt) {
    UsbTrackerSimConfig config = tracker();
    config.dfu_busy_polls = 3000;
    config.dfu_poll_timeout = 0;  // polled again at once: far more records than a connection holds
    start(config);
    const std::vector<uint8_t> image = image_of(1000);
    const std::unique_ptr<ChildProcess> run = start_tool({"upgrade", kUrl, package_file(package_with(image))});
    ASSERT_TRUE(run->wait_for_output("4 (busy writing)"));
    ASSERT_EQ(kill(run->pid(), SIGSTOP), 0);
    EXPECT_TRUE(state_becomes(IRVOS_FWUPGRADE_STATE_NORMAL));
    EXPECT_EQ(sim_->firmware_image(), image);

    ASSERT_EQ(kill(run->pid(), SIGCONT), 0);
    const ToolRun continued = ended(*run);
    EXPECT_EQ(continued.exit, 1);
    EXPECT_TRUE(said(continued, "irvos-fwupgrade: error IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED (4)\n"
                                "tracker state: 0 (running normally)\n"
                                "next: the tracker runs normally; check its firmware with \"irvos-fwupgrade tracker "
                                "URL\" and run the upgrade again if it is not the package's\n"));
}

// A second tool whose push overlaps the first one's, however they overlap, is told the tracker
// is busy with another upgrade (7, with its advice, never to unplug the tracker) while the first
// writes the tracker: pushing its whole image while the first pauses; paused itself while the
// first push ends and the tracker's instance goes, closing its connection under it; or starting
// between the end of the first push and the tracker's switch to upgrade mode.
TEST_F(UsbServiceUpgradeTest, ASecondToolWhosePushOverlapsTheFirstsSaysTheTrackerIsBusy) {
    enum class Overlap { kWholeWhileTheFirstPauses, kAcrossTheEndOfTheFirst, kBeforeTheTrackerSwitches };
    struct Case {
        const char* name;
        Overlap overlap;
        size_t image_size;  // where a tool is paused mid-push: far more than it pushes before that
    };
    const Case cases[] = {{"whole_while_the_first_pauses", Overlap::kWholeWhileTheFirstPauses, 8'000'000},
                          {"across_the_end_of_the_first", Overlap::kAcrossTheEndOfTheFirst, 8'000'000},
                          {"before_the_tracker_switches", Overlap::kBeforeTheTrackerSwitches, 100'000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> image = image_of(c.image_size);
        UsbTrackerSimConfig config = tracker();
        if (c.overlap == Overlap::kBeforeTheTrackerSwitches) {
            config.reenumerate_delay_ms = 3000;  // the first push's instance stays that long after the switch
        }
        start(config);
        const std::vector<std::string> arguments = {"upgrade", "--force", kUrl, package_file(package_with(image))};
        const std::unique_ptr<ChildProcess> first = start_tool(arguments);
        ToolRun second{};
        if (c.overlap == Overlap::kBeforeTheTrackerSwitches) {
            ASSERT_TRUE(UsbTrackerSim::wait_until([&] { return mode_switches() == 1; }, 30'000));
            second = run_tool(arguments);
        } else {
            ASSERT_TRUE(first->wait_for_output("2 (upload started)"));  // its push connection is open
            ASSERT_EQ(kill(first->pid(), SIGSTOP), 0);
            if (c.overlap == Overlap::kWholeWhileTheFirstPauses) {
                second = run_tool(arguments);
                ASSERT_EQ(kill(first->pid(), SIGCONT), 0);
            } else {
                const std::unique_ptr<ChildProcess> paused = start_tool(arguments);
                ASSERT_TRUE(paused->wait_for_output("2 (upload started)"));
                ASSERT_EQ(kill(paused->pid(), SIGSTOP), 0);
                ASSERT_EQ(kill(first->pid(), SIGCONT), 0);
                EXPECT_TRUE(first->wait_for_output("upgrade finished\n"));
                ASSERT_EQ(kill(paused->pid(), SIGCONT), 0);
                second = ended(*paused);
            }
        }
        const ToolRun written = ended(*first);
        EXPECT_EQ(written.exit, 0) << written.output;
        EXPECT_TRUE(said(written, "upgrade finished\n"));
        EXPECT_EQ(second.exit, 1) << second.output;
        EXPECT_TRUE(said(second, "irvos-fwupgrade: error IRVOS_FWUPGRADE_ERROR_PARSE_RESPONSE (7)\n"));
        EXPECT_TRUE(said(second, "next: nothing was written: another upgrade of this tracker is under way"));
        EXPECT_FALSE(said(second, "unplug"));
        EXPECT_EQ(sim_->firmware_image(), image);
        finish();
    }
}

// A plain upgrade while another tool's upgrade writes the tracker cannot read the tracker's
// metadata; it says the tracker is busy with another upgrade, as a forced one is told, rather
// than offering --force.
TEST_F(UsbServiceUpgradeTest, APlainUpgradeDuringAnotherOneSaysTheTrackerIsBusy) {
    UsbTrackerSimConfig config = tracker();
    config.dfu_busy_polls = 1'000'000;
    start(config);
    const std::string file = package_file(package_with(image_of(1000)));
    const std::unique_ptr<ChildProcess> first = start_tool({"upgrade", kUrl, file});
    ASSERT_TRUE(first->wait_for_output("4 (busy writing)"));
    const ToolRun second = run_tool({"upgrade", kUrl, file});
    EXPECT_EQ(second.exit, 3);
    EXPECT_TRUE(said(second, "irvos-fwupgrade: cannot read the tracker's metadata: another upgrade of this tracker is "
                             "under way; nothing written (wait until it has ended and \"irvos-fwupgrade tracker URL\" "
                             "answers, then run the upgrade again if its firmware is not the package's)\n"));
    EXPECT_FALSE(said(second, "--force"));
}

// An upgrader that waits on while the tracker stays busy: the service gives the download up at
// its own bound and tells the client with the failure record (8, the receiver hears 6).
TEST_F(UsbServiceUpgradeTest, TheServiceGivesUpADownloadThatOutlastsItsBound) {
    UsbTrackerSimConfig config = tracker();
    config.dfu_busy_polls = 1'000'000;
    start(config, {{"IRVOS_FWUP_DOWNLOAD_MAX_MS", "1500"}});
    setenv("IRVOS_FWUPGRADE_PROGRESS_WAIT_MS", "60000", 1);
    std::vector<int> states;
    EXPECT_EQ(upgrade(image_of(1000), &states), IRVOS_FWUPGRADE_ERROR_OPERATION_FAILED);
    EXPECT_EQ(states, (std::vector<int>{2, 3, 4, 6}));
    EXPECT_TRUE(state_becomes(IRVOS_FWUPGRADE_STATE_UPGRADE_MODE));
}

// Refusals that write nothing are told apart from a pulled cable, with advice of their own: a
// package whose image is shorter than its header, and a push while another one is under way.
TEST_F(UsbServiceUpgradeTest, TheToolTellsRefusalsThatWroteNothing) {
    start(tracker());
    PackageBytes short_image;
    short_image.metadata("Morv", "MRV4-PT", "2.4.0").image(std::vector<uint8_t>(10, 0x5A));
    const ToolRun invalid = run_tool({"upgrade", kUrl, package_file(short_image.bytes(), "short.irvospkg")});
    EXPECT_EQ(invalid.exit, 1);
    EXPECT_NE(invalid.output.find("irvos-fwupgrade: error IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER (5)\n"
                                  "tracker state: 0 (running normally)\n"
                                  "next: nothing was written: the package holds no image this tracker takes"),
              std::string::npos)
        << invalid.output;
    EXPECT_EQ(mode_switches(), 0u);

    // Another program's push, connected and still sending.
    const std::string socket_path = (run_dir_.path() / kDeviceName).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    const int other = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(other, 0);
    ASSERT_EQ(connect(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const uint8_t start_of_push[] = {4, 1, 2, 3};
    ASSERT_EQ(send(other, start_of_push, sizeof start_of_push, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof start_of_push));
    const ToolRun busy = run_tool({"upgrade", kUrl, package_file(package_with(image_of(1000)))});
    close(other);
    EXPECT_EQ(busy.exit, 1);
    EXPECT_NE(busy.output.find("irvos-fwupgrade: error IRVOS_FWUPGRADE_ERROR_PARSE_RESPONSE (7)\n"), std::string::npos)
        << busy.output;
    EXPECT_NE(busy.output.find("next: nothing was written: another upgrade of this tracker is under way"),
              std::string::npos)
        << busy.output;
    EXPECT_EQ(mode_switches(), 0u);
}

TEST_F(UsbServiceUpgradeTest, TheToolReadsMetadataAndUpgrades) {
    start(tracker());
    const std::filesystem::path file = package_file(package_with(image_of(5000)));

    ChildProcess package_tool(IRVOS_FWUPGRADE_TOOL_PATH, {"package", file.string()});
    EXPECT_EQ(package_tool.read_all(), "generation:       Morv\nplatform type:    MRV4-PT\nfirmware version: 2.4.0\n");
    EXPECT_EQ(package_tool.wait_for_exit(), 0);

    ChildProcess tracker_tool(IRVOS_FWUPGRADE_TOOL_PATH, {"tracker", kUrl});
    EXPECT_EQ(tracker_tool.read_all(), "generation:       Morv\nplatform type:    MRV4-PT\nfirmware version: 2.3.0\n");
    EXPECT_EQ(tracker_tool.wait_for_exit(), 0);

    ChildProcess upgrade_tool(IRVOS_FWUPGRADE_TOOL_PATH, {"upgrade", kUrl, file.string()});
    EXPECT_EQ(upgrade_tool.read_all(),
              "states: 2 (upload started) 100% 3 (transferring) 4 (busy writing) 5 (finished)\nupgrade finished\n");
    EXPECT_EQ(upgrade_tool.wait_for_exit(), 0);

    ChildProcess absent(IRVOS_FWUPGRADE_TOOL_PATH, {"tracker", "irvos-itp://IRVOS-NOBODY"});
    EXPECT_EQ(absent.read_all(), "");
    EXPECT_EQ(absent.wait_for_exit(), 1);
}

// A package file that is missing, or a folder in its place, is a bad command line (2) with the
// reason, never a crash.
TEST_F(UsbServiceUpgradeTest, TheToolSaysWhyItCannotReadAPackageFile) {
    const std::string missing = (run_dir_.path() / "missing.irvospkg").string();
    const std::string folder = run_dir_.path().string();
    const std::pair<std::string, std::string> cases[] = {{missing, "irvos-fwupgrade: cannot open " + missing + "\n"},
                                                         {folder, "irvos-fwupgrade: cannot read " + folder + "\n"}};
    for (const auto& [path, said] : cases) {
        SCOPED_TRACE(path);
        const ToolRun run = run_tool({"package", path});
        EXPECT_EQ(run.output, said);
        EXPECT_EQ(run.exit, 2);
    }
}

// The tool compares the package with the tracker first: one for another platform type, or
// firmware that is not newer, is not written (exit 3, with the reason) unless --force is given.
TEST_F(UsbServiceUpgradeTest, TheToolRefusesAPackageThatDoesNotFitTheTrackerUnlessForced) {
    start(tracker());
    struct Case {
        const char* name;
        const char* platform_type;
        const char* version;
        const char* reason;
    };
    const Case cases[] = {
        {"other_platform", "MRV5-PT", "2.4.0",
         "irvos-fwupgrade: the package is for generation \"Morv\", platform type \"MRV5-PT\"; the tracker is "
         "generation \"Morv\", platform type \"MRV4-PT\""},
        {"same_version", "MRV4-PT", "2.3.0",
         "irvos-fwupgrade: the package's firmware 2.3.0 is not newer than the tracker's 2.3.0"},
        {"older_version", "MRV4-PT", "2.2.9",
         "irvos-fwupgrade: the package's firmware 2.2.9 is not newer than the tracker's 2.3.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = package_file(package_with(image_of(100), c.platform_type, c.version));
        const ToolRun refused = run_tool({"upgrade", kUrl, file});
        EXPECT_EQ(refused.output, std::string(c.reason) + "; nothing written (--force writes it anyway)\n");
        EXPECT_EQ(refused.exit, 3);
    }
    EXPECT_EQ(mode_switches(), 0u);
    EXPECT_TRUE(sim_->firmware_image().empty());

    const std::string other = package_file(package_with(image_of(100), "MRV5-PT", "2.4.0"));
    const ToolRun forced = run_tool({"upgrade", "--force", kUrl, other});
    EXPECT_EQ(forced.exit, 0) << forced.output;
    EXPECT_NE(forced.output.find("; writing it anyway (--force)\n"), std::string::npos) << forced.output;
    EXPECT_EQ(sim_->firmware_image(), image_of(100));
}

// A tracker whose metadata cannot be read cannot be compared with the package: nothing is
// written unless --force is given (the way to recover a tracker whose firmware cannot answer).
TEST_F(UsbServiceUpgradeTest, TheToolWritesNothingWhenTheTrackersMetadataCannotBeRead) {
    UsbTrackerSimConfig config = tracker();
    config.metadata_status = -2;
    start(config);
    const std::string file = package_file(package_with(image_of(100)));
    const ToolRun refused = run_tool({"upgrade", kUrl, file});
    EXPECT_EQ(refused.exit, 3);
    EXPECT_NE(refused.output.find("irvos-fwupgrade: cannot read the tracker's metadata "
                                  "(IRVOS_FWUPGRADE_ERROR_PARSE_RESPONSE), so the package cannot be compared with "
                                  "it; nothing written (--force writes it anyway)\n"),
              std::string::npos)
        << refused.output;
    EXPECT_EQ(mode_switches(), 0u);

    const ToolRun forced = run_tool({"upgrade", "--force", kUrl, file});
    EXPECT_EQ(forced.exit, 0) << forced.output;
    EXPECT_EQ(sim_->firmware_image(), image_of(100));
}

// After a failed write the tool tells the state the tracker is left in and what to do next.
TEST_F(UsbServiceUpgradeTest, AfterAFailedWriteTheToolTellsTheTrackersStateAndWhatToDo) {
    start(tracker());
    sim_->set_dfu_failure(4);
    const ToolRun run = run_tool({"upgrade", kUrl, package_file(package_with(image_of(1000)))});
    EXPECT_EQ(run.exit, 1);
    EXPECT_TRUE(said(run, "irvos-fwupgrade: error IRVOS_FWUPGRADE_ERROR_OPERATION_FAILED (8)\n"
                          "tracker state: 1 (upgrade mode)\n"
                          "next: the tracker waits in upgrade mode for a complete image; run the upgrade again with "
                          "a package for it"));
}

// Metadata texts come from the tracker (or from a peer posing as one): control characters in
// them reach the terminal escaped, never raw.
TEST_F(UsbServiceUpgradeTest, TheToolEscapesControlCharactersInMetadata) {
    UsbTrackerSimConfig config = tracker();
    config.metadata = {"/hw/platformtype=MRV4\x1b]2;owned\x07\x1b[2J\\", "/fw/i2serverversion=2.3.0\r\x9b"};
    start(config);
    const ToolRun run = run_tool({"tracker", kUrl});
    EXPECT_EQ(run.output,
              "generation:       Morv\n"
              "platform type:    MRV4\\x1B]2;owned\\x07\\x1B[2J\\x5C\n"
              "firmware version: 2.3.0\\x0D\\x9B\n");
    EXPECT_EQ(run.exit, 0);
}

}  // namespace
}  // namespace irvos::fwupgrade::testing
