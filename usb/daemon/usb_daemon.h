// The USB device daemon's work on the main queue: it serves every attached tracker of the
// vendor (up to 10 at a time) by opening it exclusively and starting a per-device server
// (libirvos_libc) on it, releases a tracker when it leaves, releases all of them before the
// system sleeps or the process ends, and looks for them again after wake-up. A tracker held
// by another program is tried once more 0.5 s later when the attempt came from its arrival.
//
// Every member function runs on the main thread (the process's run loop); arrivals and
// removals that the USB host reports on its own thread are handed over through the main
// queue, so the slot table needs no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/usbhost/usbhost.h"
#include "usb/daemon/power.h"
#include "usb/libc/libc.h"

namespace irvos::usbd {

inline constexpr size_t kSlotCount = 10;
inline constexpr auto kRetryDelay = std::chrono::milliseconds(500);

// One served tracker. Free for a new tracker when it has neither context nor device; part of
// clean_all when its name is not empty.
struct Slot {
    std::string service;  // the host's key of the attachment; empty when free; the key for removal
    std::unique_ptr<usbhost::Device> device;
    std::unique_ptr<usbhost::Interface> interface;
    ilc_t* context = nullptr;
    std::string name;  // "IRVOS-" + serial; empty when free
};

// What the daemon has done, for tests and diagnostics.
struct DaemonCounters {
    uint32_t arrivals = 0;          // arrival notifications handled
    uint32_t removals = 0;          // removal notifications handled
    uint32_t retries_scheduled = 0; // retry timers started
    uint32_t full_rescans = 0;      // full rescans run (timer, wake-up)
};

class UsbDaemon {
public:
    UsbDaemon(std::unique_ptr<usbhost::Host> host, uint16_t vendor_id, AllowPowerChange allow_power_change);
    // Stops watching and releases every tracker still served.
    ~UsbDaemon();
    UsbDaemon(const UsbDaemon&) = delete;
    UsbDaemon& operator=(const UsbDaemon&) = delete;

    // Starts watching for arrivals and removals, then serves the trackers attached now, in
    // the order of the product id list and, within one id, of the host's list. False (logged)
    // when the host cannot watch.
    bool start();

    // Serves the trackers that the host lists now, with no retry timer.
    void full_rescan();
    // Releases every tracker that is served.
    void clean_all();
    void power_manager_callback(PowerMessage message, intptr_t argument);

    // The notifications, as the main queue delivers them.
    void device_added(const usbhost::DeviceInfo& device);
    void device_removed(const std::string& service);

    const Slot& slot(size_t index) const { return slots_[index]; }
    const DaemonCounters& counters() const { return counters_; }

private:
    // Serves each device in turn; `retry` allows one retry timer for this call.
    void iterate_attached_devices(const std::vector<usbhost::DeviceInfo>& devices, bool retry);
    // True when the attempt should be retried (device held elsewhere, no interface 0).
    bool serve(const usbhost::DeviceInfo& device);
    // The serial number from the string descriptor; the host's status of the request (kNotFound
    // when the device has no serial string).
    usbhost::Status read_serial(const usbhost::DeviceInfo& device, std::string* serial);
    void schedule_retry();
    void release(Slot& slot);
    // The attached devices, grouped in the order of the product id list.
    std::vector<std::vector<usbhost::DeviceInfo>> list_by_product();

    std::unique_ptr<usbhost::Host> host_;
    uint16_t vendor_id_;
    AllowPowerChange allow_power_change_;
    Slot slots_[kSlotCount];
    DaemonCounters counters_;
    std::unique_ptr<usbhost::Watch> watch_;
    // Work posted to the main queue holds a weak reference, so none runs after destruction.
    std::shared_ptr<UsbDaemon*> self_;
};

}  // namespace irvos::usbd
