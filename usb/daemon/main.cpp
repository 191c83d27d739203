// irvosusbd: the USB device daemon. No command-line options; see docs/usb-service.md.
#include "usb/daemon/run_daemon.h"

int main() { return irvos::usbd::run_daemon(); }
