// Serving one attached tracker: its serial number, a free slot, the exclusive open of the
// device and its interface 0, and the per-device server; and releasing a slot again.
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/paths/paths.h"
#include "usb/daemon/serial_number.h"
#include "usb/daemon/usb_daemon.h"
#include "usb/osal/osal.h"

namespace irvos::usbd {
namespace {

constexpr uint8_t kGetDescriptorRequestType = 0x80;  // device to host, standard, device
constexpr uint8_t kGetDescriptor = 6;
constexpr uint16_t kStringDescriptor = 0x0300;
constexpr uint16_t kLanguageUsEnglish = 0x0409;
constexpr uint16_t kDescriptorLength = 128;
constexpr usbhost::Timeouts kDescriptorTimeouts{1000, 1500};

// The USB host reports kNotPermitted when the device node refuses the daemon's user (EACCES):
// without a udev rule for the vendor, this is what a tracker looks like to a daemon that does
// not run as root. Said in the journal, since the tracker is otherwise skipped.
void log_refused(const usbhost::DeviceInfo& device) {
    irvos_log_err("%s ERROR: no permission to open USB device %s (vendor 0x%04X, product 0x%04X): errno %d (%s)",
                  "iterate_attached_devices", device.key.c_str(), device.vendor_id, device.product_id, EACCES,
                  std::strerror(EACCES));
}

}  // namespace

usbhost::Status UsbDaemon::read_serial(const usbhost::DeviceInfo& device, std::string* serial) {
    if (device.serial_index == 0) {
        return usbhost::Status::kNotFound;  // the tracker has no serial string
    }
    uint8_t reply[kDescriptorLength] = {};
    const usbhost::ControlSetup setup{kGetDescriptorRequestType, kGetDescriptor,
                                      static_cast<uint16_t>(kStringDescriptor + device.serial_index),
                                      kLanguageUsEnglish, kDescriptorLength};
    size_t received = 0;
    const usbhost::Status status = host_->device_request(device, setup, reply, kDescriptorTimeouts, &received);
    if (status == usbhost::Status::kSuccess) {
        *serial = serial_from_descriptor(std::span<const uint8_t>(reply, received));
    }
    return status;
}

void UsbDaemon::iterate_attached_devices(const std::vector<usbhost::DeviceInfo>& devices, bool retry) {
    for (const usbhost::DeviceInfo& device : devices) {
        if (serve(device) && retry) {
            schedule_retry();
            retry = false;  // one retry timer per call at most
        }
    }
}

bool UsbDaemon::serve(const usbhost::DeviceInfo& device) {
    std::string serial;
    const usbhost::Status read = read_serial(device, &serial);
    if (read == usbhost::Status::kNotPermitted) {
        log_refused(device);
    }
    if (read != usbhost::Status::kSuccess || serial.empty()) {
        return false;
    }
    const std::string name = device_name(serial);
    // The name becomes a file name in the run folder: a serial that would make it anything
    // but a plain name (a path, "..", control characters) is refused.
    if (!osal::is_safe_device_name(name.c_str())) {
        irvos_log_err("%s ERROR: serial number of %s does not make a safe device name", "iterate_attached_devices",
                      device.key.c_str());
        return false;
    }
    Slot* free_slot = nullptr;
    for (Slot& slot : slots_) {
        if (same_device_name(slot.name, name)) {
            return false;  // served already
        }
        if (free_slot == nullptr && slot.context == nullptr && !slot.device) {
            free_slot = &slot;
        }
    }
    if (free_slot == nullptr) {
        return false;
    }
    std::unique_ptr<usbhost::Device> opened;
    const usbhost::Status status = host_->open(device, &opened);
    if (status == usbhost::Status::kBusy) {
        return true;
    }
    if (status == usbhost::Status::kNotPermitted) {
        log_refused(device);
    }
    if (status != usbhost::Status::kSuccess) {
        return false;
    }
    std::unique_ptr<usbhost::Interface> interface;
    if (opened->open_interface0(&interface) != usbhost::Status::kSuccess) {
        return true;  // the device closes with `opened`
    }
    Slot& slot = *free_slot;
    slot.name = name;
    slot.device = std::move(opened);
    slot.service = device.key;
    slot.context = osal_new_irvos_libc(interface.get(), name.c_str(), device.product_id);
    slot.interface = std::move(interface);
    if (slot.context != nullptr && ilc_start(slot.context) == 0) {
        osal::log_info("%s INFO: serving %s on %s (USB device %s, product 0x%04X)", "iterate_attached_devices",
                      name.c_str(), paths::in_run_dir(name).c_str(), device.key.c_str(), device.product_id);
        return false;
    }
    release(slot);
    return false;
}

void UsbDaemon::release(Slot& slot) {
    slot.name.clear();
    // The context's threads use the interface until ilc_clean has joined them, so the
    // interface and the device close only afterwards.
    if (slot.context != nullptr) {
        ilc_clean(slot.context);
        slot.context = nullptr;
    }
    slot.service.clear();
    slot.interface.reset();
    slot.device.reset();
}

}  // namespace irvos::usbd
