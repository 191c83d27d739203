// A simulated USB tracker for tests: it offers itself to the simulated backend of
// platform/usbhost as a Unix socket "<key>.usb" in a folder, and mirrors what the USB device
// service expects of a tracker: its serial string descriptor, the data channel records on
// its bulk pipes (passed to a ChannelPeer), time synchronisation from its own clock, SCP
// answers, the mode switch into and out of upgrade mode (re-enumerating under a new key and
// product id), and the DFU download of upgrade mode. Fault knobs make requests stall, time
// out or remove the device, and make opening it busy or refused. See docs/usb-host.md.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/usbhost/usbhost.h"
#include "testing/usb_tracker_sim/channel_peer.h"

namespace irvos::testing {

inline constexpr uint16_t kSimVendorId = 0x3A1F;  // the default of the daemon's usb_vendor_id setting
inline constexpr uint16_t kSimNormalProduct = 0x0103;
inline constexpr uint16_t kSimUpgradeProduct = 0x0102;
inline constexpr uint16_t kSimOtherProduct = 0x019A;
inline constexpr uint8_t kSimSerialIndex = 3;

struct UsbTrackerSimConfig {
    std::filesystem::path folder;           // where the device socket appears
    uint16_t vendor_id = kSimVendorId;
    uint16_t product_id = kSimNormalProduct;  // personality at plug-in
    uint16_t normal_product_id = kSimNormalProduct;  // personality after a finished download
    std::string serial = "SIM0001";
    size_t in_chunk_size = 16384;       // bytes of the IN stream per read at most
    uint32_t reenumerate_delay_ms = 20;  // from a mode switch request to the new personality
    uint8_t dfu_poll_timeout = 1;        // bwPollTimeout of the status records while manifesting
    uint32_t dfu_busy_polls = 1;         // status polls answered "busy" before dfuMANIFEST
    // bState of the status records while the download takes the header and payload: 5
    // dfuDNLOAD-IDLE, or 3 dfuDNLOAD-SYNC for a tracker that reports itself still taking them in.
    uint8_t dfu_download_state = 5;
    // Bytes of each GETSTATUS answer, at most 10: a DFU 1.1 device answers 6, this service's
    // trackers 10.
    uint8_t dfu_status_length = 10;
    std::vector<std::string> metadata = {"model=SIM", "generation=5"};  // SCP metadata lines
    // SCP metadata lines from a completed download on (the new firmware's); empty: unchanged.
    std::vector<std::string> metadata_after_download;
    // Called (on the simulator's thread, its lock held) when a download completes, for a peer that
    // reports the new firmware as well; may be empty.
    std::function<void()> downloaded;
    int32_t metadata_status = 0;  // status of the SCP metadata answers; not 0: no lines
    uint32_t version = 0x01000000;       // time-sync version answer (type 2)
};

// One bulk OUT write as the device took it.
struct BulkRecord {
    uint8_t endpoint;  // endpoint address
    size_t length;
};

enum class Fault {
    kStall,    // the request is refused
    kTimeout,  // the request is never answered; the host's time-out ends it
    kRemove,   // the device leaves the bus instead of answering
    // The request takes effect, but the device leaves the bus before it answers, as a tracker
    // that re-enumerates at once: after a mode switch it comes back in its new personality.
    kCarryOutAndLeave,
};

// One control request as the device saw it, with the bytes it received or answered.
struct ControlRecord {
    usbhost::ControlSetup setup;
    std::vector<uint8_t> data;
};

class UsbTrackerSim {
public:
    // Not yet on the bus; plug() puts it there.
    UsbTrackerSim(UsbTrackerSimConfig config, std::shared_ptr<ChannelPeer> peer);
    ~UsbTrackerSim();
    UsbTrackerSim(const UsbTrackerSim&) = delete;
    UsbTrackerSim& operator=(const UsbTrackerSim&) = delete;

    // Attaches the device under a new key (its socket file appears); false when the socket
    // cannot be made.
    bool plug();
    // Detaches it: the socket file goes and every connection of the host is closed.
    void unplug();

    bool plugged() const;
    std::string key() const;       // key of the current attachment, empty when unplugged
    uint16_t product_id() const;   // current personality

    // Fault knobs. `request` 0xFFFF matches every control request; the first `skip` matching
    // requests are answered normally, the `count` after them fail.
    void fail_control(uint16_t request, Fault fault, int count = 1, int skip = 0);
    void fail_bulk_out(Fault fault, int count = 1);
    void set_busy(bool busy);  // opening answers "busy" while set
    // While set, the device is refused as a device node the host's user may not open
    // (EACCES): opening it and control requests without opening it (string descriptors)
    // answer kNotPermitted. Listing still finds it.
    void set_denied(bool denied);
    void set_in_chunk_size(size_t bytes);
    // The next download ends in dfuERROR with this DFU status (0: succeed).
    void set_dfu_failure(uint8_t status);
    // Status polls answered "busy" before dfuMANIFEST in the downloads from now on.
    void set_dfu_busy_polls(uint32_t polls);
    // The tracker's clock in microseconds (default: the monotonic clock).
    void set_clock(std::function<uint64_t()> clock_us);

    // Raw bytes for the IN stream (records or fragments of them), cut by the chunk size.
    void inject_in(std::span<const uint8_t> bytes);
    // Exactly one IN read completion with this status and these bytes (0 bytes allowed).
    void inject_in_completion(usbhost::Status status, std::span<const uint8_t> bytes = {});

    // What the device saw.
    std::vector<ControlRecord> control_log() const;
    std::vector<BulkRecord> bulk_out_log() const;  // every bulk OUT write it took
    std::vector<uint32_t> open_channels() const;
    std::vector<uint8_t> firmware_image() const;  // header and payload of the last complete download

    // Waits (up to `timeout_ms`) until `condition` holds; checks it at least every 5 ms.
    static bool wait_until(const std::function<bool()>& condition, uint32_t timeout_ms = 10000);

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace irvos::testing
