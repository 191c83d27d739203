/*
 * Builds a private copy of the product's environment in a temporary folder and runs the two real
 * programs, the USB service and the engine, against a tracker simulated in the test process. The
 * constructor lays out the folders and exports their paths through environment variables, so it
 * has to run before either program starts. Tracker data goes from the emulator through the
 * simulated USB device to the service's socket. The engine's output is gathered in one growing
 * list of lines, which the waiting and reporting methods share. The free functions at the end
 * supply ports, a clock and calibration bytes to the tests.
 */
#include "engine_app/tests/engine_stack.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "vys/modules/fw_upgrade/tests/package_bytes.h"

namespace irvos::engine::testing {
namespace {

// The signature is looked for beside the built module under the same stem, so a module a.so needs
// a.sig next to it. copy_file throws when a source is missing or a target already exists, which
// ends the set-up at once.
void copy_module(const std::filesystem::path& built, const std::filesystem::path& folder) {
    std::filesystem::copy_file(built, folder / built.filename());
    std::filesystem::path signature = built;
    signature.replace_extension(".sig");
    std::filesystem::copy_file(signature, folder / signature.filename());
}

}  // namespace

EngineStack::EngineStack() {
    support_dir_ = run_dir_.path() / "support";
    firmware_dir_ = support_dir_ / "Irvos" / "Firmwares";
    std::filesystem::create_directories(firmware_dir_);
    std::filesystem::create_directories(support_dir_ / "Irvos" / "Preferences");
    // The mode given to a newly made folder is cut down by the umask, so chmod sets exactly 0755
    // whatever umask the tests run under.
    chmod(firmware_dir_.c_str(), 0755);
    engine_dir_ = run_dir_.path() / "engine";
    std::filesystem::create_directories(engine_dir_ / "platform_modules");
    chmod((engine_dir_ / "platform_modules").c_str(), 0755);
    copy_module(PLATMOD_MORV_PATH, engine_dir_ / "platform_modules");
    sim_dir_ = run_dir_.path() / "irvos-usb-sim";
    std::filesystem::create_directory(sim_dir_);

    setenv("IRVOS_APP_SUPPORT_DIR", support_dir_.c_str(), 1);
    setenv("IRVOS_ENGINE_DIR", engine_dir_.c_str(), 1);
    setenv("IRVOS_CRASH_DIR", (run_dir_.path() / "crashes").c_str(), 1);
    setenv("IRVOS_USB_BACKEND", "simulated", 1);
    setenv("IRVOS_USB_SIM_DIR", sim_dir_.c_str(), 1);
    setenv("IRVOS_DISPLAYS", "id=1,name=DP-1,width=1920,height=1080,width_mm=527,height_mm=296", 1);
    // A value inherited from the shell that runs the tests would otherwise reach the programs. The
    // destructor has nothing to undo here.
    unsetenv("IRVOS_USB_VENDOR_ID");
    web_socket_port_ = free_loopback_port();
    setenv("IRVOS_WEB_SOCKET_PORT", std::to_string(web_socket_port_).c_str(), 1);
}

EngineStack::~EngineStack() {
    // The programs end before the simulated device they talk to, and the simulator goes before the
    // emulator, whose USB peer and clock it was given. Either process pointer may be null, when it
    // was never started or the service was already stopped.
    if (engine_ != nullptr) engine_->stop(SIGTERM);
    if (usb_service_ != nullptr) usb_service_->stop(SIGTERM);
    sim_.reset();
    emulator_.reset();
    for (const char* name : {"IRVOS_APP_SUPPORT_DIR", "IRVOS_ENGINE_DIR", "IRVOS_CRASH_DIR", "IRVOS_USB_BACKEND",
                             "IRVOS_USB_SIM_DIR", "IRVOS_DISPLAYS", "IRVOS_WEB_SOCKET_PORT"}) {
        unsetenv(name);
    }
}

// Made on the first call and kept, so later calls return the same object and the reference stays
// good as long as the stack lives.
PersistenceManager& EngineStack::database() {
    if (database_ == nullptr) {
        database_ = PersistenceManager::create((support_dir_ / "Irvos" / "Preferences" / "profiles.sqlite3").string());
    }
    return *database_;
}

std::vector<uint8_t> EngineStack::add_firmware_package(const std::string& version) {
    const std::vector<uint8_t> image = irvos::fwupgrade::testing::image_of(5'000);
    irvos::fwupgrade::testing::PackageBytes package;
    // The records' bodies are built here rather than with PackageBytes::key and ::image, whose
    // inlined vector inserts g++ 12 at -O3 takes for out-of-bounds copies.
    auto key = [&](std::string_view name, std::string_view value) {
        // A key record has its name at offset 0, padded with zeros to 100 bytes, and its value
        // from there to the end: "generation" with "Morv" makes 104 bytes, the value in bytes 100
        // to 103. A name must fit in the first 100 bytes.
        std::vector<uint8_t> body(100 + value.size(), 0);
        std::copy(name.begin(), name.end(), body.begin());
        std::copy(value.begin(), value.end(), body.begin() + 100);
        package.record(1, body);
    };
    key("generation", "Morv");
    key("platformtype", kPlatformType);
    key("firmware", version);
    std::vector<uint8_t> body(255 + image.size(), 0xEE);
    std::copy(image.begin(), image.end(), body.begin() + 255);
    package.record(2, body);
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before the caller can start an engine that reads the folder.
    std::ofstream(firmware_dir_ / ("morv-" + version + ".irvospkg"), std::ios::binary)
        .write(reinterpret_cast<const char*>(package.bytes().data()),
               static_cast<std::streamsize>(package.bytes().size()));
    return image;
}

bool EngineStack::socket_is(const std::filesystem::path& path, bool present) {
    return irvos::testing::UsbTrackerSim::wait_until([&] { return std::filesystem::exists(path) == present; },
                                                     30'000);
}

bool EngineStack::start_tracker(std::string* error) {
    irvos::testing::TrackerEmulatorConfig config;
    config.unix_socket = false;  // reachable only through the USB service
    config.serial = kSerial;
    config.firmware_version = "1.0";
    config.clock_offset_us = 86'400'000'000;  // a day ahead: unmapped time stamps would show
    emulator_ = std::make_unique<irvos::testing::TrackerEmulator>(config);
    if (!emulator_->start(error)) return false;

    irvos::testing::UsbTrackerSimConfig sim_config;
    sim_config.folder = sim_dir_;
    sim_config.serial = kSerial;
    sim_config.metadata = {"/fw/upgradeprotocolversion=2", std::string("/hw/platformtype=") + kPlatformType,
                           "/fw/i2serverversion=1.0"};
    // After a download the tracker reports 1.1 instead of 1.0, whatever version was passed to
    // add_firmware_package.
    sim_config.metadata_after_download = {"/fw/upgradeprotocolversion=2",
                                          std::string("/hw/platformtype=") + kPlatformType,
                                          "/fw/i2serverversion=1.1"};
    sim_config.dfu_download_state = 3;
    sim_ = std::make_unique<irvos::testing::UsbTrackerSim>(sim_config, emulator_->usb_peer());
    sim_->set_clock(emulator_->clock_source());
    if (!sim_->plug()) {
        *error = "the simulated tracker could not be plugged";
        return false;
    }
    return start_usb_service(error);
}

bool EngineStack::start_usb_service(std::string* error) {
    usb_service_ = std::make_unique<irvos::usbd::testing::ChildProcess>(IRVOSUSBD_PATH);
    // The socket's name ends in the serial given to the simulator above. A program that failed to
    // start is reported without the wait of up to 30 seconds.
    if (!usb_service_->started() || !socket_is(run_dir_.path() / ("IRVOS-" + std::string(kSerial)), true)) {
        *error = "irvosusbd does not serve the tracker";
        return false;
    }
    return true;
}

// Needs a running service. The pointer is cleared even after a bad exit status, so
// start_usb_service can follow and the destructor does not stop it twice.
bool EngineStack::stop_usb_service() {
    const bool stopped = usb_service_->stop(SIGTERM) == 0;
    usb_service_.reset();
    return stopped;
}

bool EngineStack::start_engine(std::string* error) {
    engine_ = std::make_unique<irvos::usbd::testing::ChildProcess>(IRVOS_ENGINE_PATH);
    if (!engine_->started() || !wait_for_line("starting runloop")) {
        *error = "the engine did not start:\n" + lines();
        return false;
    }
    return true;
}

pid_t EngineStack::engine_pid() const { return engine_ != nullptr ? engine_->pid() : 0; }

bool EngineStack::wait_for_line(const std::string& wanted, Match match, std::chrono::milliseconds timeout,
                                size_t from) {
    auto matches = [&](const std::string& line) {
        return match == Match::kContains ? line.find(wanted) != std::string::npos : line == wanted;
    };
    // Lines read by earlier calls count too, so a text seen before matches at once. To wait for a
    // new occurrence, pass the current size of line_list() as `from`.
    for (size_t i = from; i < lines_.size(); ++i) {
        if (matches(lines_[i])) return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (engine_ != nullptr) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // Each read gets only the time still left, so a chatty engine cannot stretch the timeout.
        // An empty result ends the wait, and lines that do not match are kept for later calls and
        // for lines().
        const std::string line = engine_->read_line(left);
        if (line.empty()) return false;
        lines_.push_back(line);
        if (matches(line)) return true;
    }
    return false;
}

std::string EngineStack::lines() const {
    std::ostringstream all;
    for (const std::string& line : lines_) all << line << '\n';
    return all.str();
}

std::vector<uint8_t> calibration_blob(float mark) {
    std::vector<uint8_t> blob(24 + 40, 0);
    auto put_u32 = [&](size_t at, uint32_t value) { std::memcpy(blob.data() + at, &value, 4); };
    put_u32(0, 16);
    // Copies the 8 letters without the terminating zero, filling bytes 4 to 11 right up to the
    // next field at 12.
    std::memcpy(blob.data() + 4, "IRVOSCAL", 8);
    put_u32(12, 1);
    put_u32(16, 0);
    put_u32(20, 1);
    // `mark` is the third float, so it lands at offset 32. The four floats fill bytes 24 to 39,
    // and the rest of the 64 stay zero.
    const float point[] = {0.5F, 0.5F, mark, 0.5F};
    std::memcpy(blob.data() + 24, point, sizeof point);
    return blob;
}

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

// Binding to port 0 lets the kernel choose, and getsockname then tells which port it took. The
// probe is closed so that the engine can bind the number itself. Returns 0 when either call fails.
int free_loopback_port() {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(probe);
    return port;
}

// Makes a real connection and drops it at once, so a listening server sees a brief client for each
// successful check.
bool loopback_port_open(int port) {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    const bool open = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return open;
}

int64_t system_now_us() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Seconds are widened before multiplying, and the nanoseconds are cut, not rounded: 2 s and
    // 3,999 ns give 2,000,003.
    return static_cast<int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1'000;
}

}  // namespace irvos::engine::testing
