/*
 * Connects the sleep watch to the daemon in both directions. start() turns the watch's
 * announcements into power_manager_callback calls, and the function from allow_power_change()
 * carries the daemon's consent back to the watch. Both share watch_, which stays null when no
 * watch could be started.
 */
#include "usb/daemon/sleep_handling.h"

#include "platform/dispatch/queue.h"
#include "platform/power/settings.h"
#include "usb/daemon/usb_daemon.h"
#include "usb/osal/osal.h"

namespace irvos::usbd {

AllowPowerChange SleepHandling::allow_power_change() {
    return [this](intptr_t argument) {
        // The function can be handed out before start() runs, so watch_ is tested at each call and
        // not when the function is made.
        if (watch_) {
            watch_->allow_sleep(static_cast<uint64_t>(argument));
        }
    };
}

void SleepHandling::start(UsbDaemon& daemon) {
    const std::string address = settings::value(power::kBusAddress);
    // Holds the reason for the one case in which SleepWatch::start is not called; otherwise that
    // call gets a pointer to it.
    std::string reason = std::string(power::kBusAddress.name) + " is empty";
    if (!address.empty()) {
        power::SleepHandlers handlers;
        handlers.will_sleep = [&daemon](uint64_t cycle) {
            // The cycle travels as the message argument, in the same type that
            // allow_power_change's function casts back to uint64_t.
            daemon.power_manager_callback(PowerMessage::kSystemWillSleep, static_cast<intptr_t>(cycle));
        };
        handlers.has_powered_on = [&daemon] { daemon.power_manager_callback(PowerMessage::kSystemHasPoweredOn, 0); };
        handlers.stopped = [](const std::string& why) {
            osal::log_info("%s INFO: sleep handling is off: %s", "sleep_watch", why.c_str());
        };
        watch_ = power::SleepWatch::start(address, "irvosusbd", "Release the USB eye trackers before sleep",
                                          std::move(handlers), dispatch::main_queue(), &reason);
    }
    if (!watch_) {
        osal::log_info("%s INFO: sleep handling is off: %s", "main", reason.c_str());
    }
}

}  // namespace irvos::usbd
