// Test fixture: the whole stack in one temporary folder. The tracker emulator answers the data
// channels of a simulated USB tracker (both in the test process), the irvosusbd program serves
// it on the simulated USB backend, and the irvos-engine program runs with a copy of the signed
// platform module in its own engine folder and a configuration database of the test's own.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/persistence_manager.h"
#include "modules/discovery/tests/run_dir.h"
#include "testing/tracker_emulator/tracker_emulator.h"
#include "testing/usb_tracker_sim/usb_tracker_sim.h"
#include "usb/daemon/tests/child_process.h"

namespace irvos::engine::testing {

inline constexpr const char* kSerial = "MRV40-000000042";
inline constexpr const char* kUrl = "irvos-itp://IRVOS-MRV40-000000042";
inline constexpr const char* kPlatformType = "MRV4-PT";
inline constexpr int64_t kDisplayId = 1;

class EngineStack {
public:
    EngineStack();
    ~EngineStack();

    // The database the engine will use, made now (the test fills it before the engine starts).
    PersistenceManager& database();
    // A firmware package of `version` for the simulated tracker in the firmware folder; its image.
    std::vector<uint8_t> add_firmware_package(const std::string& version);

    // Starts the emulator, plugs the simulated tracker and starts irvosusbd; waits for its socket.
    bool start_tracker(std::string* error);
    bool start_usb_service(std::string* error);
    bool stop_usb_service();
    // Starts the engine and waits for "starting runloop".
    bool start_engine(std::string* error);
    // The engine's process id; 0 before it started.
    pid_t engine_pid() const;
    enum class Match { kWhole, kContains };
    // Reads engine lines until one equals `text` (or contains it); the lines read before the
    // `from`-th one are not looked at.
    bool wait_for_line(const std::string& text, Match match = Match::kWhole,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30), size_t from = 0);
    // Every engine line read so far, for failure messages.
    std::string lines() const;
    const std::vector<std::string>& line_list() const { return lines_; }

    const std::filesystem::path& run_dir() const { return run_dir_.path(); }
    const std::filesystem::path& engine_dir() const { return engine_dir_; }
    // The secure web socket's port, chosen free when the stack was made.
    int web_socket_port() const { return web_socket_port_; }
    irvos::testing::TrackerEmulator& emulator() { return *emulator_; }
    irvos::testing::UsbTrackerSim& sim() { return *sim_; }
    bool socket_is(const std::filesystem::path& path, bool present);

private:
    irvos::testing::TempRunDir run_dir_;
    std::filesystem::path support_dir_;
    std::filesystem::path firmware_dir_;
    std::filesystem::path engine_dir_;
    std::filesystem::path sim_dir_;
    std::shared_ptr<PersistenceManager> database_;
    std::unique_ptr<irvos::testing::TrackerEmulator> emulator_;
    std::unique_ptr<irvos::testing::UsbTrackerSim> sim_;
    std::unique_ptr<irvos::usbd::testing::ChildProcess> usb_service_;
    std::unique_ptr<irvos::usbd::testing::ChildProcess> engine_;
    std::vector<std::string> lines_;
    int web_socket_port_ = 0;
};

// A TCP port on the loopback interface that nothing listens on now.
int free_loopback_port();
// True when something accepts TCP connections on the loopback port.
bool loopback_port_open(int port);

// A calibration blob as the tracker stores it, with one point whose left x is `mark`.
std::vector<uint8_t> calibration_blob(float mark);

// Microseconds on the system clock.
int64_t system_now_us();

}  // namespace irvos::engine::testing
