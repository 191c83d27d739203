// The firmware calls of libirvos_research.so as a program loads it, with the real firmware upgrade
// library beside it: a network tracker (the emulator on a loopback address of this test) and a
// tracker behind the USB device service (the irvosusbd program serving a simulated tracker that
// the emulator answers). Also the library copied to a folder of its own, without a usable firmware
// upgrade library there.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "research/qalvo.h"
#include "testing/tracker_emulator/tracker_emulator.h"
#include "testing/usb_tracker_sim/usb_tracker_sim.h"
#include "usb/daemon/tests/child_process.h"
#include "vys/modules/fw_upgrade/tests/package_bytes.h"

namespace {

using irvos::fwupgrade::testing::image_of;
using irvos::fwupgrade::testing::PackageBytes;
using irvos::testing::TrackerEmulator;
using irvos::testing::TrackerEmulatorConfig;

constexpr std::chrono::seconds kPatience{30};

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::mutex log_mutex;
std::vector<std::string> log_lines;

void receive_log(int64_t, int32_t, int32_t, const char* text) {
    const std::lock_guard lock(log_mutex);
    log_lines.emplace_back(text);
}

size_t lines_containing(const std::string& text) {
    const std::lock_guard lock(log_mutex);
    size_t count = 0;
    for (const std::string& line : log_lines) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

std::string all_lines() {
    const std::lock_guard lock(log_mutex);
    std::string all;
    for (const std::string& line : log_lines) {
        all += line + "\n";
    }
    return all;
}

std::atomic<size_t> gaze_samples{0};

void receive_gaze(IrvosResearchGazeData*, void*) { ++gaze_samples; }

// Waits for samples beyond those counted so far.
bool gaze_flows() {
    const size_t before = gaze_samples.load();
    return eventually([&] { return gaze_samples.load() > before + 5; });
}

std::vector<uint8_t> package(const char* generation, const char* platform, const char* version,
                             const std::vector<uint8_t>& image) {
    PackageBytes bytes;
    bytes.metadata(generation, platform, version).image(image);
    return bytes.bytes();
}

// A loopback address of this test's own, so that parallel tests never share the tracker's ports.
std::string own_loopback_address() {
    std::random_device random;
    return "127.83." + std::to_string(1 + random() % 250) + "." + std::to_string(1 + random() % 250);
}

// The library's functions that the tests call, bound by name.
struct Research {
    decltype(&qalvo_logging_subscribe) logging_subscribe = nullptr;
    decltype(&qalvo_get_eyetracker) get_eyetracker = nullptr;
    decltype(&qalvo_get_property) get_property = nullptr;
    decltype(&irvos_research_subscribe_to_gaze_data) subscribe_to_gaze_data = nullptr;
    decltype(&irvos_research_unsubscribe_from_gaze_data) unsubscribe_from_gaze_data = nullptr;
    decltype(&irvos_research_check_firmware_package_compatibility) check = nullptr;
    decltype(&irvos_research_upgrade_firmware) upgrade = nullptr;
};

template <typename Function>
void bind(void* library, const char* name, Function* function) {
    *function = reinterpret_cast<Function>(dlsym(library, name));
    ASSERT_NE(*function, nullptr) << name;
}

class FirmwareUpgradeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // libdbus (under the zeroconf browser) keeps process-wide state it never frees: kept
        // loaded, as in a program that uses the bus itself.
        ASSERT_NE(dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_NODELETE), nullptr) << dlerror();
        std::string pattern = (std::filesystem::temp_directory_path() / "irvos-research-fw-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        run_dir_ = folder_ / "run";
        std::filesystem::create_directory(run_dir_);
        setenv("IRVOS_RUN_DIR", run_dir_.c_str(), 1);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (folder_ / "no-bus").string()).c_str(), 1);
        setenv("IRVOS_POWER_BUS_ADDRESS", "", 1);
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_);
        const std::lock_guard lock(log_mutex);
        log_lines.clear();
    }

    void TearDown() override {
        if (library_ != nullptr) {
            if (tracker_ != nullptr) {
                research_.unsubscribe_from_gaze_data(tracker_, receive_gaze);
            }
            EXPECT_EQ(dlclose(library_), 0);  // the library stops: no callback after this
        }
        if (daemon_ != nullptr) {
            EXPECT_EQ(daemon_->stop(SIGTERM), 0);
        }
        sim_.reset();
        emulator_.reset();
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        for (const char* name : {"IRVOS_RUN_DIR", "DBUS_SYSTEM_BUS_ADDRESS", "IRVOS_POWER_BUS_ADDRESS",
                                 "IRVOS_RESEARCH_FIRMWARE_UPGRADE_SETTLE_MS", "IRVOS_RESEARCH_FIRMWARE_UPGRADE_RETRY_MS",
                                 "IRVOS_USB_BACKEND", "IRVOS_USB_SIM_DIR"}) {
            unsetenv(name);
        }
    }

    // Short pauses for the upgrade's fixed waits (set before the library runs: it reads them at
    // each call).
    static void short_pauses(const char* settle_ms, const char* retry_ms) {
        setenv("IRVOS_RESEARCH_FIRMWARE_UPGRADE_SETTLE_MS", settle_ms, 1);
        setenv("IRVOS_RESEARCH_FIRMWARE_UPGRADE_RETRY_MS", retry_ms, 1);
    }

    // A network tracker on a loopback address of this test: its itp side and its iup side.
    void start_network_tracker(const std::string& serial = "MRV40-000000301") {
        std::string error;
        for (int attempt = 0; attempt < 5 && address_.empty(); ++attempt) {  // another test may hold an address
            TrackerEmulatorConfig config;
            config.serial = serial;
            config.unix_socket = false;
            config.tcp_address = own_loopback_address();
            emulator_ = std::make_unique<TrackerEmulator>(config);
            if (emulator_->start(&error)) {
                address_ = emulator_->tcp_url();
            }
        }
        ASSERT_FALSE(address_.empty()) << error;
    }

    // A tracker on USB: the daemon serves the simulated tracker, which the emulator answers; the
    // simulated tracker reports the new firmware to the emulator when a download completes.
    void start_usb_tracker() {
        const char* serial = "MRV40-000000302";
        TrackerEmulatorConfig config;
        config.serial = serial;
        config.unix_socket = false;  // reachable only through the daemon
        emulator_ = std::make_unique<TrackerEmulator>(config);
        std::string error;
        ASSERT_TRUE(emulator_->start(&error)) << error;
        const std::filesystem::path sim_dir = run_dir_ / "irvos-usb-sim";
        std::filesystem::create_directory(sim_dir);
        irvos::testing::UsbTrackerSimConfig sim_config;
        sim_config.folder = sim_dir;
        sim_config.serial = serial;
        sim_config.metadata = {"/fw/upgradeprotocolversion=2", "/hw/platformtype=MRV4-PT", "/fw/i2serverversion=2.3.0"};
        sim_config.metadata_after_download = {"/fw/upgradeprotocolversion=2", "/hw/platformtype=MRV4-PT",
                                              "/fw/i2serverversion=2.4.0"};
        sim_config.downloaded = [emulator = emulator_.get()] { emulator->set_firmware_version("2.4.0"); };
        sim_ = std::make_unique<irvos::testing::UsbTrackerSim>(sim_config, emulator_->usb_peer());
        sim_->set_clock(emulator_->clock_source());
        ASSERT_TRUE(sim_->plug());
        setenv("IRVOS_USB_BACKEND", "simulated", 1);
        setenv("IRVOS_USB_SIM_DIR", sim_dir.c_str(), 1);
        unsetenv("IRVOS_USB_VENDOR_ID");
        daemon_ = std::make_unique<irvos::usbd::testing::ChildProcess>(IRVOSUSBD_PATH);
        ASSERT_TRUE(daemon_->started());
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(run_dir_ / ("IRVOS-" + std::string(serial))); }));
        address_ = std::string("irvos-itp://IRVOS-") + serial;
    }

    // Loads the library from `path` (it starts itself) and asks for the tracker at the address.
    void load(const std::string& path = RESEARCH_LIBRARY) {
        library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        bind(library_, "qalvo_logging_subscribe", &research_.logging_subscribe);
        bind(library_, "qalvo_get_eyetracker", &research_.get_eyetracker);
        bind(library_, "qalvo_get_property", &research_.get_property);
        bind(library_, "irvos_research_subscribe_to_gaze_data", &research_.subscribe_to_gaze_data);
        bind(library_, "irvos_research_unsubscribe_from_gaze_data", &research_.unsubscribe_from_gaze_data);
        bind(library_, "irvos_research_check_firmware_package_compatibility", &research_.check);
        bind(library_, "irvos_research_upgrade_firmware", &research_.upgrade);
        ASSERT_EQ(research_.logging_subscribe(receive_log), QALVO_STATUS_OK);
        ASSERT_EQ(research_.get_eyetracker(address_.c_str(), &tracker_), QALVO_STATUS_OK) << all_lines();
    }

    std::string firmware_version() {
        char value[IRVOS_RESEARCH_PROPERTY_SIZE] = "";
        EXPECT_EQ(research_.get_property(tracker_, IRVOS_RESEARCH_PROPERTY_FIRMWARE_VERSION, value), QALVO_STATUS_OK);
        return value;
    }

    void subscribe_to_gaze() {
        ASSERT_EQ(research_.subscribe_to_gaze_data(tracker_, receive_gaze, nullptr), QALVO_STATUS_OK);
        ASSERT_TRUE(gaze_flows());
    }

    std::filesystem::path folder_;
    std::filesystem::path run_dir_;
    std::filesystem::path previous_;
    std::unique_ptr<TrackerEmulator> emulator_;
    std::unique_ptr<irvos::testing::UsbTrackerSim> sim_;
    std::unique_ptr<irvos::usbd::testing::ChildProcess> daemon_;
    std::string address_;
    void* library_ = nullptr;
    Research research_;
    IrvosResearchEyeTracker tracker_ = nullptr;
};

