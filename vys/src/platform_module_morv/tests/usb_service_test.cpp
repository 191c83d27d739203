// The built platform module against a tracker behind the USB device service: the irvosusbd
// program (a child process on the simulated backend) serves a simulated USB tracker whose data
// channels the tracker emulator answers, all in a temporary run folder: removal and return,
// the bootloader case, time synchronisation with a known clock offset, and firmware packages
// from a firmware folder of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modules/discovery/tests/run_dir.h"
#include "testing/tracker_emulator/tracker_emulator.h"
#include "testing/usb_tracker_sim/usb_tracker_sim.h"
#include "modules/tracker/tracker.h"
#include "usb/daemon/tests/child_process.h"
#include "vys/modules/fw_upgrade/tests/package_bytes.h"
#include "vys/src/platform_module_morv/module_context.h"
#include "vys/src/platform_module_morv/tests/loaded_module.h"

namespace irvos::platmod::testing {
namespace {

using irvos::testing::UsbTrackerSim;

constexpr const char* kSerial = "MRV40-000000042";
constexpr const char* kDeviceName = "IRVOS-MRV40-000000042";
constexpr const char* kUrl = "irvos-itp://IRVOS-MRV40-000000042";
constexpr const char* kTakeUp = "device_take_up.cpp";
constexpr const char* kPlatformType = "MRV4-PT";

class BehindTheUsbService : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(subject.library.loaded()) << subject.library.error();
        sim_dir_ = run_dir_.path() / "irvos-usb-sim";
        std::filesystem::create_directory(sim_dir_);
        // The module's firmware folder: Irvos/Firmwares in an application-support folder of our own.
        firmware_dir = run_dir_.path() / "support" / "Irvos" / "Firmwares";
        std::filesystem::create_directories(firmware_dir);
        chmod(firmware_dir.c_str(), 0755);
        setenv("IRVOS_APP_SUPPORT_DIR", (run_dir_.path() / "support").c_str(), 1);
        irvos::testing::TrackerEmulatorConfig config;
        config.unix_socket = false;  // reachable only through the service
        config.serial = kSerial;
        config.firmware_version = "1.0";
        config.clock_offset_us = kClockOffsetUs;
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
        unsetenv("IRVOS_APP_SUPPORT_DIR");
    }

