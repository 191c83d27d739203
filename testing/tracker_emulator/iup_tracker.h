// The tracker's side of iup, its firmware upgrade protocol, as a network tracker offers it on
// TCP port 4459 of its address: 20-byte commands (version, state, upload with the image right
// behind it, upgrade, factory reset, metadata), each answered by a response of its type, and
// state reports of the tracker's own while an upload runs. Knobs shape the answers; what the
// clients sent is kept for tests. See docs/tracker-emulator.md.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/tracker_emulator/faults.h"

namespace irvos::testing {

inline constexpr uint16_t kEmulatorUpgradePort = 4459;
// The largest image an upload may announce; a larger one is refused (status 2) and the
// connection closed.
inline constexpr uint32_t kIupLargestImage = 64u << 20;

// A state response the tracker sends by itself: its device state (0 normal, 1 transferring,
// 2 upload started, 3 finished; any larger one goes out as 3) and the progress.
struct IupStateReport {
    uint32_t device_state = 0;
    uint32_t progress = 0;
};

// State responses around an upload.
struct IupUploadScript {
    std::vector<IupStateReport> during;           // sent as soon as the upload command is read
    std::vector<IupStateReport> before_response;  // in the same write as the upload response, ahead of it
    std::vector<IupStateReport> after_response;   // in the same write as the upload response, behind it
};

// A command as the tracker read it.
struct IupCommandEntry {
    uint64_t connection = 0;  // 1, 2, ... in the order connections were accepted
    uint32_t type = 0;
    uint32_t argument = 0;
    std::vector<uint8_t> bytes;  // the 20 bytes as they arrived
};

// What clients did, for tests.
struct IupSeen {
    std::vector<IupCommandEntry> commands;  // in arrival order
    std::vector<uint8_t> uploaded_image;    // the image of the last completed upload
    size_t connections_accepted = 0;
    size_t connections_open = 0;
    size_t upgrades = 0;  // upgrades carried out
};

class IupShared;
class IupServer;

class IupTracker {
public:
    // The tracker reports this generation and, until an upgrade changes it, this firmware version.
    IupTracker(std::string generation, std::string firmware_version);
    ~IupTracker();  // stops
    IupTracker(const IupTracker&) = delete;
    IupTracker& operator=(const IupTracker&) = delete;

    // Listens on `address` (127.x.y.z), TCP port 4459; false with the reason when it cannot.
    bool start(const std::string& address, std::string* error);
    // Closes every connection and the listener.
    void stop();

    // Knobs; each holds for every answer from the next one on.
    void set_platform_type(std::string platform_type);  // "MRV4-PT" until set
    void set_device_state(uint32_t device_state, uint32_t progress = 0);  // what a state command hears
    // The firmware the tracker runs from now on (as after an upgrade by another way in).
    void set_firmware_version(std::string version);
    // The firmware version reported after an upgrade; empty (the default): unchanged.
    void set_firmware_after_upgrade(std::string version);
    void set_upload_script(IupUploadScript script);
    // 0 (the default) carries upgrades out; any other status refuses them with that status.
    void set_upgrade_status(uint32_t status);
    void set_write_mode(WriteMode mode);  // how each answer's bytes go out (kByteAtATime: 1 byte per write)
    void set_silent(bool silent);         // read and keep commands and images, answer nothing

    std::string firmware_version() const;
    IupSeen seen() const;
    // Waits up to `timeout` until `condition` holds for what was seen; false when it did not.
    bool wait_until(const std::function<bool(const IupSeen&)>& condition, std::chrono::milliseconds timeout) const;

private:
    std::shared_ptr<IupShared> shared_;
    std::unique_ptr<IupServer> server_;
};

}  // namespace irvos::testing