TEST_F(FirmwareUpgradeTest, APackageIsCheckedAgainstTheTrackersGenerationAndPlatformType) {
    start_network_tracker();
    load();
    struct Case {
        const char* generation;
        const char* platform;
        int32_t compatible;
        int32_t comparison;
    };
    for (const Case& c : {Case{"MRV4", "MRV4-PT", 1, IRVOS_RESEARCH_FIRMWARE_PACKAGE_NEWER},
                          Case{"MRV4", "MRV7-PT", 0, IRVOS_RESEARCH_FIRMWARE_VERSION_UNKNOWN}}) {
        SCOPED_TRACE(c.platform);
        const std::vector<uint8_t> bytes = package(c.generation, c.platform, "2.4.0", image_of(100));
        IrvosResearchFirmwareCompatibility record{};
        ASSERT_EQ(research_.check(tracker_, bytes.data(), bytes.size(), &record), QALVO_STATUS_OK) << all_lines();
        EXPECT_EQ(record.compatible, c.compatible);
        EXPECT_EQ(record.version_comparison, c.comparison);
        EXPECT_STREQ(record.current_firmware_version, "2.3.0");
        EXPECT_STREQ(record.package_firmware_version, "2.4.0");
    }
    EXPECT_EQ(emulator_->iup().seen().upgrades, 0u);
}

