// Serving one attached tracker: its serial number, a free slot, the exclusive open of the
// device and its interface 0, and the per-device server; and releasing a slot again.
#include <utility>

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

}  // namespace

bool UsbDaemon::read_serial(const usbhost::DeviceInfo& device, std::string* serial) {
    if (device.serial_index == 0) {
        return false;  // the tracker has no serial string
    }
    uint8_t reply[kDescriptorLength] = {};
    const usbhost::ControlSetup setup{kGetDescriptorRequestType, kGetDescriptor,
                                      static_cast<uint16_t>(kStringDescriptor + device.serial_index),
                                      kLanguageUsEnglish, kDescriptorLength};
    size_t received = 0;
    if (host_->device_request(device, setup, reply, kDescriptorTimeouts, &received) != usbhost::Status::kSuccess) {
        return false;
    }
    *serial = serial_from_descriptor(std::span<const uint8_t>(reply, received));
    return true;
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
    if (!read_serial(device, &serial) || serial.empty()) {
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
