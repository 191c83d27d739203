// Where the daemon's power messages come from on Linux: systemd-logind's sleep announcements
// on the message bus (platform/power), turned into power_manager_callback calls on the main
// queue. Before sleep the daemon holds a delay lock, so the system waits until every tracker
// is released; after wake-up it rescans and takes a new lock.
#pragma once

#include <memory>

#include "platform/power/sleep_watch.h"
#include "usb/daemon/power.h"

namespace irvos::usbd {

class UsbDaemon;

class SleepHandling {
public:
    // The daemon's answer to a will-sleep message: drops the lock of that sleep. Give it to
    // the daemon, which must not outlive this object.
    AllowPowerChange allow_power_change();

    // Starts watching on the bus of the power_bus_address setting, with the handlers on the
    // main queue. Without a bus or logind, or with the setting empty, it logs once at info
    // level that sleep handling is off, and the daemon runs without it. Main thread only.
    void start(UsbDaemon& daemon);

    bool active() const { return watch_ != nullptr; }

private:
    std::unique_ptr<power::SleepWatch> watch_;
};

}  // namespace irvos::usbd
