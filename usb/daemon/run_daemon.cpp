// Start-up of irvosusbd, its run loop and its orderly end.
#include "usb/daemon/run_daemon.h"

#include <signal.h>
#include <syslog.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/queue.h"
#include "platform/usbhost/usbhost.h"
#include "usb/daemon/settings.h"
#include "usb/daemon/signal_watch.h"
#include "usb/daemon/sleep_handling.h"
#include "usb/daemon/usb_daemon.h"
#include "usb/osal/osal.h"

namespace irvos::usbd {

bool parse_vendor_id(const std::string& text, uint16_t* vendor_id) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value, hex ? 16 : 10);
    if (first == last || error != std::errc() || end != last || value > 0xFFFF) {
        return false;
    }
    *vendor_id = static_cast<uint16_t>(value);
    return true;
}

int run_daemon() {
    openlog("irvosusbd", LOG_PID, LOG_DAEMON);
    // Before any thread exists, so that every thread inherits the block and termination
    // signals reach only the signal watch.
    if (!block_termination_signals()) {
        irvos_log_err("%s ERROR: failed blocking termination signals (errno %d)", "main", errno);
        return 1;
    }
    const std::string vendor_text = settings::value(kVendorId);
    uint16_t vendor_id = 0;
    if (!parse_vendor_id(vendor_text, &vendor_id)) {
        irvos_log_err("%s ERROR: invalid %s \"%s\"", "main", kVendorId.name, vendor_text.c_str());
        return 1;
    }
    usbhost::Status status = usbhost::Status::kSuccess;
    std::unique_ptr<usbhost::Host> host = usbhost::create_host(&status);
    if (!host) {
        irvos_log_err("%s ERROR: USB host backend \"%s\" not available (%s)", "main",
                      settings::value(usbhost::kBackend).c_str(), usbhost::status_name(status));
        return 1;
    }
    // Sleep handling outlives the daemon, which answers sleep announcements through it. Its
    // messages run on the main loop, so none arrives before start() below has served the
    // trackers attached now.
    SleepHandling sleep;
    UsbDaemon daemon(std::move(host), vendor_id, sleep.allow_power_change());
    sleep.start(daemon);

    SignalWatch signals([&daemon](int) {
        dispatch::main_queue().async([&daemon] {
            daemon.clean_all();
            dispatch::stop_main_loop();
        });
    });
    if (!signals.valid()) {
        irvos_log_err("%s ERROR: failed installing the termination handler (errno %d)", "main", errno);
        return 1;
    }
    if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        irvos_log_err("%s ERROR: failed ignoring SIGPIPE (errno %d)", "main", errno);
        return 1;
    }
    if (!daemon.start()) {
        return 1;
    }
    dispatch::run_main_loop();
    closelog();
    return 0;
}

}  // namespace irvos::usbd
