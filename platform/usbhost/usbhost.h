// A small USB host layer: find and watch devices of one vendor, read descriptors, open a
// device exclusively with its interface 0, and move data over that interface's pipes (control
// transfers, bulk OUT writes, a stoppable bulk-IN read loop). Two backends sit behind the same
// operations: libusb-1.0 for real devices, and a simulated one that reaches simulated
// trackers over Unix sockets in a folder (testing/usb_tracker_sim). See docs/usb-host.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/settings/settings.h"

namespace irvos::usbhost {

// The backend: "libusb" (real devices) or "simulated".
inline constexpr settings::Setting kBackend{"usb_backend", "IRVOS_USB_BACKEND", "libusb",
                                            "USB host backend: libusb (real devices) or simulated."};
// Folder in which simulated trackers offer their sockets; empty: "irvos-usb-sim" in the run
// folder (platform/paths).
inline constexpr settings::Setting kSimulatedFolder{
    "usb_sim_dir", "IRVOS_USB_SIM_DIR", "",
    "Folder of the simulated USB trackers' sockets (simulated backend only)."};

enum class Status : uint8_t {
    kSuccess = 0,
    kNoDevice,       // the device is gone
    kNotOpen,        // the device or interface is not open
    kAborted,        // the transfer was cancelled (read loop stopped)
    kNotResponding,  // the device does not answer at all
    kTimeout,        // the transfer did not complete in time
    kStall,          // the endpoint stalled (request refused)
    kBusy,           // another client holds the device
    kOverflow,       // the device sent more than asked for
    kInvalid,        // bad argument
    kNoMemory,
    kNotPermitted,   // no right to open the device
    kNotFound,       // no such device, interface or pipe
    kUnsupported,
    kIoError,        // any other failure
};

const char* status_name(Status status);

// True for the codes after which a read loop ends quietly: device gone, interface closed,
// transfer aborted, device not responding.
constexpr bool is_stop_status(Status status) {
    return status == Status::kNoDevice || status == Status::kNotOpen || status == Status::kAborted ||
           status == Status::kNotResponding;
}

struct ControlSetup {
    uint8_t request_type;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
};

struct Timeouts {
    uint32_t no_data_ms;     // a transfer that moves no data for this long fails
    uint32_t completion_ms;  // a transfer that has not completed by then fails
};

struct PipeProperties {
    uint8_t direction;  // 0 OUT (host to device), 1 IN
    uint8_t number;     // endpoint number 1 to 15
    uint8_t transfer_type;  // 0 control, 1 isochronous, 2 bulk, 3 interrupt
    uint16_t max_packet_size;
    uint8_t interval;
};

// An attached device as enumeration sees it, before it is opened.
struct DeviceInfo {
    std::string key;  // stable while the device stays attached; a re-enumerated device gets a new one
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    uint8_t serial_index = 0;  // string descriptor index of the serial number, 0 when none
};

// How a read loop ended.
struct ReadLoopEnd {
    Status status;  // kSuccess: stopped; otherwise the failure to start a read
    bool started;   // at least one read was started
};

// One completed bulk-IN read: its status and the bytes it filled at the start of the buffer.
// Return false to end the loop.
using ReadHandler = std::function<bool(Status status, size_t bytes)>;

// Interface 0 of an exclusively opened device. Pipe references run 1 to endpoint_count();
// reference 0 is the default control pipe. Transfers may be issued from several threads at
// once; the backend serialises them on the device.
class Interface {
public:
    virtual ~Interface() = default;
    virtual Status endpoint_count(uint8_t* count) const = 0;
    virtual Status pipe_properties(uint8_t pipe, PipeProperties* properties) const = 0;
    // Control transfer on the default pipe; `data` holds setup.length bytes to send (OUT) or
    // receives up to setup.length bytes (IN). `done` receives the bytes of the data stage.
    virtual Status control(const ControlSetup& setup, std::span<uint8_t> data, Timeouts timeouts, size_t* done) = 0;
    // Bulk OUT write of all of `data` on `pipe`.
    virtual Status write_pipe(uint8_t pipe, std::span<const uint8_t> data, Timeouts timeouts) = 0;
    // Runs bulk-IN reads on `pipe` into `buffer`, one after the other, on the calling thread,
    // handing each completion to `handler` (a failed read is handed over too), until
    // stop_read_loop() is called, the handler returns false or a read cannot be started.
    virtual ReadLoopEnd read_loop(uint8_t pipe, std::span<uint8_t> buffer, const ReadHandler& handler) = 0;
    // Ends the read loop from any thread; it returns within about 100 ms. Sticky: a loop that
    // starts afterwards returns at once, so a stop that comes before the loop is not lost.
    virtual void stop_read_loop() = 0;
};

// An exclusively opened device; closing it (destruction) releases it for other clients.
class Device {
public:
    virtual ~Device() = default;
    virtual uint16_t product_id() const = 0;
    // Opens interface 0 (kNotFound when the device has none).
    virtual Status open_interface0(std::unique_ptr<Interface>* out) = 0;
};

// Ends watching when destroyed.
class Watch {
public:
    virtual ~Watch() = default;
};

struct WatchCallbacks {
    std::function<void(const DeviceInfo&)> arrived;   // a device of the vendor appeared
    std::function<void(const std::string& key)> removed;  // a device (of any vendor) left
};

class Host {
public:
    virtual ~Host() = default;
    // Attached devices of `vendor_id`.
    virtual Status list(uint16_t vendor_id, std::vector<DeviceInfo>* devices) = 0;
    // A control request to an attached device without opening it (string descriptors).
    virtual Status device_request(const DeviceInfo& device, const ControlSetup& setup, std::span<uint8_t> data,
                                  Timeouts timeouts, size_t* done) = 0;
    // Opens the device exclusively: kBusy while another client holds it.
    virtual Status open(const DeviceInfo& device, std::unique_ptr<Device>* out) = 0;
    // Reports arrivals of `vendor_id`'s devices and removals on a thread of the backend,
    // until the returned object is destroyed. Devices present at the start are not reported.
    virtual std::unique_ptr<Watch> watch(uint16_t vendor_id, WatchCallbacks callbacks, Status* status) = 0;
};

// The libusb-1.0 backend; null (with the status) when libusb cannot be initialised.
std::unique_ptr<Host> create_libusb_host(Status* status);
// The simulated backend, reaching simulated devices in `folder`.
std::unique_ptr<Host> create_simulated_host(const std::filesystem::path& folder);
// The backend named by the usb_backend setting (the simulated one in usb_sim_dir).
std::unique_ptr<Host> create_host(Status* status);

}  // namespace irvos::usbhost