    // Plugs a simulated tracker of the product and waits for the service's socket.
    void plug(uint16_t product = irvos::testing::kSimNormalProduct) {
        irvos::testing::UsbTrackerSimConfig sim_config;
        sim_config.folder = sim_dir_;
        sim_config.serial = kSerial;
        sim_config.product_id = product;
        // SCP metadata of the firmware 1.0 and, once an image was downloaded, of 1.1.
        sim_config.metadata = {"/fw/upgradeprotocolversion=2", std::string("/hw/platformtype=") + kPlatformType,
                               "/fw/i2serverversion=1.0"};
        sim_config.metadata_after_download = {"/fw/upgradeprotocolversion=2",
                                              std::string("/hw/platformtype=") + kPlatformType,
                                              "/fw/i2serverversion=1.1"};
        sim_config.dfu_download_state = 3;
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

    // A package for the tracker's generation and platform type in the firmware folder.
    std::vector<uint8_t> add_package(const std::string& version) {
        const std::vector<uint8_t> image = irvos::fwupgrade::testing::image_of(5'000);
        irvos::fwupgrade::testing::PackageBytes package;
        package.metadata("Morv", kPlatformType, version).image(image);
        std::ofstream(firmware_dir / ("morv-" + version + ".irvospkg"), std::ios::binary)
            .write(reinterpret_cast<const char*>(package.bytes().data()),
                   static_cast<std::streamsize>(package.bytes().size()));
        return image;
    }

    std::vector<platmod_device_readiness_t> readiness_reported(platmod_device_change_kind_t kind) {
        std::vector<platmod_device_readiness_t> found;
        for (const Change& change : subject.engine.changes_of(kUrl)) {
            if (change.change.kind == kind) found.push_back(change.change.readiness);
        }
        return found;
    }

    static constexpr int64_t kClockOffsetUs = 86'400'000'000;  // a day ahead of the monotonic clock

    irvos::testing::TempRunDir run_dir_;
    std::filesystem::path firmware_dir;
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

// The firmware check reads the tracker's generation and platform type over SCP: a package of a
// newer version for them is uploaded before the tracker is connected, which then connects.
TEST_F(BehindTheUsbService, ANewerPackageIsAppliedWhenTheTrackerConnects) {
    const std::vector<uint8_t> image = add_package("1.1");
    plug();
    ASSERT_EQ(subject.create(), PLATMOD_ERROR_NO_ERROR);
    EXPECT_EQ(readiness_reported(PLATMOD_DEVICE_ADDED),
              std::vector<platmod_device_readiness_t>{PLATMOD_DEVICE_READINESS_UPGRADING_FIRMWARE})
        << subject.engine.all_lines();
    ASSERT_TRUE(subject.wait_for_change(kUrl, PLATMOD_DEVICE_CHANGED)) << subject.engine.all_lines();
    EXPECT_EQ(readiness_reported(PLATMOD_DEVICE_CHANGED),
              std::vector<platmod_device_readiness_t>{PLATMOD_DEVICE_READINESS_READY})
        << subject.engine.all_lines();
    EXPECT_EQ(sim->firmware_image(), image);
    EXPECT_TRUE(subject.engine.has_line(line("firmware_handler.cpp", "info",
                                             "Successfully applied package '" +
                                                 (firmware_dir / "morv-1.1.irvospkg").string() + "' to tracker " + kUrl,
                                             "fwupg_thread_proc")))
        << subject.engine.all_lines();
    // Connected: its gaze arrives.
    platmod_device_t* device = subject.device_of(kUrl);
    ASSERT_EQ(subject.api().gaze_point_subscribe(device, Engine::gaze_point_callback, &subject.engine),
              PLATMOD_ERROR_NO_ERROR);
    EXPECT_TRUE(subject.engine.wait_until([&] { return subject.engine.gaze_points() >= 3; }));
}

TEST_F(BehindTheUsbService, ABlockedUpgradeWaitsUntilUploadsAreAllowed) {
    const std::vector<uint8_t> image = add_package("1.1");
    plug();
    ASSERT_EQ(subject.create(0), PLATMOD_ERROR_NO_ERROR);
    // Connected as it is, and told so.
    EXPECT_EQ(readiness_reported(PLATMOD_DEVICE_ADDED),
              std::vector<platmod_device_readiness_t>{PLATMOD_DEVICE_READINESS_READY});
    EXPECT_TRUE(subject.engine.has_line(
        line(kTakeUp, "info", std::string("Blocked uploading new firmware to device ") + kUrl, "device_plugged_in")))
        << subject.engine.all_lines();
    EXPECT_TRUE(sim->firmware_image().empty());

    ASSERT_EQ(subject.api().set_fw_upgrade_allowed(subject.module, 1), PLATMOD_ERROR_NO_ERROR);
    ASSERT_TRUE(subject.wait_for_change(kUrl, PLATMOD_DEVICE_CHANGED, 2)) << subject.engine.all_lines();
    EXPECT_EQ(readiness_reported(PLATMOD_DEVICE_CHANGED),
              (std::vector<platmod_device_readiness_t>{PLATMOD_DEVICE_READINESS_UPGRADING_FIRMWARE,
                                                       PLATMOD_DEVICE_READINESS_READY}))
        << subject.engine.all_lines();
    EXPECT_EQ(sim->firmware_image(), image);
}

TEST_F(BehindTheUsbService, ATrackerInUpgradeModeGetsThePackageAndThenConnects) {
    const std::vector<uint8_t> image = add_package("1.1");
    plug(irvos::testing::kSimUpgradeProduct);
    ASSERT_EQ(subject.create(), PLATMOD_ERROR_NO_ERROR);
    EXPECT_EQ(readiness_reported(PLATMOD_DEVICE_ADDED),
              std::vector<platmod_device_readiness_t>{PLATMOD_DEVICE_READINESS_UPGRADING_FIRMWARE})
        << subject.engine.all_lines();
    ASSERT_TRUE(subject.wait_for_change(kUrl, PLATMOD_DEVICE_CHANGED)) << subject.engine.all_lines();
    const platmod_device_change_t connected = subject.engine.changes_of(kUrl).back().change;
    EXPECT_EQ(connected.readiness, PLATMOD_DEVICE_READINESS_READY);
    EXPECT_EQ(connected.info_valid, 1u);
    EXPECT_STREQ(connected.info.serial_number, kSerial);
    EXPECT_EQ(sim->firmware_image(), image);
}

TEST_F(BehindTheUsbService, AFirmwareFolderOthersCanWriteIsNotRead) {
    add_package("1.1");
    chmod(firmware_dir.c_str(), 0775);
    plug();
    ASSERT_EQ(subject.create(), PLATMOD_ERROR_NO_ERROR);
    EXPECT_EQ(readiness_reported(PLATMOD_DEVICE_ADDED),
              std::vector<platmod_device_readiness_t>{PLATMOD_DEVICE_READINESS_READY});
    EXPECT_TRUE(subject.engine.has_line(line("firmware_handler.cpp", "error",
                                             "Firmware folder " + firmware_dir.string() +
                                                 " refused: it must belong to root or to the engine's user and must "
                                                 "not be writable by group or others",
                                             "scan_folder")))
        << subject.engine.all_lines();
    EXPECT_TRUE(subject.engine.has_line(
        line(kTakeUp, "info", std::string("Latest available firwmare (1.0) already installed on device ") + kUrl,
             "device_plugged_in")))
        << subject.engine.all_lines();
    EXPECT_TRUE(sim->firmware_image().empty());
}

// What a second client of the same tracker reads: the tracker's own time stamps of the rows.
class RawGaze {
public:
    struct Row {
        int64_t tracker_us;
        bool valid;
    };
    explicit RawGaze(const std::string& url) {
        tracker_config_t config{};
        std::snprintf(config.url, sizeof config.url, "%s", url.c_str());
        config.user_data = this;
        config.gaze_receiver = [](void* self, const tracker_gaze_data_t* data) {
            auto* raw = static_cast<RawGaze*>(self);
            std::lock_guard lock(raw->mutex_);
            raw->rows_.push_back({data->timestamp_us, data->left.validity < 2 || data->right.validity < 2});
            return 1;
        };
        if (tracker_create(&tracker_, &config, nullptr, nullptr, storage_.data(), storage_.size(), nullptr,
                           nullptr) != TRACKER_ERROR_NO_ERROR ||
            tracker_gaze_start(tracker_) != TRACKER_ERROR_NO_ERROR) {
            return;
        }
        driver_ = std::thread([this] {
            while (!stop_) {
                tracker_time_out_info_t info{};
                tracker_wait_for_data(tracker_, 20'000, &info, nullptr);
                if (tracker_process_data(tracker_) == TRACKER_ERROR_CONNECTION_FAILED) return;
            }
        });
    }
    ~RawGaze() {
        stop_ = true;
        if (driver_.joinable()) driver_.join();
        if (tracker_ != nullptr) tracker_destroy(tracker_);
    }
    bool running() const { return driver_.joinable(); }
    std::vector<Row> rows() const {
        std::lock_guard lock(mutex_);
        return rows_;
    }

private:
    std::vector<uint8_t> storage_ = std::vector<uint8_t>(50'000);
    tracker_t* tracker_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread driver_;
    mutable std::mutex mutex_;
    std::vector<Row> rows_;
};

int64_t wall_clock_us() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000 + now.tv_usec;
}

// The tracker's clock runs a day ahead of the monotonic clock; the module maps each gaze time
// stamp onto the system clock through time synchronisation, to within half a round trip. Every
// seventh row has no valid eye, so a mapping off by whole rows cannot pass.
TEST_F(BehindTheUsbService, GazeTimeStampsAreMappedOntoTheSystemClock) {
    std::vector<irvos::testing::GazeSample> script(7);
    script[0].left.validity = 4;
    script[0].right.validity = 4;
    emulator->set_gaze_script(script);
    plug();
    ASSERT_EQ(subject.create(), PLATMOD_ERROR_NO_ERROR);
    platmod_device_t* device = subject.device_of(kUrl);
    ASSERT_NE(device, nullptr);
    // System time minus tracker time, as this process reads the two clocks.
    int64_t truth = INT64_MAX;
    for (int i = 0; i < 5; ++i) {
        const int64_t tracker = emulator->clock().now_us();
        truth = std::min(truth, wall_clock_us() - tracker);
    }

    struct Point {
        int64_t time_us;
        uint32_t validity;
    };
    struct Points {
        std::mutex mutex;
        std::vector<Point> list;
    } points;
    RawGaze raw(kUrl);
    ASSERT_TRUE(raw.running());
    ASSERT_EQ(subject.api().gaze_point_subscribe(
                  device,
                  [](const platmod_gaze_point_t* point, void* context) {
                      auto* points = static_cast<Points*>(context);
                      std::lock_guard lock(points->mutex);
                      points->list.push_back({point->timestamp_us, point->validity});
                  },
                  &points),
              PLATMOD_ERROR_NO_ERROR);
    // Until a time-synchronisation reply is taken (a round trip of at most 6 ms; on a loaded
    // machine perhaps only in the burst 30 s later) time stamps are the tracker's own, a day off.
    const auto synchronised_from = [&]() -> size_t {
        std::lock_guard lock(points.mutex);
        for (size_t i = 0; i < points.list.size(); ++i) {
            if (std::llabs(points.list[i].time_us - wall_clock_us()) < 60'000'000) return i;
        }
        return SIZE_MAX;
    };
    ASSERT_TRUE(subject.engine.wait_until(
        [&] {
            const size_t from = synchronised_from();
            std::lock_guard lock(points.mutex);
            return from != SIZE_MAX && points.list.size() >= from + 60;
        },
        std::chrono::seconds(75)));
    ASSERT_EQ(subject.api().gaze_point_unsubscribe(device), PLATMOD_ERROR_NO_ERROR);
    std::vector<Point> mapped;
    {
        const size_t from = synchronised_from();
        std::lock_guard lock(points.mutex);
        mapped.assign(points.list.begin() + static_cast<std::ptrdiff_t>(from), points.list.end());
    }
    // The raw client has every row the module had (give it the last ones).
    ASSERT_TRUE(subject.engine.wait_until([&] {
        const auto rows = raw.rows();
        return !rows.empty() && rows.back().tracker_us + truth >= mapped.back().time_us - 1'000;
    }));
    // An offset taken from the middle of a round trip is off by at most half that round trip, and
    // every mapped point used the offset of one kept sample: on a quiet machine their round trips
    // are short and the bound is the millisecond; a loaded one may keep longer round trips.
    int64_t bound = 1'000;
    for (uint32_t i = device->timesync_tail; i != device->timesync_head; i = (i + 1) % kTimesyncSlots) {
        bound = std::max(bound, device->timesync[i].round_trip_us / 2 + 100);
    }
    const std::vector<RawGaze::Row> rows = raw.rows();
    size_t invalid = 0;
    for (const Point& point : mapped) {
        const int64_t tracker_us = point.time_us - truth;
        const auto nearest = std::min_element(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
            return std::llabs(a.tracker_us - tracker_us) < std::llabs(b.tracker_us - tracker_us);
        });
        ASSERT_NE(nearest, rows.end());
        EXPECT_LE(std::llabs(nearest->tracker_us - tracker_us), bound) << "mapped " << point.time_us;
        EXPECT_EQ(nearest->valid, point.validity == 1) << "mapped " << point.time_us;
        invalid += point.validity == 0 ? 1 : 0;
    }
    EXPECT_GE(invalid, 5u);
}

}  // namespace
}  // namespace irvos::platmod::testing
