// The built platform module against a tracker behind the USB device service: the irvosusbd
// program (a child process on the simulated backend) serves a simulated USB tracker whose data
// channels the tracker emulator answers, all in a temporary run folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "modules/discovery/tests/run_dir.h"
#include "testing/tracker_emulator/tracker_emulator.h"
#include "testing/usb_tracker_sim/usb_tracker_sim.h"
#include "usb/daemon/tests/child_process.h"
#include "vys/src/platform_module_morv/tests/loaded_module.h"

namespace irvos::platmod::testing {
namespace {

using irvos::testing::UsbTrackerSim;

constexpr const char* kSerial = "MRV40-000000042";
constexpr const char* kDeviceName = "IRVOS-MRV40-000000042";
constexpr const char* kUrl = "irvos-itp://IRVOS-MRV40-000000042";
constexpr const char* kTakeUp = "device_take_up.cpp";

class BehindTheUsbService : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(subject.library.loaded()) << subject.library.error();
        sim_dir_ = run_dir_.path() / "irvos-usb-sim";
        std::filesystem::create_directory(sim_dir_);
        irvos::testing::TrackerEmulatorConfig config;
        config.unix_socket = false;  // reachable only through the service
        config.serial = kSerial;
        emulator = std::make_unique<irvos::testing::TrackerEmulator>(config);
        std::string error;
        ASSERT_TRUE(emulator->start(&error)) << error;

        setenv("IRVOS_USB_BACKEND", "simulated", 1);
        setenv("IRVOS_USB_SIM_DIR", sim_dir_.c_str(), 1);
        unsetenv("IRVOS_USB_VENDOR_ID");
        daemon_ = std::make_unique<irvos::usbd::testing::ChildProcess>(IRVOSUSBD_PATH);
        ASSERT_TRUE(daemon_->started());
    }

    void TearDown() override {
        subject.destroy();
        if (daemon_ != nullptr) {
            EXPECT_EQ(daemon_->stop(SIGTERM), 0);
        }
        sim.reset();
        emulator.reset();
    }

    // Plugs a simulated tracker of the product and waits for the service's socket.
    void plug(uint16_t product = irvos::testing::kSimNormalProduct) {
        irvos::testing::UsbTrackerSimConfig sim_config;
        sim_config.folder = sim_dir_;
        sim_config.serial = kSerial;
        sim_config.product_id = product;
        sim = std::make_unique<UsbTrackerSim>(sim_config, emulator->usb_peer());
        sim->set_clock(emulator->clock_source());
        ASSERT_TRUE(sim->plug());
        ASSERT_TRUE(socket_is(true));
    }

    bool socket_is(bool present) {
        return UsbTrackerSim::wait_until(
            [&] { return std::filesystem::exists(run_dir_.path() / kDeviceName) == present; }, 30'000);
    }

    size_t count_of(platmod_device_change_kind_t kind) {
        size_t n = 0;
        for (const Change& change : subject.engine.changes_of(kUrl)) n += change.change.kind == kind ? 1 : 0;
        return n;
    }

    irvos::testing::TempRunDir run_dir_;
    std::filesystem::path sim_dir_;
    std::unique_ptr<irvos::testing::TrackerEmulator> emulator;
    std::unique_ptr<UsbTrackerSim> sim;
    std::unique_ptr<irvos::usbd::testing::ChildProcess> daemon_;
    ModuleUnderTest subject;
};

TEST_F(BehindTheUsbService, ATrackerIsRemovedOnceWhenItGoesAndAddedAgainWhenItReturns) {
    plug();
    ASSERT_EQ(subject.create(), PLATMOD_ERROR_NO_ERROR);
    ASSERT_EQ(count_of(PLATMOD_DEVICE_ADDED), 1u) << subject.engine.all_lines();  // from inside create
    platmod_device_t* device = subject.device_of(kUrl);
    EXPECT_EQ(subject.engine.changes_of(kUrl)[0].change.readiness, PLATMOD_DEVICE_READINESS_READY);
    EXPECT_STREQ(subject.engine.changes_of(kUrl)[0].change.info.serial_number, kSerial);

    sim->unplug();
    ASSERT_TRUE(socket_is(false));
    ASSERT_TRUE(subject.wait_for_change(kUrl, PLATMOD_DEVICE_REMOVED)) << subject.engine.all_lines();
    ASSERT_TRUE(sim->plug());
    ASSERT_TRUE(subject.wait_for_change(kUrl, PLATMOD_DEVICE_ADDED, 2)) << subject.engine.all_lines();

    EXPECT_EQ(count_of(PLATMOD_DEVICE_REMOVED), 1u);
    const platmod_device_change_t again = subject.engine.changes_of(kUrl).back().change;
    EXPECT_EQ(subject.engine.changes_of(kUrl).back().device, device);
    EXPECT_EQ(again.readiness, PLATMOD_DEVICE_READINESS_READY);
    EXPECT_EQ(again.info_valid, 1u);
}

TEST_F(BehindTheUsbService, ATrackerInNormalModeWhoseConnectionFailsIsNotFlashedButTriedAgain) {
    irvos::testing::OperationFault refuse;
    refuse.status = 0x20000500;  // the protocol version exchange is refused
    emulator->set_fault(1000, refuse);
    plug();
    ASSERT_EQ(subject.create(), PLATMOD_ERROR_NO_ERROR);
    EXPECT_TRUE(subject.engine.changes().empty());
    // Tried again in every pass, and told once.
    ASSERT_TRUE(subject.engine.wait_until([&] { return emulator->log().count(1000) >= 3; }));
    const std::string retrying =
        line(kTakeUp, "warning",
             std::string("Failed to connect to device ") + kUrl +
                 " (TRACKER_ERROR_NOT_SUPPORTED) while it is not in bootloader mode; retrying",
             "device_plugged_in");
    EXPECT_EQ(subject.engine.count_lines(retrying), 1u) << subject.engine.all_lines();
    EXPECT_TRUE(subject.engine.changes().empty());
    EXPECT_EQ(subject.engine.all_lines().find("bootloader mode!"), std::string::npos);
    EXPECT_EQ(subject.engine.all_lines().find("in bootloader mode\""), std::string::npos);

    emulator->clear_faults();
    ASSERT_TRUE(subject.wait_for_change(kUrl, PLATMOD_DEVICE_ADDED)) << subject.engine.all_lines();
    EXPECT_EQ(subject.engine.changes_of(kUrl)[0].change.readiness, PLATMOD_DEVICE_READINESS_READY);
}

TEST_F(BehindTheUsbService, ATrackerInUpgradeModeIsHandedToTheFirmwareUpgrade) {
    plug(irvos::testing::kSimUpgradeProduct);
    ASSERT_EQ(subject.create(), PLATMOD_ERROR_NO_ERROR);
    const std::vector<Change> changes = subject.engine.changes_of(kUrl);
    ASSERT_EQ(changes.size(), 1u) << subject.engine.all_lines();
    EXPECT_EQ(changes[0].change.kind, PLATMOD_DEVICE_ADDED);
    EXPECT_EQ(changes[0].change.readiness, PLATMOD_DEVICE_READINESS_FAILED);
    EXPECT_EQ(changes[0].change.info_valid, 0u);
    EXPECT_EQ(changes[0].change.stream_count, 0u);
    // Without a package for it, it stays failed.
    EXPECT_TRUE(subject.engine.has_line(line(kTakeUp, "error",
                                             std::string("No firmware available for upload to device ") + kUrl +
                                                 " in bootloader mode",
                                             "device_plugged_in")))
        << subject.engine.all_lines();
}

}  // namespace
}  // namespace irvos::platmod::testing
