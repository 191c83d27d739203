// System power notifications as the daemon handles them. On Linux they come from
// systemd-logind (sleep_handling.h), which calls UsbDaemon::power_manager_callback on the main
// queue and gets the answer to a will-sleep message through the daemon's allow-power-change
// function.
#pragma once

#include <cstdint>
#include <functional>

namespace irvos::usbd {

enum class PowerMessage {
    kSystemWillSleep,     // release every tracker, then allow the change
    kCanSystemSleep,      // allow the change
    kSystemWillPowerOn,   // look for trackers again
    kSystemHasPoweredOn,  // look for trackers again
    kOther,               // nothing
};

// Answers a sleep question; the argument is the one that came with the message.
using AllowPowerChange = std::function<void(intptr_t argument)>;

}  // namespace irvos::usbd
