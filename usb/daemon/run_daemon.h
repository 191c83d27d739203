// The process entry of irvosusbd. It reads no command-line arguments: the vendor id and the
// USB host backend come from settings (docs/settings.md), the run folder from platform/paths.
#pragma once

#include <cstdint>
#include <string>

namespace irvos::usbd {

// Starts the daemon, runs the main loop until SIGTERM, SIGINT or SIGHUP (a closed terminal
// ends it as cleanly as a stop request), releases every tracker and
// answers 0; answers 1 (with a line in the system log) when start-up fails.
int run_daemon();

// The usb_vendor_id setting's text: hexadecimal with "0x" or decimal, 0 to 0xFFFF.
bool parse_vendor_id(const std::string& text, uint16_t* vendor_id);

}  // namespace irvos::usbd
