// The daemon's lifecycle and notifications: watching, the full rescan, removal, clean-up of
// every tracker and the power messages.
#include "usb/daemon/usb_daemon.h"

#include <utility>

#include "platform/dispatch/queue.h"
#include "platform/dispatch/timer.h"
#include "usb/daemon/product_ids.h"
#include "usb/osal/osal.h"

namespace irvos::usbd {
namespace {

// Runs `work` on the main queue while the daemon behind `self` lives.
void post(const std::weak_ptr<UsbDaemon*>& self, std::function<void(UsbDaemon&)> work) {
    // The lock only keeps the pointer object alive, not the daemon. That is enough because the
    // work and the daemon's destruction both happen on the main thread, so the daemon cannot go
    // away while the work runs.
    dispatch::main_queue().async([self, work = std::move(work)] {
        if (auto alive = self.lock()) {
            work(**alive);
        }
    });
}

}  // namespace

UsbDaemon::UsbDaemon(std::unique_ptr<usbhost::Host> host, uint16_t vendor_id, AllowPowerChange allow_power_change)
    : host_(std::move(host)), vendor_id_(vendor_id), allow_power_change_(std::move(allow_power_change)),
      self_(std::make_shared<UsbDaemon*>(this)) {}

// Dropping the watch first means no new arrival is posted while the slots are emptied. Work
// already in the main queue finds its weak reference expired and does nothing.
UsbDaemon::~UsbDaemon() {
    watch_.reset();  // no notification arrives any more
    clean_all();
}

// Returns false only when the watch cannot be set up, and then no tracker has been served. A
// failed listing is not an error here: the daemon starts with empty slots and waits for arrivals.
bool UsbDaemon::start() {
    const std::weak_ptr<UsbDaemon*> self = self_;
    usbhost::WatchCallbacks callbacks;
    callbacks.arrived = [self](const usbhost::DeviceInfo& device) {
        // The device record is captured by value, because the host's reference need not outlive
        // the callback while the work runs later on the main queue.
        post(self, [device](UsbDaemon& daemon) { daemon.device_added(device); });
    };
    callbacks.removed = [self](const std::string& key) {
        post(self, [key](UsbDaemon& daemon) { daemon.device_removed(key); });
    };
    usbhost::Status status = usbhost::Status::kSuccess;
    watch_ = host_->watch(vendor_id_, std::move(callbacks), &status);
    if (!watch_) {
        irvos_log_err("%s ERROR: failed watching for USB devices (%s)", "start", usbhost::status_name(status));
        return false;
    }
    // Watching starts first, so a tracker that arrives meanwhile is not missed; one that is
    // both listed here and reported is found served by name the second time.
    for (const auto& devices : list_by_product()) {
        iterate_attached_devices(devices, true);
    }
    return true;
}

// Lists once and filters that result per product id, so devices with an id outside the list drop
// out. With ids A, B and attached B1, A1, B2 the groups are {A1} and {B1, B2}. A failed listing
// looks the same to callers as no devices.
std::vector<std::vector<usbhost::DeviceInfo>> UsbDaemon::list_by_product() {
    std::vector<std::vector<usbhost::DeviceInfo>> groups;
    std::vector<usbhost::DeviceInfo> attached;
    if (host_->list(vendor_id_, &attached) != usbhost::Status::kSuccess) {
        return groups;
    }
    for (uint16_t product_id : product_ids()) {
        std::vector<usbhost::DeviceInfo> matching;
        for (const usbhost::DeviceInfo& device : attached) {
            if (device.product_id == product_id) {
                matching.push_back(device);
            }
        }
        if (!matching.empty()) {
            groups.push_back(std::move(matching));
        }
    }
    return groups;
}

void UsbDaemon::full_rescan() {
    ++counters_.full_rescans;
    for (const auto& devices : list_by_product()) {
        // No retry is allowed here: the retry timer itself ends in this method, so allowing one
        // would rearm it every 0.5 s for as long as another program holds a tracker.
        iterate_attached_devices(devices, false);
    }
}

void UsbDaemon::schedule_retry() {
    ++counters_.retries_scheduled;
    const std::weak_ptr<UsbDaemon*> self = self_;
    dispatch::after(kRetryDelay, dispatch::main_queue(), [self] {
        if (auto alive = self.lock()) {
            (*alive)->full_rescan();
        }
    });
}

void UsbDaemon::device_added(const usbhost::DeviceInfo& device) {
    // Counted before the filter, so arrivals of products that are not served show up in the
    // counter too.
    ++counters_.arrivals;
    if (device.vendor_id == vendor_id_ && is_served_product(device.product_id)) {
        iterate_attached_devices({device}, true);
    }
}

void UsbDaemon::device_removed(const std::string& service) {
    ++counters_.removals;
    for (Slot& slot : slots_) {
        // A free slot has an empty key, so the first test keeps an empty key from matching free
        // slots.
        if (!slot.service.empty() && slot.service == service) {
            osal::log_info("%s INFO: %s gone (USB device %s removed)", "device_removed", slot.name.c_str(),
                          service.c_str());
            release(slot);
        }
    }
}

void UsbDaemon::clean_all() {
    for (Slot& slot : slots_) {
        if (!slot.name.empty()) {
            osal::log_info("%s INFO: released %s", "clean_all", slot.name.c_str());
            release(slot);
        }
    }
}

void UsbDaemon::power_manager_callback(PowerMessage message, intptr_t argument) {
    switch (message) {
        case PowerMessage::kSystemWillSleep:
            // The trackers are released before the reply, since the system may go to sleep as soon
            // as the change is allowed.
            clean_all();
            allow_power_change_(argument);
            break;
        case PowerMessage::kCanSystemSleep:
            // This only asks whether sleep is possible, so the trackers stay served; they are
            // released when sleep is certain.
            allow_power_change_(argument);
            break;
        // A wake-up that delivers both messages scans twice; the second pass picks up trackers
        // that were not listed yet at the first.
        case PowerMessage::kSystemWillPowerOn:
        case PowerMessage::kSystemHasPoweredOn:
            full_rescan();
            break;
        case PowerMessage::kOther:
            break;
    }
}

}  // namespace irvos::usbd