TEST_F(FirmwareUpgradeTest, ANetworkTrackerComesBackWithThePackagesFirmwareAndGazeFlowsAgain) {
    short_pauses("100", "100");
    start_network_tracker();
    emulator_->iup().set_firmware_after_upgrade("2.4.0");
    load();
    subscribe_to_gaze();
    const std::vector<uint8_t> image = image_of(20'000);
    const std::vector<uint8_t> bytes = package("MRV4", "MRV4-PT", "2.4.0", image);

    ASSERT_EQ(research_.upgrade(tracker_, bytes.data(), bytes.size()), QALVO_STATUS_OK) << all_lines();
    EXPECT_EQ(emulator_->iup().seen().upgrades, 1u);
    EXPECT_EQ(emulator_->iup().seen().uploaded_image, image);
    EXPECT_EQ(emulator_->iup().firmware_version(), "2.4.0");
    EXPECT_EQ(firmware_version(), "2.4.0") << all_lines();
    EXPECT_TRUE(gaze_flows()) << all_lines();
}

TEST_F(FirmwareUpgradeTest, ATrackerOnUsbComesBackWithThePackagesFirmwareAndGazeFlowsAgain) {
    short_pauses("200", "250");
    start_usb_tracker();
    load();
    subscribe_to_gaze();
    const std::vector<uint8_t> image = image_of(50'000);
    const std::vector<uint8_t> bytes = package("Morv", "MRV4-PT", "2.4.0", image);

    ASSERT_EQ(research_.upgrade(tracker_, bytes.data(), bytes.size()), QALVO_STATUS_OK) << all_lines();
    EXPECT_EQ(sim_->firmware_image(), image);
    EXPECT_EQ(firmware_version(), "2.4.0");
    EXPECT_TRUE(gaze_flows()) << all_lines();
}

// Nothing is written; the tracker is connected again by its connection check.
TEST_F(FirmwareUpgradeTest, APackageOfAnotherGenerationIsRefusedWith405) {
    short_pauses("100", "100");
    start_network_tracker();
    load();
    subscribe_to_gaze();
    const std::vector<uint8_t> bytes = package("MRV9", "MRV4-PT", "2.4.0", image_of(1000));

    EXPECT_EQ(research_.upgrade(tracker_, bytes.data(), bytes.size()), QALVO_STATUS_FWUPGRADE_PACKAGE_DEVICE_MISMATCH);
    const irvos::testing::IupSeen seen = emulator_->iup().seen();
    EXPECT_EQ(seen.upgrades, 0u);
    for (const irvos::testing::IupCommandEntry& command : seen.commands) {
        EXPECT_NE(command.type, 2u) << "an upload began";
    }
    EXPECT_EQ(firmware_version(), "2.3.0");
    EXPECT_TRUE(gaze_flows()) << all_lines();
}

// The tracker takes the firmware, then no longer accepts connections: after the 20 tries the
// upgrade fails instead of answering success.
TEST_F(FirmwareUpgradeTest, ATrackerThatDoesNotReturnAnswers409AfterTheTries) {
    short_pauses("50", "20");
    start_network_tracker();
    load();
    emulator_->refuse_connections();  // the open connection stays; new ones are refused

    const std::vector<uint8_t> bytes = package("MRV4", "MRV4-PT", "2.4.0", image_of(1000));
    EXPECT_EQ(research_.upgrade(tracker_, bytes.data(), bytes.size()), QALVO_STATUS_FWUPGRADE_FIRMWARE_NO_RESPONSE);
    EXPECT_EQ(emulator_->iup().seen().upgrades, 1u);
    EXPECT_TRUE(eventually([] { return lines_containing("did not answer after the firmware upgrade") == 1; }))
        << all_lines();
}

// The library in a folder of its own: the firmware upgrade library is looked for there alone, and
// loaded only when no one but its owner can change it. A good copy in the working folder is never
// taken. A listed model is refused before any library is looked for.
class CopiedLibraryTest : public FirmwareUpgradeTest {
protected:
    void copy_library(bool with_writable_firmware_library) {
        const std::filesystem::path lib = folder_ / "lib";
        std::filesystem::create_directory(lib);
        chmod(lib.c_str(), 0700);
        copied_ = lib / "libirvos_research.so";
        std::filesystem::copy_file(RESEARCH_LIBRARY, copied_);
        const std::filesystem::path firmware = std::filesystem::canonical(FIRMWARE_LIBRARY);
        std::filesystem::copy_file(firmware, folder_ / "libirvos_firmware_upgrade.so");
        if (with_writable_firmware_library) {
            std::filesystem::copy_file(firmware, lib / "libirvos_firmware_upgrade.so");
            chmod((lib / "libirvos_firmware_upgrade.so").c_str(), 0666);
        }
    }

    void expect_both(IrvosResearchStatus expected) {
        const std::vector<uint8_t> bytes = package("MRV4", "MRV4-PT", "2.4.0", image_of(100));
        IrvosResearchFirmwareCompatibility record{};
        EXPECT_EQ(research_.check(tracker_, bytes.data(), bytes.size(), &record), expected);
        EXPECT_EQ(research_.upgrade(tracker_, bytes.data(), bytes.size()), expected);
        EXPECT_EQ(emulator_->iup().seen().connections_accepted, 0u);
    }

    std::filesystem::path copied_;
};

TEST_F(CopiedLibraryTest, WithoutTheFirmwareLibraryBesideItBothCallsAnswer11) {
    start_network_tracker();
    copy_library(false);
    load(copied_.string());
    expect_both(QALVO_STATUS_INVALID_OPERATION);
    const std::string line = "Firmware upgrade library " + (copied_.parent_path() / "libirvos_firmware_upgrade.so").string();
    EXPECT_TRUE(eventually([&] { return lines_containing(line) == 2; })) << all_lines();
}

TEST_F(CopiedLibraryTest, AFirmwareLibraryOthersCouldChangeIsNotLoaded) {
    start_network_tracker();
    copy_library(true);
    load(copied_.string());
    expect_both(QALVO_STATUS_INVALID_OPERATION);
    const std::string line = "Firmware upgrade library " + (copied_.parent_path() / "libirvos_firmware_upgrade.so").string();
    EXPECT_TRUE(eventually([&] { return lines_containing(line) == 2; })) << all_lines();
}

TEST_F(CopiedLibraryTest, AListedModelIsRefusedWith401BeforeAnyLibraryIsLookedFor) {
    start_network_tracker("MRV15-000000303");
    copy_library(true);
    load(copied_.string());
    expect_both(QALVO_STATUS_FWUPGRADE_NOT_SUPPORTED);
    // A line about loading would have been queued before this one.
    IrvosResearchEyeTracker nobody = nullptr;
    EXPECT_NE(research_.get_eyetracker("irvos-itp://IRVOS-NOBODY", &nobody), QALVO_STATUS_OK);
    ASSERT_TRUE(eventually([] { return lines_containing("Failed to connect to irvos-itp://IRVOS-NOBODY") == 1; }));
    EXPECT_EQ(lines_containing("Firmware upgrade library"), 0u) << all_lines();
}

}  // namespace
